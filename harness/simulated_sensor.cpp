// Starts kld7q-sim: its standard input and output are one end of a socket pair, so a
// control line is answered before the caller goes on, and a simulator that died
// cannot kill the caller with SIGPIPE.
#include "simulated_sensor.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kAnswerTimeoutMs = 5000;

void ReportToStderr(const std::string &message) { std::fprintf(stderr, "%s\n", message.c_str()); }
void (*failureHandler)(const std::string &) = ReportToStderr;

}  // namespace

void SimProcess::SetFailureHandler(void (*handler)(const std::string &message)) {
  failureHandler = handler ? handler : ReportToStderr;
}

SimProcess::SimProcess(const std::vector<std::string> &extraArgs) {
  ChildOptions options;
  options.argv = {KLD7Q_SIM_PATH, "--tcp-port", "0", "--pty"};
  options.argv.insert(options.argv.end(), extraArgs.begin(), extraArgs.end());
  options.lineChannel = true;
  if (!child_.Start(options)) return;
  std::string line;
  while (child_.ReadLine(line, kStartTimeoutMs) && line != "READY") {
    if (line.rfind("TCP 127.0.0.1:", 0) == 0) tcpPort_ = std::atoi(line.c_str() + 14);
    if (line.rfind("PTY ", 0) == 0) ptyPath_ = line.substr(4);
  }
  if (!ok()) stop();
}

bool SimProcess::query(const std::string &line, std::string &value) {
  std::string answer;
  if (!child_.SendLine(line)) {
    failureHandler("kld7q-sim is gone; cannot send \"" + line + "\"");
    return false;
  }
  // The answer means the simulator has acted on the line.
  if (!child_.ReadLine(answer, kAnswerTimeoutMs)) {
    failureHandler("kld7q-sim did not answer \"" + line + "\"");
    return false;
  }
  if (answer != "OK" && answer.rfind("OK ", 0) != 0) {
    failureHandler("kld7q-sim refused \"" + line + "\": " + answer);
    return false;
  }
  value = answer.size() > 3 ? answer.substr(3) : std::string();
  return true;
}

bool SimProcess::command(const std::string &line) {
  std::string value;
  return query(line, value);
}

void SimProcess::stop() {
  child_.Stop();
  tcpPort_ = 0;
  ptyPath_.clear();
}
