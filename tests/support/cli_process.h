// kld7q as a running process of its own: its standard output and error in
// files of a folder, the environment added, signals sent while it runs.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "temp_dir.h"

class CliProcess {
 public:
  ~CliProcess() { child_.Stop(); }
  bool Start(const std::vector<std::string> &args, const std::string &dir,
             const std::vector<std::pair<std::string, std::string>> &environment = {}) {
    out_ = dir + "/kld7q-" + std::to_string(++runs_) + ".out";
    err_ = dir + "/kld7q-" + std::to_string(runs_) + ".err";
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildOptions options;
    options.argv = {KLD7Q_CLI_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.directory = dir;
    options.environment = environment;
    options.outputFd = out;
    options.errorFd = err;
    const bool started = out >= 0 && err >= 0 && child_.Start(options);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return started;
  }
  void Signal(int signal) { kill(child_.pid(), signal); }
  // The exit status as the shell gives it (128 + the signal that ended it); -1
  // when it did not end within timeoutMs.
  int Wait(int timeoutMs = 60000) {
    if (!child_.WaitExit(timeoutMs)) return -1;
    const int status = child_.exitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Out() const { return ReadBytes(out_); }
  std::string Err() const { return ReadBytes(err_); }

 private:
  Child child_;
  std::string out_, err_;
  int runs_ = 0;
};
