// Signals, terminal and limits of the command-line tool (POSIX).
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Read by every session's thread; a lock-free atomic is safe in a handler.
std::atomic<int> stopSignal{0};
std::atomic<int> stopCount{0};
// Written by the handler so that a wait in poll() wakes however late it began.
int wakePipe[2] = {-1, -1};

void NoteStop(int signalNumber) {
  if (stopSignal == 0) stopSignal = signalNumber;
  ++stopCount;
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

int StopRequestCount(void) { return stopCount; }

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

int StopWakeDescriptor(void) { return wakePipe[0]; }

void EndAsBrokenPipe(void) {
  std::fflush(nullptr);
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

bool StandardErrorIsTerminal(void) { return isatty(STDERR_FILENO) == 1; }

long RaiseOpenFileLimit(long wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) < wanted) {
    rlim_t raised = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY && raised > limit.rlim_max) raised = limit.rlim_max;
    limit.rlim_cur = raised;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long>(limit.rlim_cur);
}

long ProcessId(void) { return static_cast<long>(getpid()); }
