// The monitor's pollers and its output thread.
#include "monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "broker_service.h"
#include "csv_directory.h"
#include "monitor_log.h"
#include "options.h"
#include "payloads.h"
#include "process.h"
#include "record_row.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEventCapacity = 10000;
constexpr int kFinishGraceMs = 5000;  // to hand the last states to the broker

struct Event {
  enum Kind { kFrame, kOnline, kOffline, kParameters, kChanged } kind;
  int sensor;
  long long unixMs;
  double elapsed;  // seconds since the monitor started, on the steady clock
  long long seq;
  MeasurementFrame frame;
  std::string text;       // firmware, reason, the parameters' or the change's JSON
  std::string said = {};  // a change as the log says it
};

// Pollers to the output thread. Full, it makes the pollers wait: a slow output
// slows the polling rather than growing without bound. The output thread swaps
// its emptied batch for the waiting events, so both vectors keep their storage.
class EventQueue {
 public:
  void Push(Event event) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [&] { return events_.size() < kEventCapacity; });
    events_.push_back(std::move(event));
    notEmpty_.notify_one();  // costs no system call while the output thread is not waiting
  }
  // Waits up to timeoutMs for events and takes all there are; *batch is emptied first.
  void TakeAll(std::vector<Event> *batch, int timeoutMs) {
    batch->clear();
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return !events_.empty() || woken_; });
    woken_ = false;
    const bool wasFull = events_.size() >= kEventCapacity;
    batch->swap(events_);
    if (wasFull) notFull_.notify_all();
  }
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    notEmpty_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::vector<Event> events_;
  bool woken_ = false;
};

struct Shared {
  Shared(const MonitorOptions &o, const std::atomic<bool> &s, MonitorLog &l)
      : options(o), stop(s), log(l) {}
  const MonitorOptions &options;
  const std::atomic<bool> &stop;
  MonitorLog &log;
  Clock::time_point start = Clock::now();
  std::atomic<bool> outputClosed{false};
  std::atomic<bool> brokerRefused{false};
  std::atomic<bool> pollersDone{false};
  EventQueue events;
  std::vector<LineQueue *> lines;
  bool linesInterrupted = false;  // the output thread's
  // A thread watches for stop signals and wakes the output thread at once; without
  // it (no signals installed, as in a program that stops it through stop alone)
  // the output thread looks every 200 ms.
  bool stopWatched = false;

  bool Stopping() const { return stop || outputClosed || brokerRefused || (StopRequested() != 0); }

  // unixMs: the event's time when not now (a state's "since").
  void Push(Event::Kind kind, int sensor, std::string text = {}, long long seq = 0,
            const MeasurementFrame *frame = nullptr, long long unixMs = 0) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Event event{kind, sensor,         unixMs != 0 ? unixMs : UnixMillisNow(), elapsed, seq,
                {},   std::move(text)};
    if (frame != nullptr) event.frame = *frame;
    events.Push(std::move(event));
  }

  // Waits until then or a job on the line, or until the output thread, seeing the
  // monitor stop, interrupts the lines. True: a job waits.
  bool WaitForJob(LineQueue &line, Clock::time_point then) const {
    return !Stopping() && line.WaitForJob(then) && !Stopping();
  }
  // The output thread, at its first look after a stop began.
  void InterruptLines() {
    if (linesInterrupted) return;
    linesInterrupted = true;
    for (LineQueue *line : lines) line->Interrupt();
  }
};

std::string MonitorTopic(const MonitorOptions &options) {
  return options.topicPrefix + "/" + kMonitorsLevel + "/" + TopicSafeName(options.broker.clientId);
}

std::string ParametersJson(const std::string &sensor, ParameterSet set) {
  JsonWriter j;
  j.BeginObject().Field("sensor", sensor).Field("from", "ram");
  std::vector<Repair> repairs = RepairAndList(&set);
  PutParameters(j, "parameters", set);
  PutRepairs(j, repairs);
  return j.EndObject().Text();
}

// The offline state as published: said once when the sensor goes, and anew
// whenever a retry fails for another reason, so the retained state tells why
// now; since stays the time it went.
class OfflineState {
 public:
  OfflineState(Shared &s, int index) : s_(s), index_(index) {}
  void Say(const std::string &reason) {
    if (offline_ && reason == said_) return;
    if (!offline_) sinceMs_ = UnixMillisNow();
    offline_ = true;
    said_ = reason;
    s_.Push(Event::kOffline, index_, reason, 0, nullptr, sinceMs_);
  }
  void Online() { offline_ = false; }

 private:
  Shared &s_;
  int index_;
  bool offline_ = false;
  std::string said_;
  long long sinceMs_ = 0;
};

// A job's view of its line, on the poller's thread.
class PollerContext : public LineContext {
 public:
  PollerContext(Shared &s, int index, SensorLink &link) : s_(s), index_(index), link_(link) {}
  void Serve(LineJob &job) {
    who_ = &job.who;
    job.run(*this);
    who_ = nullptr;
  }
  SensorLink &Link() override { return link_; }
  bool ReadOnly() const override { return s_.options.readOnly; }
  void Changed(int memory, const ParameterSet &before, const ParameterSet &after) override {
    const std::string &name = s_.options.targets[index_].name;
    ChangeText change = DescribeChange(
        name, LocalTimeNow(), who_ != nullptr ? *who_ : std::string(), memory, before, after);
    Event event{Event::kChanged,       index_, UnixMillisNow(), 0, 0, {}, std::move(change.json),
                std::move(change.said)};
    s_.events.Push(std::move(event));
    // What the sensor holds now, whatever memory was written: RAM is what it runs on
    // (after a write to RAM, the set just read back).
    ParameterSet set = after;
    std::string reason;
    if (memory == MEMORY_RAM || link_.ReadParameters(&set, &reason))
      s_.Push(Event::kParameters, index_, ParametersJson(name, set));
    else
      s_.log.Say(name, "parameters not read again after the change: " + reason);
  }
  std::string LastFrameJson() override {
    if (lastSeq_ == 0) return {};
    char time[48];
    clock_.Format(lastUnixMs_, time, sizeof time);
    return FrameJson({}, time, lastSeq_, lastFrame_);
  }
  void Polled(long long unixMs, long long seq, const MeasurementFrame &frame) {
    lastUnixMs_ = unixMs;
    lastSeq_ = seq;
    lastFrame_ = frame;
  }

 private:
  Shared &s_;
  int index_;
  SensorLink &link_;
  const std::string *who_ = nullptr;
  long long lastUnixMs_ = 0, lastSeq_ = 0;
  MeasurementFrame lastFrame_{};
  RecordClock clock_;
};

// One sensor, until the monitor stops: online, frames at its pace, others' jobs
// between them, offline and retries. seq goes on across reconnections and jobs.
// A poll due goes before a job; with --rate max polls and jobs take turns. A wait
// that the stop cut short says nothing of the sensor.
void Poll(Shared &s, int index, SensorLink &link, LineQueue &line) {
  const std::string &name = s.options.targets[index].name;
  const auto period = s.options.rateHz > 0
                          ? std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / s.options.rateHz))
                          : Clock::duration::zero();
  long long seq = 0;
  int retryMs = kRetryFirstMs;
  bool online = false;
  std::string offlineReason;
  OfflineState offline(s, index);
  PollerContext context(s, index, link);
  LineJob job;
  auto serveOne = [&] {
    if (!line.Take(&job)) return;
    context.Serve(job);
    job = LineJob{};  // its captures go now, not with the next job
  };
  // Offline: every job waiting or arriving until the retry is refused at once.
  auto waitOffline = [&](Clock::time_point until) {
    line.RefuseAll(offlineReason);
    while (s.WaitForJob(line, until)) line.RefuseAll(offlineReason);
  };
  auto goOffline = [&](const std::string &reason) {
    offline.Say(reason);
    offlineReason = kOfflineRefusal + reason;
  };
  Clock::time_point next = Clock::now();
  while (!s.Stopping()) {
    std::string reason;
    if (!online) {
      std::string firmware;
      ParameterSet set{};
      if (link.Open(&reason) && link.Identify(&firmware, &reason) &&
          link.ReadParameters(&set, &reason)) {
        online = true;
        offline.Online();
        retryMs = kRetryFirstMs;
        s.Push(Event::kOnline, index, firmware);
        s.Push(Event::kParameters, index, ParametersJson(name, set));
        next = Clock::now();
        continue;
      }
      link.Close();
      if (s.Stopping()) break;
      goOffline(reason);
      waitOffline(Clock::now() + std::chrono::milliseconds(retryMs));
      retryMs = std::min(retryMs * 2, static_cast<int>(kRetryLastMs));
      continue;
    }
    if (period > Clock::duration::zero() && Clock::now() < next) {
      if (s.WaitForJob(line, next)) serveOne();
      continue;
    }
    MeasurementFrame frame{};
    // One lost reply is asked again at once (a closed conversation opens again
    // for it); two in a row mean the sensor is gone.
    std::string retryReason;
    if (link.ReadFrame(&frame, &reason) ||
        (!s.Stopping() && link.ReadFrame(&frame, &retryReason))) {
      const long long unixMs = UnixMillisNow();
      s.Push(Event::kFrame, index, {}, ++seq, &frame, unixMs);
      context.Polled(unixMs, seq, frame);
      if (period > Clock::duration::zero()) {
        next += period;
        Clock::time_point now = Clock::now();
        if (next < now - period) next = now;  // fell behind: no burst to catch up
      } else {
        serveOne();
      }
      continue;
    }
    if (s.Stopping()) break;
    online = false;
    link.Close();
    // What made it go, then what the retry found where that differs.
    goOffline(reason);
    if (!retryReason.empty()) goOffline(retryReason);
    retryMs = kRetryFirstMs;
    waitOffline(Clock::now() + std::chrono::milliseconds(retryMs));
    retryMs *= 2;
  }
  line.Close("the monitor stopped");
  link.Close();
}

// Everything that leaves the monitor: log lines, MQTT, CSV, standard output.
class Output {
 public:
  // requests: what the monitor answers through the broker, named in the states.
  Output(Shared &s, MqttPublisher *mqtt, CsvDirectory *csv, std::FILE *frames, std::string requests)
      : s_(s),
        mqtt_(mqtt),
        csv_(csv),
        frames_(frames),
        online_(s.options.targets.size()),
        monitor_(mqtt != nullptr ? s.options.broker.clientId : std::string()),
        requests_(std::move(requests)) {
    // Per sensor once, not per frame.
    for (const MonitorTarget &target : s.options.targets) {
      const std::string topic = s.options.topicPrefix + "/" + target.name + "/";
      frameTopic_.push_back(topic + "frame");
      stateTopic_.push_back(topic + "state");
      parametersTopic_.push_back(topic + "parameters");
      eventTopic_.push_back(topic + "event");
      quotedName_.push_back(JsonQuoted(target.name));
    }
  }

  int Run() {
    const int sensors = static_cast<int>(online_.size());
    PublishMonitor(true);
    Clock::time_point nextTick = Clock::now() + std::chrono::seconds(1);
    std::vector<Event> batch;
    for (;;) {
      const bool last = s_.pollersDone;  // read before taking: nothing comes after
      const auto untilTick =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count() +
          1;
      s_.events.TakeAll(&batch, s_.stopWatched
                                    ? static_cast<int>(std::clamp<long long>(untilTick, 1, 1000))
                                    : 200);
      // The pollers' waits end here.
      if (s_.Stopping()) s_.InterruptLines();
      for (const Event &event : batch) Handle(event);
      SendToBroker();
      if (mqtt_ != nullptr && !s_.brokerRefused && !mqtt_->Refusal().empty()) {
        s_.brokerRefused = true;  // said in the log by the publisher
        status_ = 1;
      }
      if (!batch.empty() && frames_ != nullptr && std::fflush(frames_) != 0) OutputFailed();
      if (Clock::now() >= nextTick) {
        nextTick = Clock::now() + std::chrono::seconds(1);
        if (csv_ != nullptr) csv_->Flush();
        PublishMonitor(true);
      }
      if (last && batch.empty()) break;
    }
    const std::string since = LocalTimeNow();
    for (int i = 0; i < sensors; ++i) {
      Send(stateTopic_[i], OfflineJson("monitor stopped", since, monitor_, Gateway(i), requests_),
           true);
      if (online_[i]) s_.log.Say(Name(i), "offline: monitor stopped");
      online_[i] = false;
    }
    long long lost = 0;
    if (csv_ != nullptr) {
      csv_->Close();
      lost += csv_->LostRows();
    }
    PublishMonitor(false);
    if (mqtt_ != nullptr) {
      mqtt_->Finish(kFinishGraceMs);
      lost += mqtt_->Dropped() + mqtt_->Undelivered();
    }
    // Lost frames or rows are a failure of the run, whatever ended it.
    if (lost > 0 && status_ == 0) {
      status_ = 1;
      s_.log.Say("monitor", "stopped; " + std::to_string(lost) +
                                " frames, rows or messages were lost (exit status 1)");
    } else {
      s_.log.Say("monitor", status_ == 1 ? "stopped (exit status 1)" : "stopped");
    }
    return status_;
  }

 private:
  const std::string &Name(int i) const { return s_.options.targets[i].name; }
  const std::string &Gateway(int i) const { return s_.options.targets[i].gateway; }

  void Handle(const Event &e) {
    char time[48];
    clock_.Format(e.unixMs, time, sizeof time);
    switch (e.kind) {
      case Event::kFrame:
        if (mqtt_ != nullptr) {
          std::string payload;
          payload.reserve(kFramePayloadBytes);
          AppendFrameJson(&payload, {}, time, e.seq, e.frame);
          outgoing_.push_back({frameTopic_[e.sensor], std::move(payload), false});
        }
        if (csv_ != nullptr)
          csv_->Write(Name(e.sensor), clock_.Date(), time, e.unixMs, e.elapsed, e.frame);
        if (frames_ != nullptr) {
          line_.clear();
          AppendFrameJson(&line_, quotedName_[e.sensor], time, e.seq, e.frame);
          line_ += '\n';
          if (std::fwrite(line_.data(), 1, line_.size(), frames_) != line_.size()) OutputFailed();
        }
        break;
      case Event::kOnline:
        online_[e.sensor] = true;
        s_.log.Say(Name(e.sensor), "online, firmware " + e.text);
        Send(stateTopic_[e.sensor],
             OnlineJson(e.text, time, monitor_, Gateway(e.sensor), requests_), true);
        break;
      case Event::kOffline:
        online_[e.sensor] = false;
        s_.log.Say(Name(e.sensor), "offline: " + e.text);
        Send(stateTopic_[e.sensor],
             OfflineJson(e.text, time, monitor_, Gateway(e.sensor), requests_), true);
        break;
      case Event::kParameters:
        Send(parametersTopic_[e.sensor], e.text, true);
        break;
      case Event::kChanged:
        s_.log.Say(Name(e.sensor), e.said);
        Send(eventTopic_[e.sensor], e.text, false);
        break;
    }
  }

  // Messages wait in outgoing_ until the batch is done, then go to the
  // publisher in their order under one lock.
  void Send(const std::string &topic, std::string payload, bool retained) {
    if (mqtt_ != nullptr) outgoing_.push_back({topic, std::move(payload), retained});
  }
  void SendToBroker() {
    if (mqtt_ != nullptr && !outgoing_.empty()) mqtt_->Publish(&outgoing_);
  }

  // The monitor's own state, whenever it changed.
  void PublishMonitor(bool running) {
    if (mqtt_ == nullptr) return;
    SendToBroker();  // what came before goes first
    int count = 0;
    for (bool on : online_) count += on ? 1 : 0;
    std::string json = MonitorJson(running, static_cast<int>(online_.size()), count,
                                   mqtt_->Dropped(), running ? "" : "monitor stopped");
    if (json == lastMonitor_) return;
    lastMonitor_ = json;
    mqtt_->Publish(MonitorTopic(s_.options), json, true);
  }

  // Standard output took no more: the monitor stops. A reader that has gone
  // (a closed pipe) is no failure: the caller ends as a broken pipe ends cat.
  void OutputFailed() {
    if (frames_ == nullptr) return;
    const int error = errno;
    frames_ = nullptr;
    s_.outputClosed = true;
    if (error == EPIPE) {
      status_ = kMonitorReaderGone;
      return;
    }
    status_ = 1;
    s_.log.Say("monitor", std::string("cannot write standard output: ") +
                              (error != 0 ? std::strerror(error) : "write error") + ": stopping");
  }

  static constexpr size_t kFramePayloadBytes = 160;

  Shared &s_;
  MqttPublisher *mqtt_;
  CsvDirectory *csv_;
  std::FILE *frames_;
  std::vector<bool> online_;
  std::vector<std::string> frameTopic_, stateTopic_, parametersTopic_, eventTopic_, quotedName_;
  std::vector<MqttMessage> outgoing_;
  std::string line_;  // a JSON line, its storage kept
  RecordClock clock_;
  std::string lastMonitor_;
  const std::string monitor_;  // the client id named in the states
  const std::string requests_;
  int status_ = 0;
};

}  // namespace

int RunMonitor(const MonitorOptions &options, std::vector<std::unique_ptr<SensorLink>> links,
               MonitorLog &log, std::FILE *frames, const std::atomic<bool> &stop,
               std::vector<LineQueue *> lines) {
  Shared s(options, stop, log);
  std::vector<std::unique_ptr<LineQueue>> ownLines;
  while (lines.size() < links.size()) {
    ownLines.push_back(std::make_unique<LineQueue>());
    lines.push_back(ownLines.back().get());
  }
  s.lines = lines;
  // The service outlives the publisher, whose network thread hands it requests.
  std::unique_ptr<BrokerService> requests;
  std::unique_ptr<MqttPublisher> mqtt;
  if (options.mqtt) {
    MqttSettings settings = options.broker;
    settings.willTopic = MonitorTopic(options);
    settings.willPayload = MonitorWillJson(static_cast<int>(options.targets.size()));
    mqtt = std::make_unique<MqttPublisher>(settings, log);
    BrokerServiceOptions served;
    served.topicPrefix = options.topicPrefix;
    for (const MonitorTarget &target : options.targets) served.sensors.push_back(target.name);
    served.allowWrites = options.allowWrites;
    served.readOnly = options.readOnly;
    MqttPublisher *publisher = mqtt.get();
    requests = std::make_unique<BrokerService>(
        served, lines,
        [publisher](MqttMessage answer) {
          std::vector<MqttMessage> one;
          one.push_back(std::move(answer));
          publisher->Publish(&one);
        },
        log);
    mqtt->Receive(requests->Filters(), [service = requests.get()](const MqttIncoming &message) {
      service->Take(message);
    });
    mqtt->Start();
  }
  std::unique_ptr<CsvDirectory> csv;
  if (!options.csvDir.empty()) csv = std::make_unique<CsvDirectory>(options.csvDir, log);
  Output output(s, mqtt.get(), csv.get(), mqtt || csv ? nullptr : frames,
                requests ? requests->Serves() : "");
  log.Say("monitor", "watching " + std::to_string(links.size()) + " sensor(s)");

  // Stop signals wake the output thread, which would otherwise look for them.
  const int stopFd = StopWakeDescriptor();
  const int endFd = stopFd >= 0 ? eventfd(0, EFD_CLOEXEC) : -1;
  std::thread stopWatcher;
  if (endFd >= 0) {
    s.stopWatched = true;
    stopWatcher = std::thread([&s, stopFd, endFd] {
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {endFd, POLLIN, 0}};
      while (poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if ((fds[0].revents & POLLIN) != 0) s.events.Wake();
    });
  }

  int status = 0;
  std::thread outputThread([&] { status = output.Run(); });
  std::vector<std::thread> pollers;
  for (size_t i = 0; i < links.size(); ++i)
    pollers.emplace_back(
        [&s, &links, &lines, i] { Poll(s, static_cast<int>(i), *links[i], *lines[i]); });
  for (std::thread &poller : pollers) poller.join();
  s.pollersDone = true;
  s.events.Wake();
  outputThread.join();
  if (stopWatcher.joinable()) {
    const uint64_t one = 1;
    (void)!write(endFd, &one, sizeof one);
    stopWatcher.join();
  }
  if (endFd >= 0) close(endFd);
  // A second Ctrl-C cut the hand-over short: the program ends as one stopped by it.
  if (StopRequestCount() > 1 && status != kMonitorReaderGone) return StopExitStatus();
  return status;
}
