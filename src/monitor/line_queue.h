// Requests for one watched sensor from others than its poller: the gateway's
// clients and the broker's requests. The line's poller serves them one at a time
// between its own polls, with the sensor's link (on its thread, or a worker's
// while the line is lent to it), so the line never carries two exchanges at
// once and every reply goes back to whoever asked and to no one else.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "paramset.h"

class SensorLink;

// What a job sees while it runs for the line's poller.
class LineContext {
 public:
  virtual ~LineContext() = default;
  // The sensor's link, online and open. Only for the job's own exchanges.
  virtual SensorLink &Link() = 0;
  // The monitor refuses writes and baud-rate changes from others (--read-only).
  virtual bool ReadOnly() const = 0;
  // A job wrote a set to memory (MEMORY_RAM, MEMORY_EEPROM): the monitor logs and
  // publishes an event naming the job's requester, the memory and every field
  // that changed (before and after as read from the sensor), and publishes the
  // retained parameters topic anew.
  virtual void Changed(int memory, const ParameterSet &before, const ParameterSet &after) = 0;
  // The last frame the poller read, as the frame topic carries it; "" before the first.
  virtual std::string LastFrameJson() { return {}; }
};

// Jobs refused while the sensor is offline have this, then why, as their reason.
extern const char kOfflineRefusal[];  // "the sensor is offline: "

struct LineJob {
  // Who asks: jobs of one requester run in their order; requesters take turns.
  unsigned long long requester = 0;
  std::string who;  // as logs and events name it ("127.0.0.1:40312 on port 17001")
  // Runs on the poller's thread while the sensor is online.
  std::function<void(LineContext &context)> run;
  // Called instead of run when the job is not served: the sensor is offline,
  // the monitor stops, or the job waited past its deadline. From the poller's
  // thread or the thread that stops the monitor.
  std::function<void(const std::string &reason)> refuse;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// One per line (per sensor): many threads submit, the poller takes.
class LineQueue {
 public:
  explicit LineQueue(size_t capacity = 1024);
  ~LineQueue();
  LineQueue(const LineQueue &) = delete;
  LineQueue &operator=(const LineQueue &) = delete;

  // From any thread. False when the queue is full or closed: the job is then
  // dropped without a call (its submitter answers for it).
  bool Submit(LineJob job);
  // A requester went away: its waiting jobs go without a call.
  void Forget(unsigned long long requester);

  // Called on the submitting thread after each job it queued, outside the
  // queue's lock: a poller that waits on other things than the queue (an event
  // thread's descriptors) hears of the job so. Set before jobs come.
  void OnSubmit(void (*wake)(void *context), void *context);
  // Whether a job waits, without waiting.
  bool JobWaiting() const;

  // The poller: waits until `until`, a job is waiting, Close or Interrupt; true
  // when a job waits.
  bool WaitForJob(std::chrono::steady_clock::time_point until);
  // The monitor is stopping: the poller's waits end now and from now on; jobs still
  // wait for Close to refuse them.
  void Interrupt();
  // The poller: the next job, requesters in turn (one job of each). False: none.
  // A job past its deadline is refused here ("not served within N s: the line is
  // busy", N the time it was given) and never runs.
  bool Take(LineJob *job);
  // Refuses every waiting job with reason (the sensor went offline: the poller
  // says kOfflineRefusal and why; it refuses what comes while offline so).
  void RefuseAll(const std::string &reason);
  // The monitor stops: refuses what waits and takes no more (the poller says
  // "the monitor stopped"). Refusals run outside the queue's lock: they may submit.
  void Close(const std::string &reason);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
