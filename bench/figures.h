// What the benchmark measures; each part fills its own figures.
#pragma once

#include <string>

#include "child.h"
#include "simulated_sensor.h"

struct LinkFigures {
  double toolRate = 0;          // measurement exchanges a second through DataExchange
  double bareRate = 0;          // the same with plain write/read of the 8 and 30 bytes
  double cpuPerExchangeUs = 0;  // CPU time of the tool's side per exchange
  double bareCpuPerExchangeUs = 0;
  double waitingCpuShare = 0;  // CPU share while each reply takes 20 ms
  int failures = 0;            // exchanges that did not return 1
  bool ok = false;
  std::string error;
};

struct StartupFigures {
  double medianSeconds = 0;  // start to the shown main window, idle in its event loop
  double worstSeconds = 0;
  long peakMemoryKb = 0;
  int runs = 0;
  bool ok = false;
  std::string error;
};

LinkFigures MeasureTcpLink(SimProcess &sim, double seconds);
LinkFigures MeasurePtyLink(SimProcess &sim, double seconds);
StartupFigures MeasureStartup(SimProcess &sim, int runs);
