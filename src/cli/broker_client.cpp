// See broker_client.h. The library's calls and callbacks all run on the network
// thread; the callbacks take the lock only to hand over what came.
#include "broker_client.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "json_reader.h"
#include "process.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Run polls for at most a second while it has a client, so mosquitto_loop_misc gets its turn many
// times within this interval.
constexpr int kKeepAliveSeconds = 30;
constexpr int kConnectAnswerMs = 10000;  // CONNECT sent, CONNACK due
constexpr int kFirstRetryMs = 500, kLastRetryMs = 4000;
// There is one topic for the monitors and two for each sensor: 40 sensors make 81 topics, sent as
// one SUBSCRIBE of 64 and one of 17.
constexpr int kTopicsPerSubscribe = 64;
// A request nobody was subscribed to (a monitor that restarts with the broker
// subscribes again soon) is published again after this long, until its wait ends.
constexpr int kNoTakerRetryMs = 500;
// What the broker may send us at most: the largest answer with its topic and
// headers; larger messages it drops instead of sending.
constexpr int kMaximumPacket = static_cast<int>(kAnswerPayloadLimit) + 64 * 1024;

std::string HostName() {
  char host[256] = "";
  // The size passed is one less than the buffer, so the last byte stays zero even if a long name
  // is cut without a terminator.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, sizeof host, "localhost");
  return host;
}

// Printable and at most the protocol's length, no character cut in two.
std::string ClientNameOf(std::string name) {
  // Control bytes and DEL become underscores. Bytes from 0x80 up stay, as they belong to
  // multi-byte characters.
  for (char &c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  // Counts UTF-8 characters by their first bytes; continuation bytes (10xxxxxx) are passed over.
  // The loop stops at the first byte of the character beyond the limit, so the cut falls between
  // characters. With a limit of 2, "aéb" stops at index 3 and keeps the three bytes of "aé".
  size_t characters = 0, end = 0;
  for (; end < name.size(); ++end) {
    if ((static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) continue;
    if (++characters > static_cast<size_t>(kRequestClientLimit)) break;
  }
  name.resize(end);
  return name.empty() ? kAnonymousClient : name;
}

// Whole seconds go without a fraction: 10000 gives "10", while 2500 takes the other branch.
std::string Seconds(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : Decimal(ms / 1000.0, 1);
}

}  // namespace

// Settles names and tables only; the thread and the connection come with Start. The keys of
// sensors_ are fixed here, which is why State and Ask turn down a sensor that was not in the
// options, and why a reference to an entry stays good during a wait.
BrokerClient::BrokerClient(BrokerClientOptions options) : options_(std::move(options)) {
  where_ = BrokerAddress(options_.broker);
  std::random_device device;
  random_ = (static_cast<unsigned long long>(device()) << 32) ^ device();
  if (options_.broker.clientId.empty()) {
    char tail[40];
    // An MQTT broker drops the older connection when a second one arrives with the same client id.
    // Process number and random part keep clients on one host apart.
    std::snprintf(tail, sizeof tail, "-%ld-%08llx", ProcessId(), random_ >> 32);
    std::string host = TopicSafeName(HostName());
    if (host.size() > 32) host.resize(32);
    options_.broker.clientId = "kld7q-" + host + tail;
  }
  if (options_.clientName.empty()) {
    const char *user = std::getenv("USER");
    options_.clientName =
        std::string(user != nullptr && *user != '\0' ? user : "kld7q") + "@" + HostName();
  }
  options_.clientName = ClientNameOf(options_.clientName);
  options_.broker.willTopic.clear();  // a client that only asks leaves nothing behind
  for (const std::string &sensor : options_.sensors) {
    sensors_[sensor];
    stateTopics_[StateTopic(options_.topicPrefix, sensor)] = sensor;
  }
}

// The order matters: quit_ is set under the lock, the wake ends a running poll, and the pipe is
// closed only after the join because Run still reads from it.
BrokerClient::~BrokerClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : wakePipe_)
    if (fd >= 0) close(fd);
}

// The network thread sleeps in poll and not on changed_, so a byte in the pipe is what makes it
// look at pending_ or quit_ again. Before Start there is no pipe and nothing to wake.
void BrokerClient::Wake() {
  if (wakePipe_[1] < 0) return;
  const char byte = 1;
  (void)!write(wakePipe_[1], &byte, 1);  // a full pipe: a wake is pending anyway
}

// The caller holds the lock on entry and has it again on return. The result is done() itself,
// evaluated after the wait, so an outcome that arrives together with the deadline or a stop still
// counts. On false the caller asks StopRequested() to tell a stop from a timeout.
bool BrokerClient::Waitable(std::unique_lock<std::mutex> &lock, Clock::time_point until,
                            const std::function<bool()> &done) {
  // The network thread wakes every waiter when a stop request comes.
  changed_.wait_until(lock, until, [&] { return done() || StopRequested() != 0; });
  return done();
}

// Returns true only after each SUBSCRIBE has been answered, which is later than the CONNACK:
// TakeSubscribed sets started_. A failure of the first connection comes back through startFailure_
// and is not retried.
bool BrokerClient::Start(std::string *reason) {
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *reason = "cannot start the broker connection: " + std::string(std::strerror(errno));
    return false;
  }
  // Done before the thread exists, since that thread creates the mosquitto client.
  StartMqttLibrary();
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // The connection's own bounds end this wait: CONNACK due, SUBACKs with it.
  const auto until = Clock::now() + std::chrono::milliseconds(3 * kConnectAnswerMs);
  if (Waitable(lock, until, [&] { return started_ || !startFailure_.empty(); })) {
    if (started_) return true;
    *reason = startFailure_;
    return false;
  }
  *reason = StopRequested() != 0
                ? "stopped by " + std::string(StopSignalName()) + " while connecting to " + where_
                : "no answer from " + where_;
  return false;
}

// Answers from what TakeMessage has stored, and waits only while nothing is known about the
// sensor.
BrokerClient::Outcome BrokerClient::State(const std::string &sensor, SensorState *state,
                                          std::string *monitorOffline, std::string *reason) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = sensors_.find(sensor);
  if (found == sensors_.end()) {
    *reason = "sensor " + sensor + " was not subscribed at the start";
    return Outcome::kFailed;
  }
  SensorEntry &entry = found->second;
  // For a subscribed sensor the wait counts from the broker's answer to the subscription, not from
  // this call, because a retained state follows that answer closely. Asking later about a silent
  // sensor therefore returns without another full wait.
  const auto until = entry.subscribed
                         ? entry.subscribedAt + std::chrono::milliseconds(kStateWaitMs)
                         : Clock::now() + std::chrono::milliseconds(options_.answerWaitMs);
  Waitable(lock, until,
           [&] { return entry.hasState || !entry.refused.empty() || !refusal_.empty(); });
  // A known state wins over a stop or a refusal. It is returned even when its monitor is offline;
  // the caller learns that from monitorOffline, which stays empty if the monitor is online or has
  // said nothing.
  if (entry.hasState) {
    *state = entry.state;
    monitorOffline->clear();
    auto monitor = monitors_.find(entry.state.monitor);
    if (monitor != monitors_.end() && !monitor->second.online)
      *monitorOffline = monitor->second.reason.empty() ? "offline" : monitor->second.reason;
    return Outcome::kDone;
  }
  if (StopRequested() != 0) return Outcome::kStopped;
  if (!refusal_.empty()) {
    *reason = refusal_;
  } else if (!entry.refused.empty()) {
    *reason = entry.refused;
  } else {
    *reason = "no monitor serves sensor " + sensor + " on this broker";
    if (!entry.badState.empty())
      *reason += " (its state topic holds no state: " + entry.badState + ")";
  }
  return Outcome::kFailed;
}

// Puts the request into pending_ and waits; PublishWaiting sends it, and TakeMessage, TakePuback
// or FailAll records the outcome. May be called from several threads, as each call waits on its
// own Pending.
BrokerClient::Outcome BrokerClient::Ask(const std::string &sensor, BrokerRequest request,
                                        BrokerAnswer *answer, std::string *reason) {
  // Shared between this call and pending_, so that the outcome can still be read below after the
  // entry has been erased.
  auto pending = std::make_shared<Pending>();
  std::unique_lock<std::mutex> lock(mutex_);
  if (sensors_.count(sensor) == 0 || !refusal_.empty()) {
    *reason =
        !refusal_.empty() ? refusal_ : "sensor " + sensor + " was not subscribed at the start";
    return Outcome::kFailed;
  }
  // The counter is raised under the lock, so no two requests of this client get the same number.
  request.id = MakeRequestId(options_.broker.clientId, ++counter_, random_);
  request.client = options_.clientName;
  pending->sensor = sensor;
  pending->kind = request.kind;
  pending->id = request.id;
  pending->topic = RequestTopic(options_.topicPrefix, sensor, request.kind);
  pending->payload = RequestPayload(request);
  pending_[pending->id] = pending;
  // The lock is still held here; the network thread gets at the new entry once the wait below
  // releases it.
  Wake();
  const auto until = Clock::now() + std::chrono::milliseconds(options_.answerWaitMs);
  Waitable(lock, until,
           [&] { return pending->done || !pending->failure.empty() || !refusal_.empty(); });
  pending_.erase(pending->id);  // an answer after this is no one's
  // The answer is looked at first: one that arrived is delivered even if a stop or a failure came
  // at the same time.
  if (pending->done) {
    *answer = std::move(pending->answer);
    return Outcome::kDone;
  }
  if (StopRequested() != 0) return Outcome::kStopped;
  const bool write = request.kind == RequestKind::kSend;
  if (!pending->failure.empty()) {
    *reason = pending->failure;
  } else if (!refusal_.empty()) {
    *reason = refusal_;
  } else {
    *reason = pending->noTaker
                  ? "no monitor took the request within " + Seconds(options_.answerWaitMs) +
                        " s: none is subscribed to the requests of sensor " + sensor
                  : "no answer from the monitor within " + Seconds(options_.answerWaitMs) + " s";
    if (!lost_.empty()) *reason += " (the connection to the broker is lost: " + lost_ + ")";
    const std::string &bad = sensors_.at(sensor).badAnswer;
    if (!bad.empty()) *reason += "; an answer on its topic was unreadable: " + bad;
  }
  if (write) *reason += "; the write may still have run: check the sensor";
  return Outcome::kFailed;
}

// The caller holds mutex_. A request that already has an answer or a reason of its own keeps it.
void BrokerClient::FailAll(const std::string &why) {
  for (auto &[id, pending] : pending_)
    if (!pending->done && pending->failure.empty()) pending->failure = why;
  changed_.notify_all();
}

// The network thread.

void BrokerClient::OnConnect(struct mosquitto *, void *self, int rc) {
  // Only notes the code. Run acts on it after the library call has returned, because acting may
  // destroy the client, which must not happen inside its own callback.
  static_cast<BrokerClient *>(self)->connack_ = rc;
}

void BrokerClient::OnMessage(struct mosquitto *, void *self,
                             const struct mosquitto_message *message) {
  if (message == nullptr || message->topic == nullptr) return;
  // The message belongs to the library and ends with the callback, so topic and payload are
  // copied. A length of 0 gives an empty string, which TakeMessage takes as a cleared topic.
  static_cast<BrokerClient *>(self)->TakeMessage(
      message->topic,
      std::string(static_cast<const char *>(message->payload),
                  message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0),
      message->retain);
}

void BrokerClient::OnSubscribe(struct mosquitto *, void *self, int mid, int count,
                               const int *granted) {
  static_cast<BrokerClient *>(self)->TakeSubscribed(mid, count, granted);
}

void BrokerClient::OnPublish(struct mosquitto *, void *self, int mid, int reasonCode,
                             const mosquitto_property *) {
  static_cast<BrokerClient *>(self)->TakePuback(mid, reasonCode);
}

void BrokerClient::OnLog(struct mosquitto *, void *self, int level, const char *text) {
  auto *client = static_cast<BrokerClient *>(self);
  // Keeps the first error line of each connection attempt; Connect empties it. TlsFailureText and
  // TornHandshake work from this text.
  if ((level & MOSQ_LOG_ERR) != 0 && client->libraryError_.empty() && text != nullptr)
    client->libraryError_ = text;
}

// Sorts a message by topic: a monitor's status, an answer to a request, or a sensor's state.
// Anything else is dropped. Whatever can end a wait notifies changed_.
void BrokerClient::TakeMessage(const std::string &topic, const std::string &payload,
                               bool retained) {
  const std::string &prefix = options_.topicPrefix;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string monitors = prefix + "/" + kMonitorsLevel + "/";
  if (topic.rfind(monitors, 0) == 0) {
    const std::string id = topic.substr(monitors.size());
    JsonValue value;
    std::string error;
    const JsonValue *state = nullptr;
    // An oversized payload is not parsed. It leaves state null and is handled like an unreadable
    // one.
    if (payload.size() <= kStatePayloadLimit && ReadJson(payload, &value, &error))
      state = value.Find("state");
    if (state == nullptr || state->kind != JsonValue::kString) {
      monitors_.erase(id);  // cleared, or no state we know: nothing said about it
      return;
    }
    MonitorEntry &monitor = monitors_[id];
    // Every text other than "offline" counts as online.
    monitor.online = state->text != "offline";
    const JsonValue *why = value.Find("reason");
    monitor.reason =
        why != nullptr && why->kind == JsonValue::kString ? TerminalText(why->text) : std::string();
    if (monitor.online) return;
    // Its requests will not be answered: said at once, not after the wait.
    for (auto &[key, pending] : pending_) {
      auto sensor = sensors_.find(pending->sensor);
      // A request is tied to a monitor through the state last stored for its sensor. Requests to
      // sensors of other monitors go on waiting.
      if (pending->done || sensor == sensors_.end() || sensor->second.state.monitor != id) continue;
      pending->failure = "the monitor '" + TerminalText(id) + "' that watches sensor " +
                         pending->sensor + " went offline (" +
                         (monitor.reason.empty() ? "no reason given" : monitor.reason) +
                         ") before it answered";
      if (pending->kind == RequestKind::kSend)
        pending->failure += "; the write may still have run: check the sensor";
    }
    changed_.notify_all();
    return;
  }
  std::string sensor;
  RequestKind kind;
  if (ParseResponseTopic(prefix, topic, &sensor, &kind)) {
    auto entry = sensors_.find(sensor);
    if (entry == sensors_.end() || retained) return;  // an answer is never retained
    BrokerAnswer answer;
    std::string error;
    if (!ParseAnswer(payload, &answer, &error)) {
      // Without a readable id the answer cannot be matched to a request, so nothing is failed
      // here. The error is kept for the sensor, and Ask adds it to its reason if the wait runs
      // out.
      entry->second.badAnswer = error;
      return;
    }
    auto found = pending_.find(answer.id);
    // Another client's answer, a late one, or one on another sensor's topic.
    if (found == pending_.end() || found->second->sensor != sensor || found->second->kind != kind ||
        found->second->done)
      return;
    found->second->answer = std::move(answer);
    found->second->done = true;
    changed_.notify_all();
    return;
  }
  auto named = stateTopics_.find(topic);
  if (named != stateTopics_.end()) {
    SensorEntry &entry = sensors_[named->second];
    SensorState state;
    std::string error;
    if (payload.empty()) {
      entry.hasState = false;  // the retained state was cleared
    } else if (ParseSensorState(payload, &state, &error)) {
      entry.state = state;
      entry.hasState = true;
      entry.badState.clear();
    } else {
      // An unreadable state does not displace an earlier good one: hasState stays as it was, and
      // State mentions badState only when it has no state to give.
      entry.badState = error;
    }
    changed_.notify_all();
    return;
  }
}

// Handles one SUBACK. subscribing_ and inFlight_ are used by the network thread alone and need no
// lock; the lock taken below is for what the waiting calls read.
void BrokerClient::TakeSubscribed(int mid, int count, const int *granted) {
  auto found = subscribing_.find(mid);
  if (found == subscribing_.end()) return;
  const std::vector<std::string> names = std::move(found->second);
  subscribing_.erase(found);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  // The codes come in the order of the topics, so names[i] is the sensor that topic i belongs to.
  for (int i = 0; i < count && i < static_cast<int>(names.size()); ++i) {
    if (names[i].empty()) continue;  // the monitors' topics: without them less is known
    SensorEntry &entry = sensors_[names[i]];
    // Codes below 0x80 are the granted QoS. A refusal of either of a sensor's two topics marks the
    // sensor, and the first reason is kept.
    if (granted[i] >= 0x80 && entry.refused.empty())
      entry.refused = "the broker refuses us the topics of sensor " + names[i] + ": " +
                      mosquitto_reason_string(granted[i]) +
                      " (check the broker's ACL for this user)";
    // Set once and kept across reconnects, so a lost connection does not start the wait in State
    // afresh. The state topic stands before the answer topic in the list, so the time is that of
    // the state topic even when the two fall into different SUBSCRIBEs.
    if (!entry.subscribed) {
      entry.subscribed = true;
      entry.subscribedAt = now;
    }
  }
  // The last outstanding SUBACK releases Start and, after a reconnect, ends the lost state.
  // PublishWaiting holds requests back until this point too.
  if (subscribing_.empty()) {
    started_ = true;
    lost_.clear();
  }
  changed_.notify_all();
}

// The broker's receipt for a published request, matched by message number to the request id.
// Ordinary success needs no action: the request stays pending until its answer arrives on the
// response topic.
void BrokerClient::TakePuback(int mid, int reasonCode) {
  auto flight = inFlight_.find(mid);
  if (flight == inFlight_.end()) return;
  const std::string id = flight->second;
  inFlight_.erase(flight);
  // "No matching subscribers" lies below 0x80 and so is formally a success; it has to be tested by
  // name.
  if (reasonCode < 0x80 && reasonCode != MQTT_RC_NO_MATCHING_SUBSCRIBERS) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = pending_.find(id);
  // Ask may have given up and erased the request, or the answer may have overtaken the receipt.
  if (found == pending_.end() || found->second->done) return;
  Pending &pending = *found->second;
  if (reasonCode == MQTT_RC_NO_MATCHING_SUBSCRIBERS) {
    // No monitor took it: asked again shortly, until the wait ends.
    pending.published = false;
    pending.retryAt = Clock::now() + std::chrono::milliseconds(kNoTakerRetryMs);
    pending.noTaker = true;
    return;
  }
  pending.failure =
      "the broker refused the request: " + std::string(mosquitto_reason_string(reasonCode)) +
      " (may this user publish to " + options_.topicPrefix + "/+/request/#?)";
  changed_.notify_all();
}

// Starts one attempt and returns true once the CONNECT is under way; the CONNACK comes later
// through OnConnect. On failure the client is already destroyed and mosq_ is null.
bool BrokerClient::Connect() {
  libraryError_.clear();
  // -1 means no CONNACK yet, 0 accepted, above 0 refused. Run tells the three apart.
  connack_ = -1;
  // A clean session: the broker keeps no subscriptions between connections, so Run calls Subscribe
  // after every accepted one.
  mosq_ = mosquitto_new(options_.broker.clientId.c_str(), true, this);
  int rc = mosq_ == nullptr ? MOSQ_ERR_NOMEM : MOSQ_ERR_SUCCESS;
  if (rc == MOSQ_ERR_SUCCESS) {
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
    mosquitto_publish_v5_callback_set(mosq_, OnPublish);
    mosquitto_log_callback_set(mosq_, OnLog);
    rc = ConfigureMqttClient(mosq_, options_.broker);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    mosquitto_property *properties = nullptr;
    rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaximumPacket);
    if (rc == MOSQ_ERR_SUCCESS)
      rc = mosquitto_connect_bind_v5(mosq_, options_.broker.host.c_str(), options_.broker.port,
                                     kKeepAliveSeconds, nullptr, properties);
    // The property list remains ours whether or not the connect succeeded, so it is freed on both
    // paths.
    mosquitto_property_free_all(&properties);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    connackBy_ = Clock::now() + std::chrono::milliseconds(kConnectAnswerMs);
    return true;
  }
  // Put into words before Disconnect below, which destroys the client that the TLS text is drawn
  // from.
  const std::string text =
      rc == MOSQ_ERR_TLS ? TlsFailureText(mosq_, rc, libraryError_) : MqttErrorText(rc);
  const bool refusal = rc == MOSQ_ERR_TLS && !TornHandshake(libraryError_);
  // A failed first connection ends Start with a reason and Run makes no further attempt. Once a
  // connection has existed, failures lead to retries.
  if (!everConnected_) {
    // Disconnect locks mutex_ itself, so it has to come before the lock here; the other way round
    // would deadlock.
    Disconnect("");
    std::lock_guard<std::mutex> lock(mutex_);
    startFailure_ = (refusal ? "refused by " : "cannot reach ") + where_ + ": " + text;
    changed_.notify_all();
    return false;
  }
  Disconnect("reconnect to " + where_ + ": " + text);
  return false;
}

// Destroys the client and schedules the next attempt. The caller must not hold mutex_. An empty
// reason leaves lost_ alone; a caller that wants no further attempt sets nextAttempt_ to the
// maximum afterwards, since it is overwritten here.
void BrokerClient::Disconnect(const std::string &why) {
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = false;
  // Message numbers belong to the client just destroyed; the next one may hand out the same
  // numbers for other messages.
  subscribing_.clear();
  inFlight_.clear();
  // The pauses grow 500, 1000, 2000, 4000 ms and stay at 4000 until an accepted connection sets
  // them back to 500.
  nextAttempt_ = Clock::now() + std::chrono::milliseconds(retryMs_);
  retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!why.empty()) lost_ = why;
  for (auto &[id, pending] : pending_) pending->published = false;  // all again, same ids
}

void BrokerClient::Subscribe() {
  // The monitors' own topics first: their retained states then come before the
  // sensors' that name them.
  std::vector<std::string> topics = {options_.topicPrefix + "/" + kMonitorsLevel + "/+"};
  // Runs parallel to topics; the empty owner marks the monitors' topic, which TakeSubscribed
  // skips.
  std::vector<std::string> owners = {""};
  for (const std::string &sensor : options_.sensors) {
    for (const std::string &topic :
         {StateTopic(options_.topicPrefix, sensor), ResponseFilter(options_.topicPrefix, sensor)}) {
      topics.push_back(topic);
      owners.push_back(sensor);
    }
  }
  for (size_t first = 0; first < topics.size(); first += kTopicsPerSubscribe) {
    const size_t count = std::min<size_t>(kTopicsPerSubscribe, topics.size() - first);
    std::vector<char *> list;
    // These pointers lead into the strings of topics, so that vector must be complete before this
    // loop and stay unchanged.
    for (size_t i = first; i < first + count; ++i) list.push_back(topics[i].data());
    int mid = 0;
    // QoS 1 with options 0, by which the broker sends retained messages on every subscription. A
    // reconnect thus brings the stored states up to date.
    const int rc = mosquitto_subscribe_multiple(mosq_, &mid, static_cast<int>(count), list.data(),
                                                1, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return;  // the connection's trouble: the loop says which
    subscribing_[mid] = std::vector<std::string>(owners.begin() + static_cast<long>(first),
                                                 owners.begin() + static_cast<long>(first + count));
  }
}

// Sends every request that is neither under way, finished nor waiting for its retry time. Nothing
// goes out before all subscriptions are answered, as an answer could otherwise arrive before we
// listen for it.
void BrokerClient::PublishWaiting() {
  if (!connected_ || !subscribing_.empty()) return;
  struct Out {
    std::string id, topic, payload;
  };
  // Copied under the lock and sent without it: waiting calls are not held up by the library, and
  // an Ask that times out meanwhile may erase its entry.
  std::vector<Out> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    for (auto &[id, pending] : pending_) {
      if (pending->published || pending->done || !pending->failure.empty() ||
          pending->retryAt > now)
        continue;
      pending->published = true;
      out.push_back({id, pending->topic, pending->payload});
    }
  }
  for (const Out &message : out) {
    int mid = 0;
    // QoS 1 brings the receipt that TakePuback needs. Not retained, or a monitor subscribing later
    // would be handed an old request.
    const int rc = mosquitto_publish_v5(mosq_, &mid, message.topic.c_str(),
                                        static_cast<int>(message.payload.size()),
                                        message.payload.data(), 1, false, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = pending_.find(message.id);
      if (found != pending_.end()) found->second->published = false;
      continue;  // the connection's trouble: the loop says which
    }
    // In time for the receipt, because this same thread reads it in a later library call.
    inFlight_[mid] = message.id;
  }
}

// Each turn connects if due, sleeps in poll, lets the library read and write, deals with what its
// callbacks noted, and publishes what waits. The loop ends only through quit_.
void BrokerClient::Run() {
  retryMs_ = kFirstRetryMs;
  nextAttempt_ = Clock::now();
  bool stopSeen = false;
  for (;;) {
    Clock::time_point retryAt = Clock::time_point::max();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_) break;
      // Finds the earliest coming retry, so that the poll below does not sleep past it.
      for (const auto &[id, pending] : pending_)
        if (!pending->published && pending->retryAt > Clock::now())
          retryAt = std::min(retryAt, pending->retryAt);
    }
    // Gone for good (refused, or the first connection failed): only waits.
    const bool ended = mosq_ == nullptr && nextAttempt_ == Clock::time_point::max();
    if (mosq_ == nullptr && !ended && Clock::now() >= nextAttempt_) {
      Connect();
      // The maximum time marks the end of all attempts. The thread then stays only to serve wakes
      // and the stop signal until the destructor ends it.
      if (mosq_ == nullptr && !everConnected_) nextAttempt_ = Clock::time_point::max();
      continue;
    }

    pollfd fds[3] = {};
    int count = 0;
    fds[count++] = {wakePipe_[0], POLLIN, 0};
    const int stopFd = StopWakeDescriptor();
    // An index of -1 means not watched. The pipe always has place 0, while the socket's place
    // depends on whether the stop descriptor is in the list.
    const int stopAt = !stopSeen && stopFd >= 0 ? count : -1;
    if (stopAt >= 0) fds[count++] = {stopFd, POLLIN, 0};
    const int socketAt = mosq_ != nullptr ? count : -1;
    if (socketAt >= 0) {
      // POLLOUT is asked for only while the library has something to send; a socket is nearly
      // always writable, and poll would otherwise return at once each turn.
      const short events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
      fds[count++] = {mosquitto_socket(mosq_), events, 0};
    }
    Clock::time_point until = Clock::now() + std::chrono::seconds(1);  // the keep-alive's pace
    if (mosq_ == nullptr) until = ended ? Clock::now() + std::chrono::hours(1) : nextAttempt_;
    if (mosq_ != nullptr && !connected_) until = std::min(until, connackBy_);
    until = std::min(until, retryAt);
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Bytes the library already holds raise no event on the socket, so the poll then must not
    // sleep.
    const bool buffered = mosq_ != nullptr && MqttBytesBuffered(mosq_);
    // The cast cuts off fractions, so one millisecond is added: 499.7 ms becomes 499 and then 500,
    // which avoids waking just short of the deadline. A deadline already past gives 0.
    poll(fds, static_cast<nfds_t>(count),
         buffered ? 0 : static_cast<int>(std::clamp<long long>(wait + 1, 0, 3600000)));

    if ((fds[0].revents & POLLIN) != 0) {
      char drain[64];
      // Several wakes may have piled up. Bytes left behind would make every following poll return
      // at once.
      while (read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopAt >= 0 && fds[stopAt].revents != 0) {
      stopSeen = true;  // it stays readable: watched no more
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
    }
    if (mosq_ == nullptr) continue;

    int rc = MOSQ_ERR_SUCCESS;
    if (socketAt >= 0 && (fds[socketAt].revents != 0 || buffered)) {
      // Callbacks run inside these calls. Reading goes on until nothing is buffered, since poll
      // would not report the rest.
      do {
        rc = mosquitto_loop_read(mosq_, 1);
      } while (rc == MOSQ_ERR_SUCCESS && MqttBytesBuffered(mosq_));
    }
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);

    // connack_ stays 0 for the life of the connection; connected_ makes sure this is done once.
    if (!connected_ && connack_ == 0) {
      connected_ = true;
      everConnected_ = true;
      retryMs_ = kFirstRetryMs;
      Subscribe();
      continue;
    }
    // Looked at before rc, because a broker that refuses also closes the connection, and its
    // stated reason says more than the resulting read error.
    if (connack_ > 0) {
      bool permanent = false;
      const std::string words = ConnackRefusalText(connack_, &permanent);
      const std::string why = "refused by " + where_ + ": " + words;
      // A refusal ends everything if it meets the first connection or is permanent. Any other is
      // retried like a lost connection.
      if (!everConnected_ || permanent) {
        Disconnect("");
        nextAttempt_ = Clock::time_point::max();
        std::lock_guard<std::mutex> lock(mutex_);
        // After a successful start, refusal_ fails the waiting requests and each later Ask; before
        // it, only Start is waiting and takes startFailure_.
        if (everConnected_) {
          refusal_ = why;
          FailAll(why);
        } else {
          startFailure_ = why;
          changed_.notify_all();
        }
        continue;
      }
      Disconnect(why);
      continue;
    }
    std::string trouble;
    if (rc != MOSQ_ERR_SUCCESS) {
      const std::string text =
          rc == MOSQ_ERR_TLS ? TlsFailureText(mosq_, rc, libraryError_) : MqttErrorText(rc);
      if (!everConnected_) {
        const bool refusal = rc == MOSQ_ERR_TLS && !TornHandshake(libraryError_);
        Disconnect("");
        nextAttempt_ = Clock::time_point::max();
        std::lock_guard<std::mutex> lock(mutex_);
        startFailure_ = (refusal ? "refused by " : "cannot reach ") + where_ + ": " + text;
        changed_.notify_all();
        continue;
      }
      trouble =
          (connected_ ? "connection to " + where_ + " lost: " : "reconnect to " + where_ + ": ") +
          text;
    } else if (!connected_ && Clock::now() >= connackBy_) {
      trouble = "no answer from " + where_;
      if (!everConnected_) {
        Disconnect("");
        nextAttempt_ = Clock::time_point::max();
        std::lock_guard<std::mutex> lock(mutex_);
        startFailure_ = trouble;
        changed_.notify_all();
        continue;
      }
    }
    if (!trouble.empty()) {
      // Waiting requests are not failed here. They are published again after the reconnect, and
      // lost_ becomes part of the reason only if their time runs out first.
      Disconnect(trouble);
      continue;
    }
    PublishWaiting();
  }
  if (mosq_ != nullptr) {
    // The DISCONNECT tells the broker that this end is intended; it makes sense only on an
    // accepted connection.
    if (connected_) mosquitto_disconnect(mosq_);
    Disconnect("");
  }
}
