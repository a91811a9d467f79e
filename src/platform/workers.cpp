// The worker pool: QThreads that take the next job from a shared counter, and a
// queue of ended jobs the calling thread reports from.
#include "workers.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

void EndThreadWaits(void);  // events.cpp: the thread's own deadline timer goes

void RunOnWorkerThreads(int count, int parallel, const std::function<void(int index)> &job,
                        const std::function<void(int index)> &finished) {
  if (count <= 0) return;
  std::atomic<int> next{0};
  std::mutex lock;
  std::condition_variable ended;
  std::deque<int> done;

  auto work = [&] {
    for (int index = next++; index < count; index = next++) {
      job(index);
      // Sockets and ports closed by the job are deleted later; later is now,
      // before this thread takes the next sensor.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      std::lock_guard<std::mutex> hold(lock);
      done.push_back(index);
      ended.notify_one();
    }
    EndThreadWaits();
  };
  std::vector<std::unique_ptr<QThread>> threads;
  const int size = std::clamp(parallel, 1, count);
  int started = 0;
  for (int i = 0; i < size; ++i) {
    threads.emplace_back(QThread::create(work));
    threads.back()->setStackSize(512 * 1024);  // plenty for a link; 1000 of them stay small
    threads.back()->start();
    if (threads.back()->isRunning() || threads.back()->isFinished()) ++started;
  }
  if (started == 0) work();  // no thread to be had: one after another, here
  for (int reported = 0; reported < count; ++reported) {
    int index;
    {
      std::unique_lock<std::mutex> hold(lock);
      ended.wait(hold, [&] { return !done.empty(); });
      index = done.front();
      done.pop_front();
    }
    finished(index);
  }
  for (auto &thread : threads) thread->wait();
}
