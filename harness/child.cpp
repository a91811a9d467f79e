/*
 * Forks children, talks to them in lines over a socket pair, reaps them, and reads CPU and memory
 * figures from /proc. Start and StartFunction both stop the child held before, fork, and keep the
 * pid and our end of the socket. Reap is the one place that calls waitpid: Running, WaitExit and
 * Stop go through it, and it sets pid_ to -1 once the child is gone. ReadLine keeps bytes past a
 * newline in pending_ for its next call.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

// Our environment with the given entries set or replaced, as execve wants it.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>> &changes) {
  std::vector<std::string> entries;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The "=" is part of the match, so a change to HOME drops "HOME=/x" but keeps "HOMEPAGE=y".
    for (const auto &change : changes)
      if (entry.rfind(change.first + "=", 0) == 0) replaced = true;
    if (!replaced) entries.push_back(entry);
  }
  for (const auto &change : changes) entries.push_back(change.first + "=" + change.second);
  return entries;
}

// The pointers lead into the given strings, which must outlive them and stay unchanged until
// execve. The null at the end is how execve finds the end of the list.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void Nap(int ms) {
  // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
  const timespec tick{ms / 1000, (ms % 1000) * 1000L * 1000L};
  nanosleep(&tick, nullptr);
}

}  // namespace

bool Child::Start(const ChildOptions &options) {
  Stop();
  if (options.argv.empty()) return false;
  // Everything the child needs is prepared here: after fork only exec-safe calls.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = Environment(options.environment);
  std::vector<char *> argv = Pointers(args);
  std::vector<char *> envp = Pointers(env);

  int pair[2] = {-1, -1};
  if (options.lineChannel && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return false;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Taken before the fork, so that the child can tell whether its parent is still the same
  // process.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, options.deathSignal);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // pid shows this and the child ends itself.
    if (getppid() != parent) _exit(127);
    const int in = options.lineChannel ? pair[1] : null;
    dup2(in, STDIN_FILENO);
    // Later dup2 calls win: outputFd and errorFd replace what lineChannel and quiet chose. The
    // copies on 0 to 2 do not inherit close-on-exec, so they survive execve.
    dup2(options.lineChannel ? pair[1] : (options.quiet ? null : STDOUT_FILENO), STDOUT_FILENO);
    if (options.quiet) dup2(null, STDERR_FILENO);
    if (options.outputFd >= 0) dup2(options.outputFd, STDOUT_FILENO);
    if (options.errorFd >= 0) dup2(options.errorFd, STDERR_FILENO);
    closefrom(3);  // nothing of ours stays open in the child
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. Start has already returned true by then or soon will, so
    // the caller sees this as a child that exits with 127.
    _exit(127);
  }
  if (null >= 0) close(null);
  // Our copy of the child's end must go, or reading would never see the end of the stream when the
  // child exits.
  if (options.lineChannel) close(pair[1]);
  if (pid < 0) {
    if (options.lineChannel) close(pair[0]);
    return false;
  }
  pid_ = pid;
  channel_ = options.lineChannel ? pair[0] : -1;
  status_ = 0;
  pending_.clear();
  return true;
}

bool Child::StartSpinner() {
  return StartFunction([](int) {
    // Pinned to one core, so that the core it keeps busy is the same throughout and
    // every other process can move to the others.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<int>(cores > 0 ? cores - 1 : 0), &one);
    sched_setaffinity(0, sizeof one, &one);
    // volatile keeps the compiler from dropping the loop.
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  });
}

bool Child::StartFunction(const std::function<void(int channel)> &body) {
  Stop();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close(pair[0]);
    body(pair[1]);
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // would otherwise write their contents twice.
    _exit(0);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return false;
  }
  pid_ = pid;
  channel_ = pair[0];
  status_ = 0;
  pending_.clear();
  return true;
}

// True means there is no child left to wait for. With WNOHANG waitpid returns 0 while the child
// runs, which gives false; with 0 it blocks. ECHILD counts as ended, with status 0. Clearing pid_
// keeps later calls from signalling or waiting for a pid the system may have reused.
bool Child::Reap(int options) {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, options);
  if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
    status_ = status;
    pid_ = -1;
    return true;
  }
  return false;
}

bool Child::Running() { return !Reap(WNOHANG); }

bool Child::SendLine(const std::string &line) {
  if (channel_ < 0) return false;
  const std::string text = line + "\n";
  size_t sent = 0;
  // send may take only part of the text, so the loop goes on from the first unsent byte.
  while (sent < text.size()) {
    const ssize_t n = send(channel_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A line already in pending_ is returned without touching the socket, even when the time is up. If
// one read brings "OK\nDONE", the call returns "OK" and keeps "DONE" until its newline arrives.
bool Child::ReadLine(std::string &line, int timeoutMs) {
  const double deadline = WallSeconds() + timeoutMs / 1000.0;
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (channel_ < 0) return false;
    const int left = static_cast<int>((deadline - WallSeconds()) * 1000);
    pollfd p{channel_, POLLIN, 0};
    // A negative time-out would make poll wait forever, so a passed deadline becomes 0, which
    // still picks up data that is already there.
    const int ready = poll(&p, 1, left > 0 ? left : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(channel_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool Child::Ask(const std::string &line, std::string &answer, int timeoutMs) {
  return SendLine(line) && ReadLine(answer, timeoutMs);
}

bool Child::WaitExit(int timeoutMs) {
  const double deadline = WallSeconds() + timeoutMs / 1000.0;
  // The child is checked before the clock, so a time-out of 0 still notices one that has ended.
  while (!Reap(WNOHANG)) {
    if (WallSeconds() >= deadline) return false;
    Nap(5);
  }
  return true;
}

void Child::Stop(int graceMs) {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitExit(graceMs)) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this blocking wait collects the child and leaves
      // no zombie.
      Reap(0);
    }
  }
  if (channel_ >= 0) close(channel_);
  channel_ = -1;
  pending_.clear();
}

bool WriteComPortMap(const std::string &path, int port, const std::string &device) {
  FILE *file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool written = std::fprintf(file, "COM%d = %s\n", port, device.c_str()) > 0;
  // Buffered text may reach the disk only at fclose, so its result counts too; fclose comes first
  // so that the file is closed either way.
  return std::fclose(file) == 0 && written;
}

// The monotonic clock does not jump when the system time is set, so deadlines hold; only
// differences between two calls mean anything.
double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

namespace {

// User and system clock ticks from a /proc stat file, or -1.
long long StatTicks(const std::string &path) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name in field 2 may itself hold spaces and parentheses, so counting starts after
  // the last ")". The text two characters on begins with field 3; user time is field 14 and system
  // time field 15.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// The key includes its colon. atol skips the blanks after it and stops before the unit: "VmRSS:
// 5120 kB" gives 5120.
long StatusKb(pid_t pid, const char *key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const size_t length = std::strlen(key);
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, length, key) == 0) return std::atol(line.c_str() + length);
  return -1;
}

}  // namespace

double ProcessCpuSeconds(pid_t pid) {
  const long long ticks = StatTicks("/proc/" + std::to_string(pid) + "/stat");
  return ticks < 0 ? -1 : static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
}

long long ThreadCpuNanos(pid_t pid, pid_t tid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  std::ifstream schedstat(task + "/schedstat");
  long long nanos = -1;
  // The first number in schedstat is the time spent on a CPU, in nanoseconds.
  if (schedstat >> nanos) return nanos;
  // Without scheduler statistics: clock ticks.
  const long long ticks = StatTicks(task + "/stat");
  // At 100 ticks a second, one tick counts as 10000000 ns.
  return ticks < 0 ? -1 : ticks * (1000000000LL / sysconf(_SC_CLK_TCK));
}

long ResidentMemoryKb(pid_t pid) { return StatusKb(pid, "VmRSS:"); }
long PeakMemoryKb(pid_t pid) { return StatusKb(pid, "VmHWM:"); }

double LoadAverage() {
  double load = -1;
  if (FILE *file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  return load;
}
