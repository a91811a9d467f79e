// The monitor's pollers and its output thread.
#include "monitor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "csv_directory.h"
#include "monitor_log.h"
#include "payloads.h"
#include "process.h"
#include "record_row.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEventCapacity = 10000;
constexpr int kFinishGraceMs = 5000;  // to hand the last states to the broker

struct Event {
  enum Kind { kFrame, kOnline, kOffline, kParameters } kind;
  int sensor;
  long long unixMs;
  double elapsed;  // seconds since the monitor started
  long long seq;
  MeasurementFrame frame;
  std::string text;  // firmware, reason or the parameters' JSON
};

// Pollers to the output thread. Full, it makes the pollers wait: a slow output
// slows the polling rather than growing without bound.
class EventQueue {
 public:
  void Push(Event event) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [&] { return events_.size() < kEventCapacity; });
    events_.push_back(std::move(event));
    notEmpty_.notify_one();
  }
  // Waits up to timeoutMs for events and takes all there are.
  void TakeAll(std::deque<Event> *batch, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return !events_.empty() || woken_; });
    woken_ = false;
    batch->swap(events_);
    notFull_.notify_all();
  }
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    notEmpty_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<Event> events_;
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
  std::atomic<bool> pollersDone{false};
  EventQueue events;

  bool Stopping() const { return stop || outputClosed || (StopRequested() != 0); }

  void Push(Event::Kind kind, int sensor, std::string text = {}, long long seq = 0,
            const MeasurementFrame *frame = nullptr) {
    Event event{kind,
                sensor,
                UnixMillisNow(),
                std::chrono::duration<double>(Clock::now() - start).count(),
                seq,
                {},
                text};
    if (frame != nullptr) event.frame = *frame;
    events.Push(std::move(event));
  }

  // Sleeps until then, waking early when the monitor stops.
  void SleepUntil(Clock::time_point then) const {
    while (!Stopping()) {
      Clock::time_point now = Clock::now();
      if (now >= then) return;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(then - now, std::chrono::milliseconds(50)));
    }
  }
};

std::string ParametersJson(const std::string &sensor, ParameterSet set) {
  JsonWriter j;
  j.BeginObject().Field("sensor", sensor).Field("from", "ram");
  std::vector<Repair> repairs = RepairAndList(&set);
  PutParameters(j, "parameters", set);
  PutRepairs(j, repairs);
  return j.EndObject().Text();
}

// One sensor, until the monitor stops: online, frames at its pace, offline and
// retries. seq goes on across reconnections.
void Poll(Shared &s, int index, SensorLink &link) {
  const std::string &name = s.options.targets[index].name;
  const auto period = s.options.rateHz > 0
                          ? std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / s.options.rateHz))
                          : Clock::duration::zero();
  long long seq = 0;
  int retryMs = kRetryFirstMs;
  bool online = false, offlineSaid = false;
  Clock::time_point next = Clock::now();
  while (!s.Stopping()) {
    std::string reason;
    if (!online) {
      std::string firmware;
      ParameterSet set{};
      if (link.Open(&reason) && link.Identify(&firmware, &reason) &&
          link.ReadParameters(&set, &reason)) {
        online = true;
        offlineSaid = false;
        retryMs = kRetryFirstMs;
        s.Push(Event::kOnline, index, firmware);
        s.Push(Event::kParameters, index, ParametersJson(name, set));
        next = Clock::now();
        continue;
      }
      link.Close();
      if (!offlineSaid) s.Push(Event::kOffline, index, reason);
      offlineSaid = true;
      s.SleepUntil(Clock::now() + std::chrono::milliseconds(retryMs));
      retryMs = std::min(retryMs * 2, static_cast<int>(kRetryLastMs));
      continue;
    }
    MeasurementFrame frame{};
    // One lost reply is asked again at once; two in a row mean the sensor is gone.
    if (link.ReadFrame(&frame, &reason) || (!s.Stopping() && link.ReadFrame(&frame, &reason))) {
      s.Push(Event::kFrame, index, {}, ++seq, &frame);
      if (period > Clock::duration::zero()) {
        next += period;
        Clock::time_point now = Clock::now();
        if (next < now - period) next = now;  // fell behind: no burst to catch up
        s.SleepUntil(next);
      }
      continue;
    }
    online = false;
    offlineSaid = true;
    link.Close();
    s.Push(Event::kOffline, index, reason);
    retryMs = kRetryFirstMs;
    s.SleepUntil(Clock::now() + std::chrono::milliseconds(retryMs));
    retryMs *= 2;
  }
  link.Close();
}

// Everything that leaves the monitor: log lines, MQTT, CSV, standard output.
class Output {
 public:
  Output(Shared &s, MqttPublisher *mqtt, CsvDirectory *csv, std::FILE *frames)
      : s_(s), mqtt_(mqtt), csv_(csv), frames_(frames), online_(s.options.targets.size()) {}

  int Run() {
    const int sensors = static_cast<int>(online_.size());
    PublishMonitor(true);
    Clock::time_point nextTick = Clock::now() + std::chrono::seconds(1);
    std::deque<Event> batch;
    for (;;) {
      const bool last = s_.pollersDone;  // read before taking: nothing comes after
      s_.events.TakeAll(&batch, 200);
      for (const Event &event : batch) Handle(event);
      if (!batch.empty() && frames_ != nullptr && std::fflush(frames_) != 0) OutputClosed();
      if (Clock::now() >= nextTick) {
        nextTick = Clock::now() + std::chrono::seconds(1);
        if (csv_ != nullptr) csv_->Flush();
        PublishMonitor(true);
      }
      if (last && batch.empty()) break;
      batch.clear();
    }
    const std::string since = LocalTimeNow();
    for (int i = 0; i < sensors; ++i) {
      if (mqtt_ != nullptr)
        mqtt_->Publish(Topic(i, "state"), OfflineJson("monitor stopped", since), true);
      if (online_[i]) s_.log.Say(Name(i), "offline: monitor stopped");
      online_[i] = false;
    }
    if (csv_ != nullptr) csv_->Close();
    PublishMonitor(false);
    if (mqtt_ != nullptr) mqtt_->Finish(kFinishGraceMs);
    s_.log.Say("monitor", "stopped");
    return status_;
  }

 private:
  const std::string &Name(int i) const { return s_.options.targets[i].name; }
  std::string Topic(int i, const char *leaf) const {
    return s_.options.topicPrefix + "/" + Name(i) + "/" + leaf;
  }

  void Handle(const Event &e) {
    char time[48];
    clock_.Format(e.unixMs, time, sizeof time);
    switch (e.kind) {
      case Event::kFrame:
        if (mqtt_ != nullptr)
          mqtt_->Publish(Topic(e.sensor, "frame"), FrameJson({}, time, e.seq, e.frame), false);
        if (csv_ != nullptr) {
          char row[160];
          int n = FormatRecordRow(row, sizeof row, time, e.elapsed, e.frame.measValue,
                                  e.frame.inputState, e.frame.triggerState);
          if (n > 0) csv_->Write(Name(e.sensor), clock_.Date(), row, static_cast<size_t>(n));
        }
        if (frames_ != nullptr) {
          std::string line = FrameJson(Name(e.sensor), time, e.seq, e.frame) + "\n";
          if (std::fwrite(line.data(), 1, line.size(), frames_) != line.size()) OutputClosed();
        }
        break;
      case Event::kOnline:
        online_[e.sensor] = true;
        s_.log.Say(Name(e.sensor), "online, firmware " + e.text);
        if (mqtt_ != nullptr)
          mqtt_->Publish(Topic(e.sensor, "state"), OnlineJson(e.text, time), true);
        break;
      case Event::kOffline:
        online_[e.sensor] = false;
        s_.log.Say(Name(e.sensor), "offline: " + e.text);
        if (mqtt_ != nullptr)
          mqtt_->Publish(Topic(e.sensor, "state"), OfflineJson(e.text, time), true);
        break;
      case Event::kParameters:
        if (mqtt_ != nullptr) mqtt_->Publish(Topic(e.sensor, "parameters"), e.text, true);
        break;
    }
  }

  // The monitor's own state, whenever it changed.
  void PublishMonitor(bool running) {
    if (mqtt_ == nullptr) return;
    int count = 0;
    for (bool on : online_) count += on ? 1 : 0;
    std::string json =
        MonitorJson(running, static_cast<int>(online_.size()), count, mqtt_->Dropped());
    if (json == lastMonitor_) return;
    lastMonitor_ = json;
    mqtt_->Publish(s_.options.topicPrefix + "/monitor/" + TopicSafeName(s_.options.broker.clientId),
                   json, true);
  }

  void OutputClosed() {
    if (frames_ == nullptr) return;
    frames_ = nullptr;
    status_ = 1;
    s_.outputClosed = true;
    s_.log.Say("monitor", "standard output closed: stopping");
  }

  Shared &s_;
  MqttPublisher *mqtt_;
  CsvDirectory *csv_;
  std::FILE *frames_;
  std::vector<bool> online_;
  RecordClock clock_;
  std::string lastMonitor_;
  int status_ = 0;
};

}  // namespace

int RunMonitor(const MonitorOptions &options, std::vector<std::unique_ptr<SensorLink>> links,
               MonitorLog &log, std::FILE *frames, const std::atomic<bool> &stop) {
  Shared s(options, stop, log);
  std::unique_ptr<MqttPublisher> mqtt;
  if (options.mqtt) {
    MqttSettings settings = options.broker;
    settings.willTopic = options.topicPrefix + "/monitor/" + TopicSafeName(settings.clientId);
    settings.willPayload = MonitorWillJson();
    mqtt = std::make_unique<MqttPublisher>(settings, log);
    mqtt->Start();
  }
  std::unique_ptr<CsvDirectory> csv;
  if (!options.csvDir.empty()) csv = std::make_unique<CsvDirectory>(options.csvDir, log);
  Output output(s, mqtt.get(), csv.get(), mqtt || csv ? nullptr : frames);
  log.Say("monitor", "watching " + std::to_string(links.size()) + " sensor(s)");

  int status = 0;
  std::thread outputThread([&] { status = output.Run(); });
  std::vector<std::thread> pollers;
  for (size_t i = 0; i < links.size(); ++i)
    pollers.emplace_back([&s, &links, i] { Poll(s, static_cast<int>(i), *links[i]); });
  for (std::thread &poller : pollers) poller.join();
  s.pollersDone = true;
  s.events.Wake();
  outputThread.join();
  return status;
}
