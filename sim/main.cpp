// kld7q-sim: a simulated KLD-7Q sensor for tests, benchmarks, demos and training.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "simulator.h"

namespace {

// Many sensors in one process keep a benchmark of many light: each serves its
// own port on its own thread; the first takes the control lines and the stop
// signals and, when it ends, wakes the others through a pipe.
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
    if (!sensors.back()->Start(i == options.sensors - 1)) return 1;
  }
  std::vector<std::thread> threads;
  for (size_t i = 1; i < sensors.size(); ++i)
    threads.emplace_back([&sensors, i] { sensors[i]->Run(); });
  const int status = sensors.front()->Run();
  char byte = 1;
  (void)!write(stopPipe[1], &byte, 1);
  for (std::thread &thread : threads) thread.join();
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
