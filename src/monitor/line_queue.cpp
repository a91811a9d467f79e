// The line's request queue: see line_queue.h.
#include "line_queue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

const char kOfflineRefusal[] = "the sensor is offline: ";

struct LineQueue::State {
  struct Waiting {
    LineJob job;
    Clock::time_point submitted;
  };
  size_t capacity;
  mutable std::mutex mutex;
  void (*wake)(void *) = nullptr;
  void *wakeContext = nullptr;
  std::condition_variable ready;
  std::map<unsigned long long, std::deque<Waiting>> jobs;  // per requester, in their order
  std::deque<unsigned long long> turns;  // requesters with waiting jobs, next first
  // Changed under the lock; read without it by JobWaiting, once a poll: a job
  // that comes just after the read wakes its line by OnSubmit anyway.
  std::atomic<size_t> waiting{0};
  bool closed = false;
  bool interrupted = false;

  // Under the lock: every waiting job, the queue left empty.
  std::vector<LineJob> TakeEverything() {
    std::vector<LineJob> taken;
    taken.reserve(waiting);
    for (unsigned long long requester : turns)
      for (Waiting &w : jobs[requester]) taken.push_back(std::move(w.job));
    jobs.clear();
    turns.clear();
    waiting = 0;
    return taken;
  }
};

namespace {

// Outside the lock: a refusal may submit, forget or answer a client.
void RefuseEach(std::vector<LineJob> &jobs, const std::string &reason) {
  for (LineJob &job : jobs)
    if (job.refuse) job.refuse(reason);
}

// The time the requester gave it, as a person writes it: "5", "0.5".
std::string BusyReason(Clock::duration allowed) {
  // In whole ms: the deadline and the submission are taken a moment apart.
  const double ms = std::round(std::chrono::duration<double, std::milli>(allowed).count());
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3g", std::max(0.0, ms / 1000.0));
  return std::string("not served within ") + seconds + " s: the line is busy";
}

}  // namespace

LineQueue::LineQueue(size_t capacity) : state_(std::make_unique<State>()) {
  state_->capacity = capacity;
}

LineQueue::~LineQueue() = default;

bool LineQueue::Submit(LineJob job) {
  State &s = *state_;
  void (*wake)(void *) = nullptr;
  void *context = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed || s.waiting >= s.capacity) return false;
    std::deque<State::Waiting> &mine = s.jobs[job.requester];
    if (mine.empty()) s.turns.push_back(job.requester);
    mine.push_back({std::move(job), Clock::now()});
    ++s.waiting;
    wake = s.wake;
    context = s.wakeContext;
  }
  s.ready.notify_one();
  if (wake != nullptr) wake(context);
  return true;
}

void LineQueue::OnSubmit(void (*wake)(void *context), void *context) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->wake = wake;
  state_->wakeContext = context;
}

bool LineQueue::JobWaiting() const { return state_->waiting.load(std::memory_order_acquire) > 0; }

void LineQueue::Forget(unsigned long long requester) {
  State &s = *state_;
  std::deque<State::Waiting> gone;  // destroyed outside the lock: the jobs' captures go with them
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.jobs.find(requester);
  if (it == s.jobs.end()) return;
  gone.swap(it->second);
  s.waiting -= gone.size();
  s.jobs.erase(it);
  std::erase(s.turns, requester);
}

bool LineQueue::WaitForJob(Clock::time_point until) {
  State &s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.ready.wait_until(lock, until, [&] { return s.waiting > 0 || s.closed || s.interrupted; });
  return s.waiting > 0;
}

void LineQueue::Interrupt() {
  State &s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.interrupted = true;
  }
  s.ready.notify_all();
}

bool LineQueue::Take(LineJob *job) {
  State &s = *state_;
  for (;;) {
    State::Waiting next;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.waiting == 0) return false;
      const unsigned long long requester = s.turns.front();
      s.turns.pop_front();
      auto it = s.jobs.find(requester);
      next = std::move(it->second.front());
      it->second.pop_front();
      --s.waiting;
      if (it->second.empty())
        s.jobs.erase(it);
      else
        s.turns.push_back(requester);  // its next job after the others' one
    }
    const Clock::time_point now = Clock::now();
    if (now <= next.job.deadline) {
      *job = std::move(next.job);
      return true;
    }
    if (next.job.refuse) next.job.refuse(BusyReason(next.job.deadline - next.submitted));
  }
}

void LineQueue::RefuseAll(const std::string &reason) {
  State &s = *state_;
  std::vector<LineJob> taken;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    taken = s.TakeEverything();
  }
  RefuseEach(taken, reason);
}

void LineQueue::Close(const std::string &reason) {
  State &s = *state_;
  std::vector<LineJob> taken;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.closed = true;
    taken = s.TakeEverything();
  }
  s.ready.notify_all();
  RefuseEach(taken, reason);
}
