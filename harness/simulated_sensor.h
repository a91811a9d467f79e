// The simulated sensor kld7q-sim as a child process: started on a free loopback TCP
// port and a pseudo-terminal, controlled through its standard input, stopped when
// the object goes away.
#pragma once

#include <string>
#include <vector>

#include "child.h"

class SimProcess {
 public:
  // Extra command-line options of kld7q-sim (fault injection, pacing, firmware text).
  explicit SimProcess(const std::vector<std::string> &extraArgs = {});
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  bool ok() const { return pid() > 0 && tcpPort_ > 0 && !ptyPath_.empty(); }
  int pid() const { return child_.pid(); }
  int tcpPort() const { return tcpPort_; }
  const std::string &ptyPath() const { return ptyPath_; }
  // Sends one control line (see kld7q-sim --help) and waits until the simulator
  // has acted on it; false, reported through the failure handler, when it refused.
  bool command(const std::string &line);
  // A control line whose answer carries a value ("count 8" -> "OK 1234"): the text
  // after "OK ", or false.
  bool query(const std::string &line, std::string &value);
  void stop();

  // Where refused or unanswered control lines are reported (a test framework's
  // failure, or standard error when none is set).
  static void SetFailureHandler(void (*handler)(const std::string &message));

 private:
  Child child_;
  int tcpPort_ = 0;
  std::string ptyPath_;
};
