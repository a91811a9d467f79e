/*
 * Starts and stops the benchmark's child processes and reads their CPU time and peak memory from
 * /proc. BenchSim forks kld7q-sim with one end of a socket pair as its stdin and stdout, so a
 * single descriptor carries the start-up lines, the commands and the answers. Its constructor
 * reads up to READY first; otherwise Command would take a start-up line for its answer. A process
 * from StartOffscreen is ended by its caller through StopProcess, which the BenchSim destructor
 * uses too.
 */
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

namespace {

// Reads byte by byte, so nothing after the newline is taken from the next call. The timeout
// applies to each byte, not to the whole line.
bool ReadLine(int fd, std::string &line, int timeoutMs) {
  line.clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

// The pointers lead into args, which must outlive the result unchanged; execv needs the closing
// null.
std::vector<char *> Argv(std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

BenchSim::BenchSim() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  std::vector<std::string> args = {KLD7Q_SIM_PATH, "--tcp-port", "0", "--pty"};
  std::vector<char *> argv = Argv(args);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. If it died before, getppid
    // already differs and the child leaves.
    if (getppid() != parent) _exit(127);
    dup2(pair[1], STDIN_FILENO);
    dup2(pair[1], STDOUT_FILENO);
    closefrom(3);  // nothing of ours stays open in the child
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's copy closed, a simulator that dies shows as end of file in ReadLine instead
  // of a wait for the timeout.
  close(pair[1]);
  control_ = pair[0];
  std::string line;
  while (pid_ > 0 && ReadLine(control_, line, 10000) && line != "READY") {
    // The prefix is 14 characters long, so + 14 lands on the port number.
    if (line.rfind("TCP 127.0.0.1:", 0) == 0) tcpPort_ = std::atoi(line.c_str() + 14);
    if (line.rfind("PTY ", 0) == 0) ptyPath_ = line.substr(4);
  }
}

BenchSim::~BenchSim() {
  if (pid_ > 0) StopProcess(pid_);
  if (control_ >= 0) close(control_);
}

bool BenchSim::Command(const std::string &line) {
  const std::string text = line + "\n";
  std::string answer;
  // MSG_NOSIGNAL turns a vanished simulator into a false result; a plain write could end the
  // benchmark with SIGPIPE.
  return send(control_, text.data(), text.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(text.size()) &&
         ReadLine(control_, answer, 5000) && answer == "OK";
}

pid_t StartOffscreen(const std::string &program, const std::string &directory) {
  std::vector<std::string> args = {program};
  std::vector<char *> argv = Argv(args);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    closefrom(3);  // nothing of ours stays open in the child
    if (chdir(directory.c_str()) != 0) _exit(127);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void StopProcess(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {  // up to 3 s for a clean exit
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    const timespec tick{0, 10 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
  // SIGKILL cannot be caught, so the blocking waitpid that follows ends and reaps the child.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

long long ThreadCpuNanos(pid_t pid, pid_t tid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                          "/schedstat");
  long long nanos = -1;
  if (schedstat >> nanos) return nanos;
  // Without scheduler statistics: clock ticks from stat.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ")", so fields are counted from the
  // last one; end + 2 is field 3.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  // At 100 ticks a second one tick is 10,000,000 ns, so 7 ticks give 70 ms.
  return (utime + stime) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

long PeakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A monotonic clock has no fixed date: only differences between two calls mean anything.
double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
