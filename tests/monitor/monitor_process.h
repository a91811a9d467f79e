// kld7q monitor as a child process, as the operator runs it: its standard
// output and error in files of a test's folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include "broker.h"
#include "child.h"

// kld7q with its standard output and error in files (or its standard output on
// outputFd), the environment added.
class MonitorProcess {
 public:
  bool Start(const std::vector<std::string> &args, const std::string &dir,
             const std::vector<std::pair<std::string, std::string>> &environment = {},
             int outputFd = -1) {
    out_ = dir + "/monitor.out";
    err_ = dir + "/monitor.err";
    ChildOptions options;
    options.outputFd = outputFd;
    options.argv = {"/bin/sh", "-c",
                    outputFd >= 0 ? "exec \"$0\" \"$@\" 2>\"$KLD7Q_TEST_ERR\""
                                  : "exec \"$0\" \"$@\" >\"$KLD7Q_TEST_OUT\" 2>\"$KLD7Q_TEST_ERR\"",
                    KLD7Q_CLI_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = environment;
    options.environment.push_back({"KLD7Q_TEST_OUT", out_});
    options.environment.push_back({"KLD7Q_TEST_ERR", err_});
    return child_.Start(options);
  }
  pid_t pid() const { return child_.pid(); }
  // SIGTERM and the exit status.
  int Terminate() {
    kill(child_.pid(), SIGTERM);
    return Wait();
  }
  // The exit status as the shell gives it (128 + the signal that ended it).
  int Wait() {
    if (!child_.WaitExit(30000)) return -1;
    int status = child_.exitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void KillHard() {
    kill(child_.pid(), SIGKILL);
    child_.WaitExit(10000);
  }
  std::string Err() const { return ReadAll(err_); }
  std::string Out() const { return ReadAll(out_); }

 private:
  Child child_;
  std::string out_, err_;
};
