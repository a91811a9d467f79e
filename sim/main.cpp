// kld7q-sim: a simulated KLD-7Q sensor for tests, benchmarks, demos and training.
#include <cstdio>
#include <string>

#include "options.h"
#include "simulator.h"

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
  sim::Simulator simulator(options);
  if (!simulator.Start()) return 1;
  return simulator.Run();
}
