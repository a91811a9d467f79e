// Signals and child processes of the command-line tool (POSIX).
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

volatile sig_atomic_t interruptRequested = 0;

void NoteInterrupt(int) { interruptRequested = 1; }

void SetHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns and sees the flag
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void CatchInterrupt(void) {
  SetHandler(SIGINT, NoteInterrupt);
  SetHandler(SIGTERM, NoteInterrupt);
}

int InterruptRequested(void) { return interruptRequested ? 1 : 0; }

std::vector<ChildOutcome> RunInChildProcesses(int count, int (*job)(int index, void *context),
                                              void *context) {
  std::vector<ChildOutcome> outcomes(count > 0 ? count : 0);
  std::vector<pid_t> pids(outcomes.size(), -1);
  std::vector<int> pipes(outcomes.size(), -1);
  // The children take Ctrl-C; the parent waits for their results.
  SetHandler(SIGINT, SIG_IGN);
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
      SetHandler(SIGINT, SIG_DFL);
      int status = job(static_cast<int>(i), context);
      std::fflush(nullptr);
      _exit(status & 0xFF);
    }
    close(fds[1]);
    pids[i] = pid;
    pipes[i] = fds[0];
  }

  // Collect every child's output until each pipe closes.
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<size_t> owner;
    for (size_t i = 0; i < pipes.size(); ++i) {
      if (pipes[i] < 0) continue;
      waiting.push_back({pipes[i], POLLIN, 0});
      owner.push_back(i);
    }
    if (waiting.empty()) break;
    if (poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < waiting.size(); ++k) {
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
  SetHandler(SIGINT, SIG_DFL);
  return outcomes;
}
