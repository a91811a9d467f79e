// Starts kld7q-sim for a test: its standard input and output are one end of a
// socket pair, so a control line is answered before the test goes on, and a
// simulator that died cannot kill the test with SIGPIPE.
#include "sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rs232.h"

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kExitTimeoutMs = 3000;

// Reads one line from fd within timeoutMs; false on time-out or end of stream.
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

}  // namespace

SimProcess::SimProcess(const std::vector<std::string> &extraArgs) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;

  std::vector<std::string> args = {KLD7Q_SIM_PATH, "--tcp-port", "0", "--pty"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return;
  }
  if (pid == 0) {
    // The simulator goes when the test program goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(pair[1], STDIN_FILENO);
    dup2(pair[1], STDOUT_FILENO);
    closefrom(3);  // nothing of ours stays open in the child
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pair[1]);
  pid_ = pid;
  stdinFd_ = pair[0];

  std::string line;
  while (ReadLine(stdinFd_, line, kStartTimeoutMs) && line != "READY") {
    if (line.rfind("TCP 127.0.0.1:", 0) == 0) tcpPort_ = std::atoi(line.c_str() + 14);
    if (line.rfind("PTY ", 0) == 0) ptyPath_ = line.substr(4);
  }
  if (!ok()) stop();
}

SimProcess::~SimProcess() { stop(); }

void SimProcess::command(const std::string &line) {
  if (stdinFd_ < 0) return;
  const std::string text = line + "\n";
  if (send(stdinFd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "kld7q-sim is gone; cannot send \"" << line << "\"";
    return;
  }
  // The answer means the simulator has acted on the line.
  std::string answer;
  if (!ReadLine(stdinFd_, answer, kAnswerTimeoutMs))
    ADD_FAILURE() << "kld7q-sim did not answer \"" << line << "\"";
  else if (answer != "OK")
    ADD_FAILURE() << "kld7q-sim refused \"" << line << "\": " << answer;
}

void SimProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The socket reaches its end when the simulator has exited.
    std::string rest;
    if (stdinFd_ >= 0)
      while (ReadLine(stdinFd_, rest, kExitTimeoutMs)) {
      }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
  tcpPort_ = 0;
  ptyPath_.clear();
}

std::string MapComPortToPty(int port, const std::string &ptyPath) {
  // One map file per test program, rewritten for each mapping and removed at exit.
  static const std::string path = [] {
    std::string p = "/tmp/kld7q-portmap-" + std::to_string(getpid()) + ".txt";
    std::atexit([] {
      std::string q = "/tmp/kld7q-portmap-" + std::to_string(getpid()) + ".txt";
      unlink(q.c_str());
    });
    return p;
  }();
  if (FILE *file = std::fopen(path.c_str(), "w")) {
    std::fprintf(file, "COM%d = %s\n", port, ptyPath.c_str());
    std::fclose(file);
  }
  SetComPortMapFile(path.c_str());
  return path;
}
