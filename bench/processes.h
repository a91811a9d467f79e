// Child processes of the benchmark: the simulated sensor (with its control
// channel) and the tool itself, plus what /proc tells about a process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class BenchSim {
 public:
  BenchSim();  // kld7q-sim on a free loopback port and a pseudo-terminal
  ~BenchSim();
  BenchSim(const BenchSim &) = delete;
  BenchSim &operator=(const BenchSim &) = delete;

  bool ok() const { return pid_ > 0 && tcpPort_ > 0 && !ptyPath_.empty(); }
  int tcpPort() const { return tcpPort_; }
  const std::string &ptyPath() const { return ptyPath_; }
  // One control line ("delay 20"); true when the simulator took it.
  bool Command(const std::string &line);

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int tcpPort_ = 0;
  std::string ptyPath_;
};

// Starts `program` in `directory` with QT_QPA_PLATFORM=offscreen, output discarded.
pid_t StartOffscreen(const std::string &program, const std::string &directory);
void StopProcess(pid_t pid);

// Nanoseconds the thread has run on a CPU so far, or -1.
long long ThreadCpuNanos(pid_t pid, pid_t tid);
// Peak resident memory (VmHWM) in kB, or -1.
long PeakMemoryKb(pid_t pid);
// This process's CPU time, user plus system, in seconds.
double OwnCpuSeconds();
double WallSeconds();
