// kld7q-fleet-bench: configures many simulated sensors at once with
// "kld7q send --verify" and sets the time against configuring one.
//   kld7q-fleet-bench [sensors, default 50] [runs, default 3]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "simulated_sensor.h"

namespace {

constexpr double kTargetRatio = 2.0;

// One kld7q run to its end; its wall time in seconds, or -1 when it failed.
double TimeCli(const std::vector<std::string> &args) {
  ChildOptions options;
  options.argv = {KLD7Q_CLI_PATH};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.quiet = true;
  Child cli;
  const double start = WallSeconds();
  if (!cli.Start(options) || !cli.WaitExit(120000)) return -1;
  const double seconds = WallSeconds() - start;
  const int status = cli.exitStatus();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

std::string Target(const SimProcess &sim) { return "127.0.0.1:" + std::to_string(sim.tcpPort()); }

}  // namespace

int main(int argc, char **argv) {
  const int sensors = argc > 1 ? std::atoi(argv[1]) : 50;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (sensors < 1 || runs < 1) {
    std::fprintf(stderr, "usage: kld7q-fleet-bench [sensors] [runs]\n");
    return 2;
  }
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < sensors; ++i) {
    sims.push_back(std::make_unique<SimProcess>());
    if (!sims.back()->ok()) {
      std::fprintf(stderr, "kld7q-fleet-bench: kld7q-sim %d did not start\n", i + 1);
      return 1;
    }
  }
  char folder[] = "/tmp/kld7q-fleet-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string set = std::string(folder) + "/set.ini";
  std::ofstream(set) << "[PARA]\nPower0 = 640\nPower1 = 650\nPower2 = 660\nTrigg-Thd0 = 60\n"
                        "Hold-Time = 200\nAverage = 8\n";

  std::vector<std::string> fleetArgs;
  for (const auto &sim : sims) fleetArgs.insert(fleetArgs.end(), {"--tcp", Target(*sim)});
  fleetArgs.insert(fleetArgs.end(), {"send", set, "--to", "eeprom", "--verify"});
  const std::vector<std::string> oneArgs = {
      "--tcp", Target(*sims.front()), "send", set, "--to", "eeprom", "--verify"};

  std::vector<double> one, all;
  TimeCli(oneArgs);  // warm the caches of the file system and the loader
  for (int run = 0; run < runs; ++run) {
    one.push_back(TimeCli(oneArgs));
    all.push_back(TimeCli(fleetArgs));
  }
  unlink(set.c_str());
  rmdir(folder);
  if (std::count(one.begin(), one.end(), -1.0) || std::count(all.begin(), all.end(), -1.0)) {
    std::fprintf(stderr, "kld7q-fleet-bench: a kld7q run failed\n");
    return 1;
  }
  const double single = Median(one), fleet = Median(all);
  const double ratio = fleet / single;
  std::printf("machine load while measuring: %.2f (1-minute average) on %ld CPUs\n\n",
              LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-52s %8.3f s\n", "kld7q send --verify, one sensor (median)", single);
  std::printf("%-44s %3d sensors %8.3f s\n", "kld7q send --verify, all at once (median) ", sensors,
              fleet);
  std::printf("%-52s %8.2f x   %s\n", "ratio (target <= 2 x)", ratio,
              ratio <= kTargetRatio ? "ok" : "MISSED");
  return 0;
}
