// kld7q-sim: a simulated KLD-7Q sensor for tests, benchmarks, demos and training.
#include <sys/epoll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "options.h"
#include "simulator.h"

namespace {

// Followers per serving thread. A thread per sensor made every request wake a
// sleeping thread, a cost the kernel books to the sender, which a sensor on a
// network never puts on the tool.
constexpr size_t kFollowersPerThread = 500;
constexpr size_t kMostServingThreads = 4;

// Serves the followers attached to epollFd until the stop pipe (in the set,
// tagged 0) becomes readable; replies due later (delays, late faults, stale
// half requests) come from a heap of deadlines.
int ServeFollowers(int epollFd) {
  using Due = std::pair<double, sim::Simulator *>;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
  std::vector<sim::Simulator *> touched;
  epoll_event events[256];
  int status = 0;
  for (;;) {
    timespec timeout{};
    timespec *wait = nullptr;
    if (!due.empty()) {
      const double seconds = std::max(0.0, due.top().first - sim::Now());
      timeout.tv_sec = static_cast<time_t>(seconds);
      timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
      wait = &timeout;
    }
    int ready = epoll_pwait2(epollFd, events, 256, wait, nullptr);
    if (ready < 0 && errno == ENOSYS) {  // before Linux 5.11: whole milliseconds, rounded up
      const long ms =
          wait ? static_cast<long>(timeout.tv_sec * 1000 + (timeout.tv_nsec + 999999) / 1000000)
               : -1;
      ready = epoll_wait(epollFd, events, 256, static_cast<int>(std::min(ms, 1000L * 3600)));
    }
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "kld7q-sim: epoll_wait: %s\n", std::strerror(errno));
      status = 1;
      break;
    }
    bool stopping = false;
    touched.clear();
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u64 == 0) {
        stopping = true;
        break;
      }
      sim::Simulator *follower = sim::Simulator::FromTag(events[i].data.u64);
      follower->OnReady(events[i].data.u64, events[i].events);
      touched.push_back(follower);
    }
    if (stopping) break;
    for (sim::Simulator *follower : touched) {
      const double next = follower->Service();
      if (next >= 0) due.emplace(next, follower);
    }
    const double now = sim::Now();
    while (!due.empty() && due.top().first <= now) {
      sim::Simulator *follower = due.top().second;
      due.pop();
      const double next = follower->Service();
      if (next > now) due.emplace(next, follower);
    }
  }
  close(epollFd);
  return status;
}

// Many sensors in one process keep a benchmark of many light: each has its own
// port; the first serves on its own loop and takes the control lines and the
// stop signals, the rest share a few threads and end when it wakes them through
// a pipe.
int RunMany(const sim::Options &options) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;  // two descriptors per sensor, a thousand sensors
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  int stopPipe[2];
  if (pipe(stopPipe) != 0) return 1;
  std::vector<std::unique_ptr<sim::Simulator>> sensors;
  for (int i = 0; i < options.sensors; ++i) {
    sim::Options own = options;
    if (options.tcpPort > 0) own.tcpPort = options.tcpPort + i;
    own.seed = options.seed + static_cast<uint32_t>(i);
    sensors.push_back(std::make_unique<sim::Simulator>(own));
    if (i > 0) sensors.back()->Follow(stopPipe[0]);
    if (!sensors.back()->Start(false)) return 1;
  }
  const size_t followers = sensors.size() - 1;
  const size_t serving = std::clamp<size_t>(
      (followers + kFollowersPerThread - 1) / kFollowersPerThread, 1, kMostServingThreads);
  // Every set is made before READY: a sensor announced always answers.
  std::vector<int> sets(serving, -1);
  for (size_t t = 0; t < serving; ++t) {
    sets[t] = epoll_create1(EPOLL_CLOEXEC);
    if (sets[t] < 0) {
      std::fprintf(stderr, "kld7q-sim: epoll_create1: %s\n", std::strerror(errno));
      return 1;
    }
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = 0;
    epoll_ctl(sets[t], EPOLL_CTL_ADD, stopPipe[0], &stop);
  }
  for (size_t i = 0; i < followers; ++i) sensors[i + 1]->Attach(sets[i % serving]);
  std::printf("READY\n");
  std::fflush(stdout);
  std::vector<int> statuses(serving, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < serving; ++t)
    threads.emplace_back([&sets, &statuses, t] { statuses[t] = ServeFollowers(sets[t]); });
  int status = sensors.front()->Run();
  char byte = 1;
  (void)!write(stopPipe[1], &byte, 1);
  for (std::thread &thread : threads) thread.join();
  for (int each : statuses) status = status != 0 ? status : each;
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  sim::Options options;
  std::string error;
  switch (sim::ParseOptions(argc, argv, options, error)) {
    case sim::ParseResult::kHelp:
      sim::PrintHelp(argv[0]);
      return 0;
    case sim::ParseResult::kError:
      std::fprintf(stderr, "kld7q-sim: %s\n", error.c_str());
      return 2;
    case sim::ParseResult::kRun:
      break;
  }
  if (options.sensors > 1) return RunMany(options);
  sim::Simulator simulator(options);
  if (!simulator.Start()) return 1;
  return simulator.Run();
}
