// kld7q-fleet-bench: "kld7q get --from ram" on 1, 10, 50, 200 and 1000 simulated
// sensors in one run, against one sensor's time, and kld7q's peak memory.
// One kld7q-sim process serves every sensor (--sensors), each on its own port.
// Above kld7q's default of 64 sensors at once, each size also runs all at once
// (--parallel N).
//   kld7q-fleet-bench [runs, default 3] [extra kld7q options]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"

namespace {

// The first entry must stay 1: main divides by seconds[0] as the single-sensor time and uses
// argsFor(0) for the warm-up run. No entry may exceed kMostSensors, the number of targets
// collected.
const int kSizes[] = {1, 10, 50, 200, 1000};
constexpr int kMostSensors = 1000;
constexpr int kDefaultParallel = 64;  // kld7q's own default
constexpr int kMemorySensors = 200;
constexpr long kMemoryTargetKb = 150 * 1024;
// Wanted: n sensors in at most this many times one sensor's time (0: none set).
double TargetRatio(int sensors) {
  switch (sensors) {
    case 50:
      return 1.3;
    case 200:
      return 2.0;
    case 1000:
      return 6.0;
    default:
      return 0;
  }
}

struct Run {
  double seconds = -1;  // -1: kld7q failed
  long peakKb = -1;     // kld7q's own peak resident memory
};

// One kld7q run to its end, its memory sampled while it runs.
Run TimeCli(const std::vector<std::string> &args) {
  ChildOptions options;
  options.argv = {KLD7Q_CLI_PATH};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.quiet = true;
  Child cli;
  Run run;
  const double start = WallSeconds();
  if (!cli.Start(options)) return run;
  const double limit = start + 300;
  bool ended = false;
  while (!ended && WallSeconds() < limit) {
    // Sampled before each wait, because a process that has ended no longer shows its memory;
    // std::max keeps the highest reading when a later one is lower or -1.
    run.peakKb = std::max(run.peakKb, PeakMemoryKb(cli.pid()));
    ended = cli.WaitExit(5);
  }
  // Still running after 300 seconds counts as failed: seconds stays -1, while the memory sampled
  // so far is kept.
  if (!ended) return run;
  const int status = cli.exitStatus();
  // Only a normal exit with status 0 gets a time; a signal or another status leaves -1, which main
  // tests as seconds < 0.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.seconds = WallSeconds() - start;
  return run;
}

// Sorts a copy, so the caller's order stays. An even count gives the upper of the two middle
// values: {1, 2, 3, 4} gives index 2, the 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (runs < 1) {
    std::fprintf(stderr, "usage: kld7q-fleet-bench [runs] [kld7q options]\n");
    return 2;
  }
  // Without arguments min(argc, 2) is 1 and the range is empty; with argc 4 it holds argv[2] and
  // argv[3].
  const std::vector<std::string> extra(argv + std::min(argc, 2), argv + argc);

  ChildOptions simOptions;
  simOptions.argv = {KLD7Q_SIM_PATH, "--tcp-port", "0", "--sensors", std::to_string(kMostSensors)};
  simOptions.lineChannel = true;
  Child sim;
  std::vector<std::string> targets;
  std::string line;
  if (sim.Start(simOptions))
    while (sim.ReadLine(line, 30000) && line != "READY")
      if (line.rfind("TCP ", 0) == 0) targets.push_back(line.substr(4));
  // The count matters as much as READY: the loop that writes the target files indexes targets up
  // to kMostSensors - 1.
  if (line != "READY" || targets.size() != static_cast<size_t>(kMostSensors)) {
    std::fprintf(stderr, "kld7q-fleet-bench: kld7q-sim did not serve %d sensors\n", kMostSensors);
    return 1;
  }

  // mkdtemp overwrites the XXXXXX in place, so this has to be a writable array.
  char folder[] = "/tmp/kld7q-fleet-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  std::vector<std::string> files;
  // files keeps the order of kSizes, so argsFor can use one index for both. Each stream closes at
  // the end of its turn, which puts the list on disk before kld7q reads it.
  for (int n : kSizes) {
    files.push_back(std::string(folder) + "/targets-" + std::to_string(n) + ".txt");
    std::ofstream out(files.back());
    for (int i = 0; i < n; ++i) out << targets[i] << "\n";
  }
  auto argsFor = [&](size_t size, bool allAtOnce = false) {
    std::vector<std::string> args = {"--targets", files[size], "get", "--from", "ram"};
    if (kSizes[size] == 1) args = {"--tcp", targets.front(), "get", "--from", "ram"};
    // Index 3 with allAtOnce adds "--parallel 200". The user's extra options follow, last on the
    // command line.
    if (allAtOnce) args.insert(args.end(), {"--parallel", std::to_string(kSizes[size])});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  auto alsoAllAtOnce = [&](size_t size) { return kSizes[size] > kDefaultParallel; };

  std::vector<std::vector<double>> seconds(std::size(kSizes)), allSeconds(std::size(kSizes));
  long peakKb = -1;
  TimeCli(argsFor(0));  // warm the caches of the file system and the loader
  bool failed = false;
  for (int run = 0; run < runs; ++run) {
    // Each round runs every size once, so a slow change in machine load spreads over the sizes
    // instead of falling on one.
    for (size_t size = 0; size < std::size(kSizes); ++size) {
      Run r = TimeCli(argsFor(size));
      // The -1 of a failed run is still stored, but main returns before any median is printed from
      // it.
      failed |= r.seconds < 0;
      seconds[size].push_back(r.seconds);
      if (kSizes[size] == kMemorySensors) peakKb = std::max(peakKb, r.peakKb);
      if (!alsoAllAtOnce(size)) continue;
      r = TimeCli(argsFor(size, true));
      failed |= r.seconds < 0;
      allSeconds[size].push_back(r.seconds);
      if (kSizes[size] == kMemorySensors) peakKb = std::max(peakKb, r.peakKb);
    }
  }
  // Read before Stop, while the simulator still has memory to report.
  const long simKb = PeakMemoryKb(sim.pid());
  sim.Stop();
  // The files go first, since rmdir removes only an empty directory.
  for (const std::string &file : files) unlink(file.c_str());
  rmdir(folder);
  if (failed) {
    std::fprintf(stderr, "kld7q-fleet-bench: a kld7q run failed\n");
    return 1;
  }

  std::printf("machine load while measuring: %.2f (1-minute average) on %ld CPUs\n\n",
              LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
  const double single = Median(seconds[0]);
  std::printf("kld7q get --from ram, median of %d runs\n", runs);
  auto print = [&](int sensors, const char *how, const std::vector<double> &times) {
    const double median = Median(times);
    const double ratio = median / single;
    const double target = TargetRatio(sensors);
    std::printf("  %4d sensors %-15s %8.3f s %7.2f x", sensors, how, median, ratio);
    if (target > 0)
      std::printf("   (target <= %.1f x) %s", target, ratio <= target ? "ok" : "MISSED");
    std::printf("\n");
  };
  for (size_t size = 0; size < std::size(kSizes); ++size) {
    print(kSizes[size], alsoAllAtOnce(size) ? "64 at once" : "", seconds[size]);
    if (alsoAllAtOnce(size)) print(kSizes[size], "all at once", allSeconds[size]);
  }
  std::printf("\npeak memory at %d sensors: kld7q %ld kB", kMemorySensors, peakKb);
  std::printf("; the simulator serving all %d: %ld kB\n", kMostSensors, simKb);
  std::printf("kld7q (the one process of a fleet) against the target of %ld kB: %s\n",
              kMemoryTargetKb, peakKb <= kMemoryTargetKb ? "ok" : "MISSED");
  return 0;
}
