// What the benchmark measures; each part fills its own figures.
#pragma once

#include <string>
#include <vector>

#include "child.h"
#include "simulated_sensor.h"

// Measurement exchanges of one loop.
struct LoopRun {
  int count = 0;
  int failures = 0;
  double wall = 0;
  double cpu = 0;  // of this process
};
// The least any program can do per exchange: one write, blocking reads, until
// `seconds` have passed or the line fails. With `quietBaud` (> 0), a paced line
// waited on as the tool waits (asleep for most of the line time of the owed
// bytes, then reading them as they come): what that way of waiting costs on
// this machine without an event loop.
LoopRun BareLoop(int fd, double seconds, long quietBaud = 0);
// A blocking descriptor on the simulator's TCP port or terminal (raw, at the
// speed of the baud index), or -1.
int OpenBareTcp(int port);
int OpenBarePty(const std::string &path, int baudIndex);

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

struct StreamCase {
  const char *name;
  bool tcp;       // otherwise the simulator's terminal, replies paced at the baud rate
  int baudIndex;  // 1 = 19200, 4 = 115200
  bool busy;      // one core kept busy by a spinning process
};
constexpr int kStreamCaseCount = 6;
extern const StreamCase kStreamCases[kStreamCaseCount];

struct StreamFigures {
  double bareRate = 0;       // frames a second, bare blocking loop
  double runRate = 0;        // frames a second, the window's RUN loop (counted by the simulator)
  double cpuPerFrameUs = 0;  // the tool's CPU time (every thread) per frame
  double bareCpuPerFrameUs = 0;   // the bare loop's
  double quietRate = 0;           // frames a second, bare loop waiting as the tool does (terminal)
  double quietCpuPerFrameUs = 0;  // its CPU time per frame
  double cliRate = 0;             // frames a second, `kld7q stream` on the same line
  double cliCpuPerFrameUs = 0;    // its CPU time per frame
  std::vector<double> clickMs;    // posted click to its callback while streaming, sorted
  double dataMs = -1;             // DATA with three channels, click to the end of its callback
  double dataLineMs = -1;         // the time its replies need on the line (terminal only)
  double idleCpuShare = -1;       // the shown window, idle
  bool ok = false;
  std::string error;
};

StreamFigures MeasureStream(const StreamCase &c, double seconds, bool measureIdle);

// kld7q's check of a parameter file before a send, on files of growing length.
struct InputFileSize {
  long lines;
  long bytes;
  double seconds;  // the whole kld7q run, its start included
};
struct InputFigures {
  std::vector<InputFileSize> sizes;
  bool ok = false;
  std::string error;
};
InputFigures MeasureParameterFiles(void);
