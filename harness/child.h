// Child processes of the tests, benchmarks and soak: one launcher for all of them,
// and what /proc tells about a running process. Plain POSIX, no Qt, no test framework.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string directory;          // working directory; empty keeps ours
  std::vector<std::pair<std::string, std::string>> environment;  // set or replaced
  // Standard input and output are one end of a socket pair that SendLine and
  // ReadLine talk over; otherwise standard input is /dev/null.
  bool lineChannel = false;
  bool quiet = false;  // standard output and error go to /dev/null
  // Descriptors (ours) to give the child as its standard output and error;
  // -1 keeps the choice above.
  int outputFd = -1;
  int errorFd = -1;
  int deathSignal = SIGTERM;  // sent to the child when we go, however we end
};

class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  bool Start(const ChildOptions &options);
  // A child that spins on the last core until stopped: keeps one core busy.
  bool StartSpinner();
  // A child that runs body (a copy of this process, no exec) and ends; body talks to
  // us over the line channel, whose descriptor it is given. Keep body to plain
  // system calls: other threads of ours do not exist in the child.
  bool StartFunction(const std::function<void(int channel)> &body);

  pid_t pid() const { return pid_; }
  bool Running();
  // How the child ended (a waitpid status), once Running() returned false or Stop ran.
  int exitStatus() const { return status_; }

  // One line over the socket pair; a child that is gone is no SIGPIPE.
  bool SendLine(const std::string &line);
  // Reads one line (without its newline) within timeoutMs; false on time-out or end.
  bool ReadLine(std::string &line, int timeoutMs);
  // Sends a line and reads the answer.
  bool Ask(const std::string &line, std::string &answer, int timeoutMs);

  // Waits up to timeoutMs for the child to end by itself.
  bool WaitExit(int timeoutMs);
  // SIGTERM, up to graceMs for the child to end, then SIGKILL.
  void Stop(int graceMs = 3000);

 private:
  bool Reap(int options);

  pid_t pid_ = -1;
  int channel_ = -1;
  int status_ = 0;
  std::string pending_;  // bytes read past the last line
};

// Writes a port map file naming `device` for COM port `port`; false when it cannot.
bool WriteComPortMap(const std::string &path, int port, const std::string &device);

double WallSeconds();
// This process's CPU time, user plus system, in seconds.
double OwnCpuSeconds();
// CPU time of a whole process (every thread), in seconds, or -1.
double ProcessCpuSeconds(pid_t pid);
// Nanoseconds one thread has run on a CPU so far, or -1.
long long ThreadCpuNanos(pid_t pid, pid_t tid);
// Resident memory now (VmRSS) and at its peak (VmHWM), in kB, or -1.
long ResidentMemoryKb(pid_t pid);
long PeakMemoryKb(pid_t pid);
// The 1-minute load average, or -1.
double LoadAverage();
