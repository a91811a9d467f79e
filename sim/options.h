// Command line of kld7q-sim.
#pragma once

#include <cstdint>
#include <string>

#include "faults.h"

namespace sim {

struct Options {
  bool tcp = true;
  int tcpPort = 10001;  // 0 takes a free port
  bool pty = false;
  int baudIndex = 1;
  bool pace = false;
  bool checkBaud = false;
  int delayMs = 0;
  int lateMs = 2500;
  std::string firmware;  // empty: the default text
  size_t firmwareLength = 80;
  uint32_t seed = 1;
  int still = -1;  // 0..1023: every measured value reads this (-1: they move)
  Fault fault;
  bool verbose = false;
  int sensors = 1;  // independent sensors, each on its own TCP port
};

enum class ParseResult { kRun, kHelp, kError };

ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error);
void PrintHelp(const char *program);

// Integer parsing shared with the control lines: decimal or 0x hex, whole text.
bool ParseInt(const std::string &text, long low, long high, long &value);

}  // namespace sim
