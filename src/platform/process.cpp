// Signals and child processes of the command-line tool (POSIX).
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t stopSignal = 0;
// Written by the handler so that a wait in poll() wakes however late it began.
int wakePipe[2] = {-1, -1};

void NoteStop(int signalNumber) {
  if (stopSignal == 0) stopSignal = signalNumber;
  if (wakePipe[1] >= 0) {
    const int saved = errno;
    char byte = 1;
    (void)!write(wakePipe[1], &byte, 1);  // full pipe: a wake is pending anyway
    errno = saved;
  }
}

void SetHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns and sees the request
  sigaction(signalNumber, &action, nullptr);
}

void CloseWakePipe() {
  for (int &fd : wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

void InstallStopSignals(void) {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = -1;
  SetHandler(SIGINT, NoteStop);
  SetHandler(SIGTERM, NoteStop);
  // A write to a closed pipe fails with EPIPE instead, so the program ends at a
  // step of its own choosing (EndAsBrokenPipe) and never half way through one.
  signal(SIGPIPE, SIG_IGN);
}

int StopRequested(void) { return stopSignal; }

const char *StopSignalName(void) {
  switch (stopSignal) {
    case 0:
      return "";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

int StopExitStatus(void) { return stopSignal == 0 ? 0 : 128 + stopSignal; }

void SleepUnlessStopped(double seconds) {
  if (stopSignal != 0 || !(seconds > 0)) return;
  const int ms = static_cast<int>(std::ceil(std::fmin(seconds, 86400.0) * 1000.0));
  pollfd wake{wakePipe[0], POLLIN, 0};
  // Without the pipe the signal still cuts the sleep short (EINTR).
  poll(wakePipe[0] >= 0 ? &wake : nullptr, wakePipe[0] >= 0 ? 1 : 0, ms);
}

void EndAsBrokenPipe(void) {
  std::fflush(nullptr);
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

std::vector<ChildOutcome> RunInChildProcesses(int count, int (*job)(int index, void *context),
                                              void *context) {
  std::vector<ChildOutcome> outcomes(count > 0 ? count : 0);
  std::vector<pid_t> pids(outcomes.size(), -1);
  std::vector<int> pipes(outcomes.size(), -1);
  std::fflush(nullptr);  // nothing buffered may be written twice

  for (size_t i = 0; i < outcomes.size(); ++i) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) continue;
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      continue;
    }
    if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[1]);
      // A request that reached the parent before the fork is passed on below.
      CloseWakePipe();
      stopSignal = 0;
      SetHandler(SIGINT, SIG_DFL);
      SetHandler(SIGTERM, SIG_DFL);
      int status = job(static_cast<int>(i), context);
      std::fflush(nullptr);
      _exit(status & 0xFF);
    }
    close(fds[1]);
    pids[i] = pid;
    pipes[i] = fds[0];
  }

  // Collect every child's output until each pipe closes; a stop request (Ctrl-C
  // on the terminal reaches the children too, a signal to us alone does not)
  // goes to every child once.
  bool stopPassedOn = false;
  for (;;) {
    if (stopSignal != 0 && !stopPassedOn) {
      stopPassedOn = true;
      for (pid_t pid : pids)
        if (pid > 0) kill(pid, stopSignal);
    }
    std::vector<pollfd> waiting;
    std::vector<size_t> owner;
    for (size_t i = 0; i < pipes.size(); ++i) {
      if (pipes[i] < 0) continue;
      waiting.push_back({pipes[i], POLLIN, 0});
      owner.push_back(i);
    }
    if (waiting.empty()) break;
    if (wakePipe[0] >= 0) waiting.push_back({wakePipe[0], POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < owner.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      size_t i = owner[k];
      char buffer[4096];
      ssize_t n = read(pipes[i], buffer, sizeof buffer);
      if (n > 0) {
        outcomes[i].output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(pipes[i]);
        pipes[i] = -1;
      }
    }
    if (wakePipe[0] >= 0 && waiting.back().fd == wakePipe[0] && waiting.back().revents != 0) {
      char drain[64];
      while (read(wakePipe[0], drain, sizeof drain) > 0) {
      }
    }
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    if (pids[i] < 0) continue;
    int status = 0;
    while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
      outcomes[i].exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      outcomes[i].exitStatus = 128 + WTERMSIG(status);
  }
  return outcomes;
}
