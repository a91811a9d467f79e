// The shown window's RUN on one link for a given time, for benchmarks that count
// its frames themselves (the gateway's, in bench/monitor/gateway_bench.py):
//   kld7q-bench SECONDS window-run tcp PORT | pty PATH BAUD_INDEX
// prints "RUNNING" once RUN streams, then streams SECONDS, presses STOP and
// closes the window; exit status 0 when all of it went as an operator's would.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "driven_tool.h"

int RunWindowRun(double seconds, const ToolSetup &setup) {
  char pattern[] = "/tmp/kld7q-window-run-XXXXXX";
  if (mkdtemp(pattern) == nullptr || !PrepareToolFolder(pattern, setup)) {
    std::fprintf(stderr, "kld7q-bench: cannot prepare the window's folder\n");
    return 1;
  }
  const std::string folder = pattern;
  auto fail = [&](const char *what) {
    std::fprintf(stderr, "kld7q-bench: window-run: %s\n", what);
    std::filesystem::remove_all(folder);
    return 1;
  };
  DrivenTool tool;
  if (!tool.Start(folder)) return fail("the window did not start");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!tool.Click("RUN")) return fail("RUN was not clicked");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("RUNNING\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (!tool.Click("STOP") || !tool.WaitDone("RUN", 10000)) return fail("RUN did not end on STOP");
  if (!tool.Close()) return fail("the window did not close");
  std::filesystem::remove_all(folder);
  return 0;
}
