// Requests through the broker, served on the lines' queues: see header.
#include "broker_service.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "broker_requests.h"
#include "monitor_log.h"
#include "report.h"
#include "sensor_link.h"

const char kAllowWritesOption[] = "--allow-writes";

namespace {

using Clock = std::chrono::steady_clock;

// Broker requesters stand apart from the gateway's clients, which count from 1.
constexpr unsigned long long kBrokerRequesters = 1ull << 63;

struct Destination {
  std::string topic;
  std::string correlation;
  bool operator==(const Destination &) const = default;
};

struct Record {
  size_t payloadHash = 0;
  bool done = false;
  std::string answer;                     // once done
  std::vector<Destination> destinations;  // while waiting or running: where the answer goes
  Clock::time_point doneAt{};
};

struct SensorRecord {
  std::map<std::string, Record> requests;  // "KIND/ID"
  std::deque<std::string> done;            // keys of done requests, oldest first
  size_t bytes = 0;                        // answers kept
};

// The parts of PREFIX/SENSOR/request/LEAF; false for another topic.
bool SplitRequestTopic(const std::string &prefix, const std::string &topic, std::string *sensor,
                       std::string *leaf) {
  if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
      topic[prefix.size()] != '/')
    return false;
  const std::string rest = topic.substr(prefix.size() + 1);
  const size_t slash = rest.find('/');
  static const std::string kMiddle = "/request/";
  if (slash == std::string::npos || rest.compare(slash, kMiddle.size(), kMiddle) != 0) return false;
  *sensor = rest.substr(0, slash);
  *leaf = rest.substr(slash + kMiddle.size());
  return leaf->find('/') == std::string::npos;
}

}  // namespace

struct BrokerService::State {
  BrokerServiceOptions options;
  std::vector<LineQueue *> lines;
  Publish publish;
  MonitorLog &log;
  std::map<std::string, int> sensorIndex;

  std::mutex mutex;  // guards records
  std::vector<SensorRecord> records;

  State(BrokerServiceOptions o, std::vector<LineQueue *> l, Publish p, MonitorLog &lg)
      : options(std::move(o)), lines(std::move(l)), publish(std::move(p)), log(lg) {
    for (size_t i = 0; i < options.sensors.size() && i < lines.size(); ++i)
      sensorIndex[options.sensors[i]] = static_cast<int>(i);
    records.resize(lines.size());
  }

  bool WritesAllowed() const { return options.allowWrites && !options.readOnly; }

  void Send(const std::vector<Destination> &to, const std::string &answer) {
    for (const Destination &d : to) publish({d.topic, answer, false, true, d.correlation});
  }

  // A requester's response topic, unless it lies under the prefix: there the
  // monitors publish sensors' states, frames, events and answers, which a
  // requester must not make a monitor speak on (an answer in another
  // requester's name, say), nor feed its answers back to it as requests.
  bool UsableResponseTopic(const std::string &topic) const {
    const std::string &prefix = options.topicPrefix;
    return PublishableTopic(topic) && topic.compare(0, prefix.size() + 1, prefix + "/") != 0 &&
           topic != prefix;
  }

  // The answer goes to the request's topics and those of repeats that waited.
  // ran: it ran on the line, so its answer is kept for repeats; one that never
  // ran (refused, not served in time) is forgotten, and may be asked again.
  void Finish(int sensor, const std::string &key, const std::string &answer, bool ran) {
    std::vector<Destination> to;
    {
      std::lock_guard<std::mutex> lock(mutex);
      SensorRecord &r = records[sensor];
      auto it = r.requests.find(key);
      if (it == r.requests.end()) return;
      Record &record = it->second;
      to.swap(record.destinations);
      if (ran) {
        record.done = true;
        record.answer = answer;
        record.doneAt = Clock::now();
        r.done.push_back(key);
        r.bytes += answer.size();
        Forget(r);
      } else {
        r.requests.erase(it);
      }
    }
    Send(to, answer);
  }

  // Under the lock: done requests beyond the bounds go, oldest first.
  static void Forget(SensorRecord &r) {
    const Clock::time_point old = Clock::now() - std::chrono::seconds(kRecordedSeconds);
    while (!r.done.empty()) {
      auto it = r.requests.find(r.done.front());
      if (r.done.size() <= kRecordedRequests && r.bytes <= kRecordedBytes &&
          it->second.doneAt > old)
        break;
      r.bytes -= it->second.answer.size();
      r.requests.erase(it);
      r.done.pop_front();
    }
  }
};

namespace {

std::string Failed(const BrokerRequest &r, const std::string &why) {
  return ErrorAnswer(r.id, why);
}

bool SameSet(const ParameterSet &a, const ParameterSet &b) { return ChangedFields(a, b).empty(); }

// A write: the memory's set first, the request over it, the repair rule, the
// write, a read-back for the event (and the verify when asked). The event names
// what the sensor holds after, as read; a write that failed midway may still
// have changed something, so the set is read then too.
std::string Send(LineContext &context, const BrokerRequest &r, MonitorLog &log,
                 const std::string &sensor, const std::string &who) {
  if (context.ReadOnly()) return Failed(r, "writes are refused: this monitor is read-only");
  SensorLink &link = context.Link();
  std::string reason;
  ParameterSet before{};
  if (!link.ReadParameters(r.memory, &before, &reason))
    return Failed(r, reason + "; nothing written");
  ParameterSet set = before;
  ApplyRequestToSet(r, &set);
  std::vector<std::string> warnings;
  WarnRepairs(RepairAndList(&set), &warnings);
  if (!link.WriteParameters(r.memory, set, &reason)) {
    log.Say(sensor, "write by " + TerminalText(who) + " failed: " + reason);
    ParameterSet now{};
    std::string ignored;
    if (link.ReadParameters(r.memory, &now, &ignored) && !SameSet(now, before))
      context.Changed(r.memory, before, now);
    return Failed(r, reason);
  }
  ParameterSet back{};
  std::string backReason;
  const bool readBack = link.ReadParameters(r.memory, &back, &backReason);
  context.Changed(r.memory, before, readBack ? back : set);
  bool verified = false;
  if (r.verify) {
    if (!readBack) return Failed(r, "written, but the read-back failed: " + backReason);
    const std::string difference = ReadBackDifference(set, back);
    if (!difference.empty()) return Failed(r, "written, but the " + difference);
    verified = true;
  }
  return OkAnswer(r.id, SendData(r.memory, set, ChangedFields(before, set), warnings, verified));
}

// One request on the poller's thread: its answer.
std::string Serve(LineContext &context, const BrokerRequest &r, MonitorLog &log,
                  const std::string &sensor, const std::string &who) {
  SensorLink &link = context.Link();
  std::string reason;
  switch (r.kind) {
    case RequestKind::kIdentify: {
      std::string firmware;
      if (!link.Identify(&firmware, &reason)) return Failed(r, reason);
      return OkAnswer(r.id, IdentifyData(firmware, true));
    }
    case RequestKind::kGet: {
      ParameterSet set{};
      if (!link.ReadParameters(r.memory, &set, &reason)) return Failed(r, reason);
      return OkAnswer(r.id, GetData(r.memory, set));
    }
    case RequestKind::kSend:
      return Send(context, r, log, sensor, who);
    case RequestKind::kCurves: {
      std::vector<std::pair<int, ChannelCurves>> curves;
      for (int channel : r.channels) {
        ChannelCurves c{};
        if (!link.ReadCurves(channel, &c, &reason))
          return Failed(r, "channel " + std::to_string(channel) + ": " + reason);
        curves.emplace_back(channel, c);
      }
      return OkAnswer(r.id, CurvesData(curves));
    }
    case RequestKind::kFrame: {
      const std::string frame = context.LastFrameJson();
      if (frame.empty()) return Failed(r, "no frame read yet");
      return OkAnswer(r.id, frame);
    }
  }
  return Failed(r, "unknown request");
}

}  // namespace

BrokerService::BrokerService(BrokerServiceOptions options, std::vector<LineQueue *> lines,
                             Publish publish, MonitorLog &log)
    : state_(
          std::make_shared<State>(std::move(options), std::move(lines), std::move(publish), log)) {}

BrokerService::~BrokerService() = default;

std::vector<std::string> BrokerService::Filters() const {
  std::vector<std::string> filters;
  for (const auto &[name, index] : state_->sensorIndex)
    filters.push_back(RequestFilter(state_->options.topicPrefix, name));
  return filters;
}

const char *BrokerService::Serves() const {
  return state_->WritesAllowed() ? kRequestsReadWrite : kRequestsRead;
}

void BrokerService::Take(const MqttIncoming &message) {
  std::shared_ptr<State> s = state_;
  std::string sensor, leaf;
  if (!SplitRequestTopic(s->options.topicPrefix, message.topic, &sensor, &leaf)) return;
  auto found = s->sensorIndex.find(sensor);
  if (found == s->sensorIndex.end()) return;  // another monitor's, or none's
  const int index = found->second;

  RequestKind kind = RequestKind::kIdentify;
  const bool known = RequestKindFromName(leaf, &kind);
  std::vector<Destination> to;
  if (known)
    to.push_back({ResponseTopic(s->options.topicPrefix, sensor, kind), {}});
  else if (CheckRequestId(leaf))  // a name fit for a topic level of ours
    to.push_back({s->options.topicPrefix + "/" + sensor + "/response/" + leaf, {}});
  if (s->UsableResponseTopic(message.responseTopic))
    to.push_back({message.responseTopic, message.correlationData});
  if (to.empty()) return;

  BrokerRequest request;
  std::string error;
  if (!known) {
    ParseRequest(RequestKind::kIdentify, message.payload, false, &request, &error);  // its id
    s->Send(to, ErrorAnswer(request.id, "unknown request '" + TerminalText(leaf.substr(0, 64)) +
                                            "': identify, get, send, curves or frame"));
    return;
  }
  if (!ParseRequest(kind, message.payload, message.retained, &request, &error)) {
    s->Send(to, ErrorAnswer(request.id, error));
    return;
  }

  const std::string key = std::string(RequestKindName(kind)) + "/" + request.id;
  const size_t hash = std::hash<std::string>{}(message.payload);
  enum { kNew, kRunning, kDone, kOtherPayload } seen = kNew;
  std::string recorded;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    SensorRecord &r = s->records[index];
    State::Forget(r);
    auto it = r.requests.find(key);
    if (it == r.requests.end()) {
      Record record;
      record.payloadHash = hash;
      record.destinations = to;
      r.requests.emplace(key, std::move(record));
    } else if (it->second.payloadHash != hash) {
      seen = kOtherPayload;
    } else if (!it->second.done) {
      seen = kRunning;  // answered once it is done, on each topic once
      std::vector<Destination> &waiting = it->second.destinations;
      for (const Destination &d : to)
        if (std::find(waiting.begin(), waiting.end(), d) == waiting.end()) waiting.push_back(d);
    } else {
      seen = kDone;
      recorded = it->second.answer;
    }
  }
  switch (seen) {
    case kNew:
      break;
    case kRunning:
      return;
    case kDone:
      s->Send(to, recorded);
      return;
    case kOtherPayload:
      s->Send(to, ErrorAnswer(request.id, "id '" + request.id + "' was already used for another " +
                                              leaf + " request"));
      return;
  }

  const std::string who = request.client + " through the broker (request " + request.id + ")";
  if (kind == RequestKind::kSend && !s->WritesAllowed()) {
    s->log.Say(sensor, "write by " + TerminalText(who) + " refused: writes are off");
    s->Finish(
        index, key,
        ErrorAnswer(request.id, s->options.readOnly
                                    ? "writes are refused: this monitor is read-only"
                                    : std::string("writes through the broker are off: this monitor "
                                                  "was started without ") +
                                          kAllowWritesOption),
        false);
    return;
  }

  LineJob job;
  job.requester = kBrokerRequesters | std::hash<std::string>{}(request.client);
  job.who = who;
  job.deadline = Clock::now() + std::chrono::seconds(kRequestStartSeconds);
  job.run = [s, index, key, request, who](LineContext &context) {
    s->Finish(index, key, Serve(context, request, s->log, s->options.sensors[index], who), true);
  };
  job.refuse = [s, index, key, id = request.id](const std::string &reason) {
    const bool offline = reason.rfind(kOfflineRefusal, 0) == 0;
    s->Finish(index, key, ErrorAnswer(id, reason, offline), false);
  };
  if (!s->lines[index]->Submit(std::move(job)))
    s->Finish(index, key,
              ErrorAnswer(request.id, "not taken: the monitor stops or the line's queue is full"),
              false);
}
