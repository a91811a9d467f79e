// The monitor's pollers and its output thread.
#include "monitor.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>

#include "broker_service.h"
#include "csv_directory.h"
#include "monitor_log.h"
#include "options.h"
#include "payloads.h"
#include "process.h"
#include "record_row.h"
#include "report.h"
#include "sensor.h"
#include "socket_link.h"
#include "thread_name.h"
#include "utility.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEventCapacity = 10000;
constexpr int kFinishGraceMs = 5000;  // to hand the last states to the broker
// Events coming this close after each other are busy traffic: the output thread
// lets them gather for kGather before it takes them, so it and the threads it
// hands on to wake a few thousand times a second, not once a frame.
constexpr auto kBusyGap = std::chrono::milliseconds(2);
constexpr auto kGather = std::chrono::microseconds(1000);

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
  // An event thread's frames of one round, in their order; *events is emptied.
  void PushAll(std::vector<Event> *events) {
    if (events->empty()) return;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      notFull_.wait(lock, [&] { return events_.size() < kEventCapacity; });
      for (Event &event : *events) events_.push_back(std::move(event));
      notEmpty_.notify_one();
    }
    events->clear();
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
  Event Make(Event::Kind kind, int sensor, std::string text = {}, long long seq = 0,
             const MeasurementFrame *frame = nullptr, long long unixMs = 0) const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Event event{kind, sensor,         unixMs != 0 ? unixMs : UnixMillisNow(), elapsed, seq,
                {},   std::move(text)};
    if (frame != nullptr) event.frame = *frame;
    return event;
  }
  void Push(Event::Kind kind, int sensor, std::string text = {}, long long seq = 0,
            const MeasurementFrame *frame = nullptr, long long unixMs = 0) {
    events.Push(Make(kind, sensor, std::move(text), seq, frame, unixMs));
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
    for (const std::function<void()> &wake : wakeOnStop) wake();
  }
  // The event threads, which wait on their descriptors rather than the lines.
  std::vector<std::function<void()>> wakeOnStop;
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

// ---- Sensors on plain sockets, many to an event thread ------------------------
//
// A thread a sensor costs a stack, a wake and a hand-over per frame; at plant
// counts the threads' switching is most of the work. So sensors on sockets are
// driven by a few event threads, each waiting in epoll(7) on its sensors'
// sockets, their timers and one wake descriptor. An event thread runs only the
// frame poll itself (request out, reply in as it arrives, no wait); whatever may
// wait (open, identification, the parameter set, others' jobs, a reply that went
// wrong and its retry) runs on a worker with the session lent to it, exactly as
// a sensor's own thread runs it, and the line comes back when it is done.

// A thousand sensors a thread: fewer threads wake less often and each wake finds
// more replies; one thread at 20 Hz is then about half busy.
enum { kSensorsPerEventThread = 1000, kMostEventThreads = 4, kMostWorkers = 64 };
constexpr auto kJobLinger = std::chrono::milliseconds(20);
constexpr auto kMostPhase = std::chrono::milliseconds(50);
constexpr size_t kFramesPerHandOver = 32;

// Threads for what may wait, started as work comes (up to most) and kept asleep.
class Workers {
 public:
  explicit Workers(size_t most) : most_(most) {}
  ~Workers() { Stop(); }
  void Run(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() < most_)
      threads_.emplace_back([this] { Work(); });
    else
      ready_.notify_one();
  }
  // After every task ran.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Work() {
    NameThisThread("kld7q-worker");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // its captures go outside the lock
      lock.lock();
    }
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class SocketPollers {
 public:
  SocketPollers(Shared &s, Workers &workers)
      : s_(s),
        workers_(workers),
        period_(s.options.rateHz > 0 ? std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(1.0 / s.options.rateHz))
                                     : Clock::duration::zero()),
        epoll_(epoll_create1(EPOLL_CLOEXEC)),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = kWakeEvent;
    if (epoll_ >= 0 && wake_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    // The run time's clock, on which the session's reply deadlines are.
    clockBase_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(Timer()));
  }
  ~SocketPollers() {
    if (epoll_ >= 0) close(epoll_);
    if (wake_ >= 0) close(wake_);
  }
  SocketPollers(const SocketPollers &) = delete;
  SocketPollers &operator=(const SocketPollers &) = delete;

  bool Ready() const { return epoll_ >= 0 && wake_ >= 0; }

  void Add(int index, SensorLink &link, LineQueue &queue) {
    lines_.push_back(std::make_unique<Line>(s_, *this, static_cast<unsigned>(lines_.size()), index,
                                            link, queue));
    queue.OnSubmit(&JobCame, lines_.back().get());
  }

  // Until every line has ended (the monitor stops).
  void Run() {
    for (auto &line : lines_) Decide(*line);
    std::vector<epoll_event> events(256);
    bool stopSeen = false;
    while (ended_ < lines_.size()) {
      FlushFrames();
      const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), Timeout());
      bool woken = false;
      for (int i = 0; i < n; ++i) {
        const unsigned id = events[static_cast<size_t>(i)].data.u32;
        if (id == kWakeEvent) {
          woken = true;  // the inbox below
          continue;
        }
        Line &line = *lines_[id];
        if (line.phase == Line::kAwaiting)
          Progress(line);
        else if (line.phase == Line::kConnecting)
          FinishOpen(line, false);
      }
      // A post finds the descriptor written and unread, or a TakeInbox under way
      // that takes it: with no wake reported the inbox holds nothing new.
      if (woken) TakeInbox();
      if (!stopSeen && s_.Stopping()) {
        stopSeen = true;
        // A stop request cuts the replies still awaited short, as it cuts a wait.
        for (auto &line : lines_)
          if (line->phase == Line::kAwaiting) {
            Progress(*line);
          } else if (line->phase == Line::kConnecting) {
            line->phase = Line::kIdle;  // the connect ends with the line
            Decide(*line);
          } else if (line->phase == Line::kIdle) {
            Decide(*line);
          }
      }
      RunTimers();
    }
    FlushFrames();
  }

  void Wake() {
    if (!wakePending_.exchange(true)) {
      const uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    }
  }

 private:
  static constexpr unsigned kWakeEvent = 0xFFFFFFFFu;

  struct Line {
    Line(Shared &s, SocketPollers &owner, unsigned local, int index, SensorLink &link,
         LineQueue &queue)
        : owner(owner),
          local(local),
          index(index),
          link(link),
          session(*link.SocketSession()),
          queue(queue),
          offline(s, index),
          context(s, index, link) {}
    SocketPollers &owner;
    const unsigned local;  // its place in the event thread's lines
    const int index;       // the monitor's sensor
    SensorLink &link;
    LinkSession &session;
    LineQueue &queue;
    OfflineState offline;
    PollerContext context;
    // Idle, awaiting and connecting belong to the event thread; lent, to one worker.
    enum Phase { kIdle, kAwaiting, kConnecting, kLent, kEnded } phase = kIdle;
    bool online = false;
    bool jobTurn = false;  // --rate max: one job may go before the next poll
    long long seq = 0;
    int retryMs = kRetryFirstMs;
    std::string offlineReason;
    Clock::time_point next{};  // the next poll (online) or the next try (offline)
    unsigned timerStamp = 0;   // only the newest timer of a line counts
    Clock::time_point timerAt = Clock::time_point::max();
    int fd = -1;  // the socket and conversation registered with epoll
    unsigned conversation = 0;
  };
  struct Alarm {
    Clock::time_point at;
    unsigned line;
    unsigned stamp;
    bool operator>(const Alarm &other) const { return at > other.at; }
  };

  static void JobCame(void *context) {
    Line &line = *static_cast<Line *>(context);
    line.owner.Post(line.local);
  }
  void Post(unsigned local) {
    {
      std::lock_guard<std::mutex> lock(inboxMutex_);
      inbox_.push_back(local);
    }
    Wake();
  }
  // A job came for a line, or a worker gave one back.
  void TakeInbox() {
    // The descriptor first, then the flag, then the inbox: a post whose write was
    // just read may have set the flag again, and the next poster must write.
    uint64_t count = 0;
    (void)!read(wake_, &count, sizeof count);
    wakePending_ = false;
    {
      std::lock_guard<std::mutex> lock(inboxMutex_);
      taken_.swap(inbox_);
    }
    for (unsigned item : taken_) {
      const bool returned = (item & kReturned) != 0;
      Line &line = *lines_[item & ~kReturned];
      if (returned) {
        line.phase = Line::kIdle;
        Decide(line);
      } else if (line.phase == Line::kIdle) {
        Decide(line);
      }
    }
    taken_.clear();
  }

  // What an idle line does next.
  void Decide(Line &line) {
    const Clock::time_point now = Clock::now();
    if (s_.Stopping()) {
      End(line);
      return;
    }
    if (!line.online) {
      if (now >= line.next) {
        StartOpen(line);
        return;
      }
      // Offline: every job waiting or arriving until the retry is refused at once.
      if (line.queue.JobWaiting()) line.queue.RefuseAll(line.offlineReason);
      SetTimer(line, line.next);
      return;
    }
    // A poll due goes before a job; with --rate max polls and jobs take turns.
    if (period_ > Clock::duration::zero() && now < line.next) {
      if (line.queue.JobWaiting()) {
        Lend(line, [this, &line] { ServeJobs(line); });
        return;
      }
      SetTimer(line, line.next);
      return;
    }
    if (period_ == Clock::duration::zero() && line.jobTurn) {
      line.jobTurn = false;
      if (line.queue.JobWaiting()) {
        Lend(line, [this, &line] { ServeJobs(line); });
        return;
      }
    }
    if (!SendMeasurementRequest(line.session)) {
      // A closed conversation to open again, a late reply to drop: the blocking way.
      Lend(line, [this, &line] { ReadFrameWaiting(line); });
      return;
    }
    line.phase = Line::kAwaiting;
    Register(line);
    SetTimer(line, OnClock(line.session.headerDeadline + 0.001), true);
  }

  // The reply so far; the frame once it is whole (or can be no more).
  void Progress(Line &line) {
    const ReplyProgress progress = LinkTakeArrived(line.session);
    if (progress.state == REPLY_WAITING) {
      const Clock::time_point until = OnClock(progress.until);
      if (until != line.timerAt) SetTimer(line, until, true);
      return;
    }
    if (progress.state == REPLY_MAY_WAIT) {
      Lend(line, [this, &line] {
        MeasurementFrame frame{};
        std::string reason;
        if (TakeMeasurementFrame(line.session, &frame, &reason))
          Delivered(line, frame, nullptr);
        else
          Retry(line, reason);
      });
      return;
    }
    MeasurementFrame frame{};
    std::string reason;
    if (TakeMeasurementFrame(line.session, &frame, &reason)) {
      Delivered(line, frame, &frames_);
      // A long round does not hold its first frames back until its end.
      if (frames_.size() >= kFramesPerHandOver) FlushFrames();
      line.phase = Line::kIdle;
      Decide(line);
      return;
    }
    // One lost reply is asked again at once; two in a row mean the sensor is gone.
    Lend(line, [this, &line, reason] { Retry(line, reason); });
  }

  // An offline line's try: the connect here, where a sensor host that never
  // answers holds no worker (a few hundred of them held all 64 for seconds a
  // round, the live sensors' opens and every job waiting behind), the rest on a
  // worker. A host name may wait on a resolver: that open goes to a worker whole.
  void StartOpen(Line &line) {
    double until = 0;
    std::string reason;
    switch (line.link.StartOpen(&until, &reason)) {
      case SensorLink::OpenStep::kBlocking:
        Lend(line, [this, &line] { BringOnline(line, false); });
        return;
      case SensorLink::OpenStep::kPending:
        line.phase = Line::kConnecting;
        WatchConnect(line);
        SetTimer(line, OnClock(until));
        return;
      case SensorLink::OpenStep::kOpened:
        Register(line);
        Lend(line, [this, &line] { BringOnline(line, true); });
        return;
      case SensorLink::OpenStep::kFailed:
        OpenFailed(line, reason);
        Decide(line);
        return;
    }
  }

  void FinishOpen(Line &line, bool timedOut) {
    line.phase = Line::kIdle;
    std::string reason;
    if (line.link.FinishOpen(timedOut, &reason)) {
      Register(line);
      Lend(line, [this, &line] { BringOnline(line, true); });
      return;
    }
    OpenFailed(line, reason);
    Decide(line);
  }

  // The connect under way, until Register takes the socket for its replies.
  void WatchConnect(Line &line) { Watch(line, LinkSocket(line.session), 0, EPOLLOUT | EPOLLET); }

  // ---- On a worker, the line lent to it ----

  // connected: StartOpen connected it already.
  void BringOnline(Line &line, bool connected) {
    std::string reason, firmware;
    ParameterSet set{};
    if ((connected || line.link.Open(&reason)) && line.link.Identify(&firmware, &reason) &&
        line.link.ReadParameters(&set, &reason)) {
      line.online = true;
      line.offline.Online();
      line.retryMs = kRetryFirstMs;
      s_.Push(Event::kOnline, line.index, firmware);
      s_.Push(Event::kParameters, line.index,
              ParametersJson(s_.options.targets[static_cast<size_t>(line.index)].name, set));
      line.next = Clock::now() + Phase(line);
      return;
    }
    OpenFailed(line, reason);
  }

  // Jobs until a poll is due (with --rate max, one). A client's next request
  // usually follows its reply at once: the worker waits a moment for it rather
  // than hand the line back and forth, as a line's own thread would.
  void ServeJobs(Line &line) {
    LineJob job;
    for (;;) {
      if (!line.queue.Take(&job)) {
        if (period_ == Clock::duration::zero()) return;
        const Clock::time_point until = std::min(line.next, Clock::now() + kJobLinger);
        if (!s_.WaitForJob(line.queue, until)) return;
        continue;
      }
      line.context.Serve(job);
      job = LineJob{};  // its captures go now, not with the next job
      if (period_ == Clock::duration::zero() || Clock::now() >= line.next) return;
    }
  }

  void ReadFrameWaiting(Line &line) {
    MeasurementFrame frame{};
    std::string reason;
    if (line.link.ReadFrame(&frame, &reason))
      Delivered(line, frame, nullptr);
    else
      Retry(line, reason);
  }

  void Retry(Line &line, const std::string &reason) {
    MeasurementFrame frame{};
    std::string retryReason;
    if (!s_.Stopping() && line.link.ReadFrame(&frame, &retryReason)) {
      Delivered(line, frame, nullptr);
      return;
    }
    if (s_.Stopping()) return;
    line.online = false;
    line.link.Close();
    // What made it go, then what the retry found where that differs.
    GoOffline(line, reason);
    if (!retryReason.empty()) GoOffline(line, retryReason);
    line.retryMs = kRetryFirstMs;
    line.next = Clock::now() + std::chrono::milliseconds(line.retryMs);
    line.retryMs *= 2;
    line.queue.RefuseAll(line.offlineReason);
  }

  void GoOffline(Line &line, const std::string &reason) {
    line.offline.Say(reason);
    line.offlineReason = kOfflineRefusal + reason;
  }

  // A try that failed; the next after the backoff.
  void OpenFailed(Line &line, const std::string &reason) {
    line.link.Close();
    if (s_.Stopping()) return;
    GoOffline(line, reason);
    line.next = Clock::now() + std::chrono::milliseconds(line.retryMs);
    line.retryMs = std::min(line.retryMs * 2, static_cast<int>(kRetryLastMs));
    line.queue.RefuseAll(line.offlineReason);
  }

  // ---- Either side ----

  // A frame read: into the event thread's round (batch) or straight to the output.
  void Delivered(Line &line, const MeasurementFrame &frame, std::vector<Event> *batch) {
    const long long unixMs = UnixMillisNow();
    Event event = s_.Make(Event::kFrame, line.index, {}, ++line.seq, &frame, unixMs);
    if (batch != nullptr)
      batch->push_back(std::move(event));
    else
      s_.events.Push(std::move(event));
    line.context.Polled(unixMs, line.seq, frame);
    if (period_ > Clock::duration::zero()) {
      line.next += period_;
      const Clock::time_point now = Clock::now();
      if (line.next < now - period_) line.next = now;  // fell behind: no burst to catch up
    } else {
      line.jobTurn = true;
    }
  }

  // Lines that come online together would poll together for ever: a burst of
  // requests, then one of replies, every period. Each starts a little apart.
  Clock::duration Phase(const Line &line) const {
    const Clock::duration spread = std::min<Clock::duration>(period_, kMostPhase);
    return spread * line.local / lines_.size();
  }

  // ---- The event thread's own ----

  void Lend(Line &line, std::function<void()> task) {
    FlushFrames();  // this round's frames go before what the worker sends
    line.phase = Line::kLent;
    line.timerAt = Clock::time_point::max();
    ++line.timerStamp;
    workers_.Run([this, &line, task = std::move(task)] {
      task();
      Post(line.local | kReturned);
    });
  }

  void End(Line &line) {
    line.queue.Close("the monitor stopped");
    line.link.Close();
    line.phase = Line::kEnded;
    ++ended_;
  }

  void Register(Line &line) {
    const int fd = LinkSocket(line.session);
    const unsigned conversation = LinkSocketConversation(line.session);
    if (fd < 0 || (fd == line.fd && conversation == line.conversation)) return;
    Watch(line, fd, conversation, EPOLLIN | EPOLLRDHUP | EPOLLET);
  }

  void Watch(Line &line, int fd, unsigned conversation, uint32_t events) {
    // A closed socket left epoll by itself; its number may be another's now.
    epoll_event event{};
    event.events = events;
    event.data.u32 = line.local;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
      epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    line.fd = fd;
    line.conversation = conversation;
  }

  // deadline: a reply's. Those are set in the order they fall due, nearly all
  // one time-out ahead, and nearly all outlived by their reply: a queue takes
  // them at no cost, where the heap would hold a time-out's worth of dead ones.
  void SetTimer(Line &line, Clock::time_point at, bool deadline = false) {
    line.timerAt = at;
    const Alarm alarm{at, line.local, ++line.timerStamp};
    if (deadline && (deadlines_.empty() || at >= deadlines_.back().at))
      deadlines_.push_back(alarm);
    else
      timers_.push(alarm);
  }

  bool Stale(const Alarm &alarm) const { return alarm.stamp != lines_[alarm.line]->timerStamp; }

  // The earliest timer that may still count, or null; dead ones on top go.
  const Alarm *NextTimer() {
    while (!timers_.empty() && Stale(timers_.top())) timers_.pop();
    while (!deadlines_.empty() && Stale(deadlines_.front())) deadlines_.pop_front();
    if (timers_.empty()) return deadlines_.empty() ? nullptr : &deadlines_.front();
    if (deadlines_.empty() || timers_.top().at <= deadlines_.front().at) return &timers_.top();
    return &deadlines_.front();
  }

  void RunTimers() {
    const Clock::time_point now = Clock::now();
    for (const Alarm *next; (next = NextTimer()) != nullptr && next->at <= now;) {
      const Alarm timer = *next;
      if (!deadlines_.empty() && next == &deadlines_.front())
        deadlines_.pop_front();
      else
        timers_.pop();
      Line &line = *lines_[timer.line];
      line.timerAt = Clock::time_point::max();
      if (line.phase == Line::kAwaiting)
        Progress(line);
      else if (line.phase == Line::kConnecting)
        FinishOpen(line, true);
      else if (line.phase == Line::kIdle)
        Decide(line);
    }
  }

  // Until the next timer that still counts; -1: none.
  int Timeout() {
    const Alarm *next = NextTimer();
    if (next == nullptr) return -1;
    const auto wait = next->at - Clock::now();
    if (wait <= Clock::duration::zero()) return 0;
    // Rounded up: waking a little early would only wait again.
    return static_cast<int>(
        std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 60000));
  }

  void FlushFrames() { s_.events.PushAll(&frames_); }

  Clock::time_point OnClock(double runTimeSeconds) const {
    return clockBase_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(runTimeSeconds));
  }

  static constexpr unsigned kReturned = 0x80000000u;

  Shared &s_;
  Workers &workers_;
  const Clock::duration period_;
  const int epoll_;
  const int wake_;
  Clock::time_point clockBase_;
  std::vector<std::unique_ptr<Line>> lines_;
  std::priority_queue<Alarm, std::vector<Alarm>, std::greater<Alarm>> timers_;
  std::deque<Alarm> deadlines_;
  std::vector<Event> frames_;  // this round's, pushed in one go
  std::mutex inboxMutex_;
  std::vector<unsigned> inbox_, taken_;
  std::atomic<bool> wakePending_{false};
  size_t ended_ = 0;
};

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
    bool busy = false;
    for (;;) {
      if (busy && !s_.Stopping()) std::this_thread::sleep_for(kGather);
      const Clock::time_point asked = Clock::now();
      const bool last = s_.pollersDone;  // read before taking: nothing comes after
      const auto untilTick =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count() +
          1;
      s_.events.TakeAll(&batch, s_.stopWatched
                                    ? static_cast<int>(std::clamp<long long>(untilTick, 1, 1000))
                                    : 200);
      busy = !batch.empty() && Clock::now() - asked < kBusyGap;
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
      NameThisThread("kld7q-stop");
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {endFd, POLLIN, 0}};
      while (poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if ((fds[0].revents & POLLIN) != 0) s.events.Wake();
    });
  }

  // Sensors on sockets go to the event threads, a few hundred each; the others
  // (serial lines, links of other kinds) each have a poller thread.
  std::vector<size_t> onSockets, onThreads;
  for (size_t i = 0; i < links.size(); ++i)
    (links[i]->SocketSession() != nullptr ? onSockets : onThreads).push_back(i);
  Workers workers(kMostWorkers);
  std::vector<std::unique_ptr<SocketPollers>> eventThreads;
  if (!onSockets.empty()) {
    const size_t count =
        std::clamp<size_t>((onSockets.size() + kSensorsPerEventThread - 1) / kSensorsPerEventThread,
                           1, kMostEventThreads);
    for (size_t t = 0; t < count; ++t) {
      eventThreads.push_back(std::make_unique<SocketPollers>(s, workers));
      SocketPollers *poller = eventThreads.back().get();
      s.wakeOnStop.push_back([poller] { poller->Wake(); });
    }
    // In blocks, so neighbours in the targets share a thread.
    for (size_t k = 0; k < onSockets.size(); ++k) {
      const size_t i = onSockets[k];
      SocketPollers &poller = *eventThreads[k * count / onSockets.size()];
      if (poller.Ready())
        poller.Add(static_cast<int>(i), *links[i], *lines[i]);
      else
        onThreads.push_back(i);  // no descriptors left for epoll: a thread of its own
    }
  }

  int status = 0;
  std::thread outputThread([&] {
    NameThisThread("kld7q-output");
    status = output.Run();
  });
  std::vector<std::thread> pollers;
  for (size_t t = 0; t < eventThreads.size(); ++t)
    pollers.emplace_back([p = eventThreads[t].get(), t] {
      NameThisThread("kld7q-event", static_cast<int>(t));
      p->Run();
    });
  for (size_t i : onThreads)
    pollers.emplace_back([&s, &links, &lines, i] {
      NameThisThread("kld7q-line");
      Poll(s, static_cast<int>(i), *links[i], *lines[i]);
    });
  for (std::thread &poller : pollers) poller.join();
  workers.Stop();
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
