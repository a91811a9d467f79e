// MQTT publishing driven from our own network thread: the connection's calls
// all run there, so it needs no lock, and a fresh one per connection leaves
// nothing of the last one behind.
#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "monitor_log.h"
#include "process.h"
#include "report.h"
#include "thread_name.h"

namespace {

constexpr int kConnectAnswerMs = 10000;  // CONNECT sent, CONNACK due
constexpr int kFirstRetryMs = 1000, kLastRetryMs = 30000;
// A connection lost sooner than this after it was made does not reset the
// backoff; kQuickLossesForHint of them in a row are said as a likely client id clash.
constexpr auto kLastingConnection = std::chrono::seconds(5);
// After losing a lasting connection, this many tries a second apart before the
// doubling: a broker restarted is back within seconds, and every second away
// costs the buffer a second of frames.
constexpr int kSteadyRetries = 10;
constexpr int kQuickLossesForHint = 3;
// Connected and idle, the network thread wakes at least this often for the
// keep-alive (libmosquitto's looks by itself), sooner when the connection says so.
constexpr auto kMiscPace = std::chrono::seconds(1);
// Finishing, it looks this often for a second stop request (which wakes nobody).
constexpr auto kFinishingPace = std::chrono::milliseconds(100);
// Without a wake descriptor (none could be made) it looks for new messages this often.
constexpr auto kNoWakePace = std::chrono::milliseconds(50);
// Filters per SUBSCRIBE packet.
constexpr size_t kFiltersPerSubscribe = 100;

// Publish failures that concern the message itself, not the connection: that
// message can never go, the others can.
bool MessageRefused(int rc) {
  return rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_PAYLOAD_SIZE ||
         rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_QOS_NOT_SUPPORTED ||
         rc == MOSQ_ERR_RETAIN_NOT_SUPPORTED;
}

}  // namespace

bool PublishableTopic(const std::string &topic) {
  return !topic.empty() && topic.size() <= 65535 && topic.find('\0') == std::string::npos &&
         mosquitto_pub_topic_check2(topic.c_str(), topic.size()) == MOSQ_ERR_SUCCESS &&
         mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) == MOSQ_ERR_SUCCESS;
}

MqttPublisher::MqttPublisher(const MqttSettings &settings, MonitorLog &log)
    : settings_(settings), log_(log) {}

MqttPublisher::~MqttPublisher() {
  Finish(0);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void MqttPublisher::WakeLocked() {
  // Once per sleep: a frame arriving while the thread is awake costs no system call.
  if (!sleeping_) return;
  sleeping_ = false;
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);  // fails only when the counter is full: awake anyway
}

void MqttPublisher::Receive(std::vector<std::string> filters,
                            std::function<void(const MqttIncoming &message)> handler) {
  filters_ = std::move(filters);
  handler_ = std::move(handler);
}

void MqttPublisher::Start() {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0)
    log_.Say("broker", "cannot make the network thread's wake descriptor (" +
                           std::string(std::strerror(errno)) + "): frames may wait up to " +
                           std::to_string(kNoWakePace.count()) + " ms");
  StartMqttLibrary();
  thread_ = std::thread([this] {
    NameThisThread("kld7q-mqtt");
    Run();
  });
}

void MqttPublisher::Publish(const std::string &topic, const std::string &payload, bool retained) {
  std::lock_guard<std::mutex> lock(mutex_);
  EnqueueLocked({topic, payload, retained});
  WakeLocked();
}

void MqttPublisher::Publish(std::vector<MqttMessage> *messages) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (MqttMessage &message : *messages) EnqueueLocked(std::move(message));
    if (!messages->empty()) WakeLocked();
  }
  messages->clear();
}

std::string MqttPublisher::Refusal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusal_;
}

long long MqttPublisher::Undelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return undelivered_;
}

long long MqttPublisher::Dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void MqttPublisher::Finish(int graceMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finishing_) {
      finishing_ = true;
      finishBy_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    }
    WakeLocked();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// With 7 at the front, id 9 is at index 2. Ids already popped or not yet queued give null. The
// caller holds mutex_ for as long as it uses the pointer.
MqttPublisher::Entry *MqttPublisher::Find(unsigned long long id) {
  if (queue_.empty() || id < queue_.front().id) return nullptr;
  size_t index = static_cast<size_t>(id - queue_.front().id);
  return index < queue_.size() ? &queue_[index] : nullptr;
}

void MqttPublisher::EnqueueLocked(MqttMessage message) {
  if (message.answer) {
    queue_.push_back({nextId_++, std::move(message.topic), std::move(message.payload), false, false,
                      true, std::move(message.correlationData)});
    return;
  }
  const bool retained = message.retained;
  if (retained) {
    retained_[message.topic] = message.payload;
    auto waiting = waitingRetained_.find(message.topic);
    if (waiting != waitingRetained_.end()) {
      Entry *old = Find(waiting->second);
      // Not yet handed to the library: the latest takes its place, so a topic
      // republished while a backlog drains (the monitor's own state, each
      // second) still gets out instead of going to the back every time.
      if (old != nullptr && !old->done && !Handed(*old)) {
        old->payload = std::move(message.payload);
        return;
      }
      if (old != nullptr) old->done = true;  // only the latest counts
    }
    waitingRetained_[message.topic] = nextId_;
  }
  queue_.push_back(
      {nextId_++, std::move(message.topic), std::move(message.payload), retained, false});
  if (retained) return;
  ++frames_;
  while (frames_ > settings_.bufferFrames) {
    // What the library holds already goes to the broker: never counted dropped.
    Entry *oldest = Find(std::max(dropCursor_, queue_.front().id + sentCount_));
    while (oldest != nullptr && (oldest->done || oldest->retained || oldest->answer))
      oldest = Find(oldest->id + 1);
    if (oldest == nullptr) break;
    oldest->done = true;
    std::string().swap(oldest->payload);
    dropCursor_ = oldest->id + 1;
    --frames_;
    if (dropped_++ == droppedReported_)
      log_.Say("broker", "buffer of " + std::to_string(settings_.bufferFrames) +
                             " frames full: dropping the oldest");
  }
  PopDone();
}

bool MqttPublisher::Handed(const Entry &entry) const {
  return entry.id < queue_.front().id + sentCount_;
}

// Needs mutex_. Every popped entry shortens the part that sentCount_ measures from the front; the
// count may already be 0 when an entry was dropped or replaced before it was sent.
void MqttPublisher::PopDone() {
  while (!queue_.empty() && queue_.front().done) {
    queue_.pop_front();
    if (sentCount_ > 0) --sentCount_;
  }
}

// Requests after every (re)connect: the session starts clean.
void MqttPublisher::Subscribe() {
  for (size_t at = 0; at < filters_.size(); at += kFiltersPerSubscribe) {
    const std::vector<std::string> batch(
        filters_.begin() + static_cast<long>(at),
        filters_.begin() + static_cast<long>(std::min(filters_.size(), at + kFiltersPerSubscribe)));
    const int rc = connection_->Subscribe(batch, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      log_.Say("broker", "cannot subscribe to requests: " + MqttErrorText(rc));
      return;
    }
  }
}

void MqttPublisher::TakeAcks() {
  if (events_.acks.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int mid : events_.acks) {
    if (mid <= 0 || mid >= static_cast<int>(inFlight_.size()) || inFlight_[mid] == 0) continue;
    Entry *entry = Find(inFlight_[mid] - 1);
    inFlight_[mid] = 0;
    --inFlightCount_;
    if (entry == nullptr || entry->done) continue;
    entry->done = true;
    if (entry->retained) {
      auto waiting = waitingRetained_.find(entry->topic);
      if (waiting != waitingRetained_.end() && waiting->second == entry->id)
        waitingRetained_.erase(waiting);
    } else if (!entry->answer) {
      --frames_;
    }
  }
  events_.acks.clear();
  PopDone();
}

void MqttPublisher::Announce(const std::string &what) {
  // One line per change: the same news again (every failed retry) is not repeated.
  if (what == lastAnnounced_) return;
  lastAnnounced_ = what;
  log_.Say("broker", what);
}

int MqttPublisher::Connect(std::string *error, bool *forGood) {
  events_ = {};
  events_.message = [this](const MqttIncoming &message) {
    if (handler_) handler_(message);
  };
  events_.subscriptionRefused = [this](int reason) {
    // A refusal (such as not authorised) is said once.
    if (subscriptionRefusalSaid_) return;
    subscriptionRefusalSaid_ = true;
    log_.Say("broker", "the broker refused the subscription to requests (" +
                           std::string(mosquitto_reason_string(reason)) +
                           "): requests are not served; check its ACL");
  };
  connection_ = settings_.tls ? MakeLibraryConnection(settings_, events_)
                              : MakePlainConnection(settings_, events_);
  const int rc = connection_->Open(error);
  if (rc != MOSQ_ERR_SUCCESS) {
    *forGood = connection_->RefusedForGood(rc);
    Disconnect();
  }
  return rc;
}

void MqttPublisher::Disconnect() {
  connection_.reset();
  connected_ = false;
  std::fill(inFlight_.begin(), inFlight_.end(), 0);
  inFlightCount_ = 0;
  events_.acks.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  sentCount_ = 0;  // whatever the broker did not take goes again
}

size_t MqttPublisher::Window() const { return connection_ ? connection_->Window() : 0; }

// A large full window refills once a quarter of it is free: each acknowledgement
// freeing a place would otherwise send a packet or two at a time, and the
// broker would read as many small segments as messages. A small one (mosquitto's
// default of 20) refills at once: waiting would cost it throughput.
bool MqttPublisher::Room() const {
  const size_t window = Window();
  return inFlightCount_ + (window >= 200 ? window / 4 : 1) <= window;
}

bool MqttPublisher::SendWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t window = Window();
  if (!Room()) return true;
  while (sentCount_ < queue_.size() && inFlightCount_ < window) {
    Entry &entry = queue_[sentCount_];
    if (!entry.done) {
      // The connection may report a QoS 0 message written before it returns;
      // the report only lands in the events, taken once this pass is over.
      int mid = 0;
      const int rc =
          connection_->Publish(&mid, entry.topic, entry.payload, entry.answer ? 1 : settings_.qos,
                               entry.retained, entry.correlation);
      if (MessageRefused(rc)) {
        // Never sendable (a topic a requester named, say): it goes, the rest follow.
        log_.Say("broker", "not published to '" + TerminalText(entry.topic.substr(0, 200)) +
                               "': " + MqttErrorText(rc));
        entry.done = true;
        if (!entry.retained && !entry.answer) --frames_;
        ++sentCount_;
        continue;
      }
      if (rc != MOSQ_ERR_SUCCESS) return false;  // the connection's trouble: the loop says which
      if (mid > 0 && mid < static_cast<int>(inFlight_.size())) {
        if (inFlight_[mid] == 0) ++inFlightCount_;
        inFlight_[mid] = entry.id + 1;
      }
    }
    ++sentCount_;
  }
  return true;
}

void MqttPublisher::Run() {
  using clock = std::chrono::steady_clock;
  const std::string where = BrokerAddress(settings_);
  int retryMs = kFirstRetryMs;
  clock::time_point nextAttempt = clock::now(), answerBy{}, connectedAt{};
  bool everConnected = false, refused = false;
  int quickLosses = 0;

  int steadyRetries = 0;  // after a lasting connection: a broker back soon is found soon
  auto retryLater = [&](const std::string &what) {
    Announce(what + "; retrying every " + std::to_string(retryMs / 1000) + " s doubling to " +
             std::to_string(kLastRetryMs / 1000) + " s");
    nextAttempt = clock::now() + std::chrono::milliseconds(retryMs);
    if (steadyRetries > 0)
      --steadyRetries;
    else
      retryMs = std::min(retryMs * 2, kLastRetryMs);
  };
  // Before any success, a refusal of the credentials, the client id or the
  // certificate is the configuration's fault: no retry can cure it.
  auto refuse = [&](const std::string &why) {
    Disconnect();
    refused = true;
    nextAttempt = clock::now() + std::chrono::hours(24);  // none: Finish ends the thread
    log_.Say("broker", "refused by " + where + ": " + why);
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_ = "refused by " + where + ": " + why;
  };

  // Sleeps until the broker's socket has news, a message or Finish wakes it, or
  // the keep-alive (or CONNACK, or the end of the grace) is due; then lets the
  // connection read, write and keep itself alive. A MOSQ_ERR_ code.
  auto exchange = [&](bool handedAll, clock::time_point connackBy) {
    int rc = MOSQ_ERR_SUCCESS;
    // What was just handed over leaves at once: the socket nearly always has
    // room, and a poll first would only say so.
    if (connected_ && connection_->WantWrite()) rc = connection_->Write();
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    // QoS 0 messages count as taken once written: their places in the window are
    // free before the thread decides whether it may sleep (none would wake it).
    TakeAcks();
    const bool buffered = connection_->Buffered();
    clock::time_point until = std::min(clock::now() + kMiscPace, connection_->MiscDue());
    if (!connected_) until = std::min(until, connackBy);
    if (wakeFd_ < 0) until = std::min(until, clock::now() + kNoWakePace);
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finishing_) until = std::min({until, finishBy_, clock::now() + kFinishingPace});
      // Published since the hand-over, with room in the window: no sleep.
      const bool room = Room();
      more = handedAll && connected_ && sentCount_ < queue_.size() && room;
      // With the window full only acknowledgements (the socket) let more go:
      // a publish meanwhile need not wake the thread.
      sleeping_ = !more && !buffered && wakeFd_ >= 0 && (room || !connected_);
    }
    const long long waitMs =
        more || buffered
            ? 0
            : std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count() +
                  1;
    pollfd fds[2] = {{connection_->Socket(),
                      static_cast<short>(POLLIN | (connection_->WantWrite() ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
    const int ready =
        poll(fds, wakeFd_ >= 0 ? 2 : 1, static_cast<int>(std::clamp<long long>(waitMs, 0, 60000)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeping_ = false;
    }
    if (ready > 0 && wakeFd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof count);
    }
    if (buffered || (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0))
      rc = connection_->Read();
    if (rc == MOSQ_ERR_SUCCESS && connection_->WantWrite()) rc = connection_->Write();
    if (rc == MOSQ_ERR_SUCCESS) rc = connection_->Misc();
    return rc;
  };

  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (finishing_) {
        bool waiting = !queue_.empty();
        if (!waiting || !connection_ || clock::now() >= finishBy_ || StopRequestCount() > 1) {
          lock.unlock();
          if (connected_) connection_->Close(100);
          Disconnect();
          lock.lock();
          PopDone();
          size_t lost = 0;
          for (const Entry &entry : queue_) lost += entry.done ? 0 : 1;
          undelivered_ = static_cast<long long>(lost);
          lock.unlock();
          if (lost > 0)
            log_.Say("broker", std::to_string(lost) + " messages not delivered at the end");
          else if (everConnected)
            log_.Say("broker", "disconnected");
          return;
        }
      }
      if (!connection_) {
        wake_.wait_until(lock, nextAttempt, [&] { return finishing_; });
        if (finishing_ || refused || clock::now() < nextAttempt) continue;
      }
    }
    if (!connection_) {
      std::string error;
      bool forGood = false;
      const int rc = Connect(&error, &forGood);
      if (rc == MOSQ_ERR_SUCCESS)
        answerBy = clock::now() + std::chrono::milliseconds(kConnectAnswerMs);
      else if (forGood && !everConnected)
        refuse(error);
      else
        retryLater((everConnected ? "reconnect to " : "cannot reach ") + where + ": " + error);
      continue;
    }
    const bool handedAll = !connected_ || SendWaiting();
    int rc = exchange(handedAll, answerBy);
    TakeAcks();
    if (!connected_ && events_.connack == 0) {
      connected_ = true;
      everConnected = true;
      connectedAt = clock::now();
      long long dropped;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // States again, for a broker that lost its retained messages.
        for (const auto &[topic, payload] : retained_)
          if (waitingRetained_.count(topic) == 0) EnqueueLocked({topic, payload, true});
        dropped = dropped_ - droppedReported_;
        droppedReported_ = dropped_;
      }
      Subscribe();
      Announce("connected to " + where);
      if (dropped > 0)
        log_.Say("broker", std::to_string(dropped) + " frames were dropped while it was away");
      // What came with the CONNACK may have ended the connection already.
      if (rc == MOSQ_ERR_SUCCESS) continue;
    }
    std::string trouble;
    if (events_.connack > 0) {
      bool permanent = false;
      const std::string words = ConnackRefusalText(events_.connack, &permanent);
      if (permanent && !everConnected) {
        refuse(words);
        continue;
      }
      trouble = "refused by " + where + ": " + words;
    } else if (rc != MOSQ_ERR_SUCCESS && !connected_ && !everConnected &&
               connection_->RefusedForGood(rc)) {
      refuse(connection_->ErrorText(rc));
      continue;
    } else if (rc != MOSQ_ERR_SUCCESS) {
      trouble = (connected_ ? "connection to " + where + " lost: "
                            : (everConnected ? "reconnect to " : "cannot reach ") + where + ": ") +
                connection_->ErrorText(rc);
    } else if (!connected_ && clock::now() >= answerBy) {
      trouble = "no answer from " + where;
    }
    if (trouble.empty()) continue;
    if (connected_) {
      // A connection that lasted resets the backoff; one the broker ends at once
      // does not, and again and again is most likely a second client with our id.
      if (clock::now() - connectedAt >= kLastingConnection) {
        quickLosses = 0;
        retryMs = kFirstRetryMs;
        steadyRetries = kSteadyRetries;
      } else if (++quickLosses == kQuickLossesForHint) {
        log_.Say("broker", "the broker ended the last " + std::to_string(kQuickLossesForHint) +
                               " connections right after they were made: is another client "
                               "connected with client id '" +
                               settings_.clientId +
                               "'? (two monitors with one --client-id take the session from "
                               "each other)");
      }
    }
    Disconnect();
    retryLater(trouble);
  }
}
