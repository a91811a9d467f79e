// The simulated sensor kld7q-sim as a child process of a test: started on a free
// loopback TCP port and a pseudo-terminal, stopped when the object goes away.
#pragma once

#include <string>
#include <vector>

class SimProcess {
 public:
  // Extra command-line options of kld7q-sim (fault injection, pacing, firmware text).
  explicit SimProcess(const std::vector<std::string> &extraArgs = {});
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  bool ok() const { return pid_ > 0 && tcpPort_ > 0 && !ptyPath_.empty(); }
  int tcpPort() const { return tcpPort_; }
  const std::string &ptyPath() const { return ptyPath_; }
  // Sends one control line to the simulator's standard input (see kld7q-sim --help).
  void command(const std::string &line);
  void stop();

 private:
  int pid_ = -1;
  int stdinFd_ = -1;
  int tcpPort_ = 0;
  std::string ptyPath_;
};

// Writes a port map that names ptyPath for COM port `port` and makes the serial
// layer use it. Returns the map file's path.
std::string MapComPortToPty(int port, const std::string &ptyPath);
