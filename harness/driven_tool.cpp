/*
 * Runs the driver program as a child and turns its line protocol into calls. Start must succeed
 * first: it waits for the READY line. After that answers and DONE reports arrive mixed on one
 * channel, so Ask, Resync and WaitDone each put the DONE lines they meet into done_, where
 * WaitDone looks before it reads more. Close or the child's own end finishes the session.
 */
#include "driven_tool.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

bool PrepareToolFolder(const std::string &folder, const ToolSetup &setup) {
  std::ofstream settings(folder + "/QN-Rizir.ini", std::ios::binary | std::ios::trunc);
  settings << "[CONNECTION]\r\nCOM PROTOCOL = " << (setup.tcp ? 1 : 0)
           << "\r\nRS232 PORT = 1\r\nRS232 BAUDRATE = " << setup.baudIndex
           << "\r\nIP ADDRESS = \"127.0.0.1\"\r\nPORT NUMBER = \"" << setup.tcpPort
           << "\"\r\n\r\n[IP ADDRESSES]\r\nLIST ITEMS = 1\r\nIP ADDR 1 = \"127.0.0.1\"\r\n\r\n";
  std::ofstream map(folder + "/comports.map", std::ios::binary | std::ios::trunc);
  const std::string device = setup.ptyPath.empty() ? "/dev/null" : setup.ptyPath;
  // Every port number leads to the same device, so whichever port is chosen, no other device of
  // the machine is opened.
  for (int port = 1; port <= 256; ++port) map << "COM" << port << " = " << device << "\r\n";
  return settings.good() && map.good();
}

const char *DrivenTool::Platform() {
  const char *display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none.
  return display && *display ? "xcb" : "offscreen";
}

bool DrivenTool::Start(const std::string &folder, int timeoutMs) {
  ChildOptions options;
  options.argv = {KLD7Q_DRIVE_PATH, folder};
  options.environment = {{"QT_QPA_PLATFORM", Platform()}};
  if (!std::getenv("XDG_RUNTIME_DIR")) options.environment.push_back({"XDG_RUNTIME_DIR", folder});
  options.lineChannel = true;
  // Replaces the default SIGTERM, so the tool cannot outlive us by handling the signal.
  options.deathSignal = SIGKILL;
  done_.clear();
  if (!child_.Start(options)) return false;
  std::string line;
  if (!ReadLine(line, timeoutMs) || line.rfind("READY", 0) != 0) {
    child_.Stop(0);
    return false;
  }
  // The status text starts after "READY ", six characters; a bare "READY" gives an empty one.
  startStatus_ = line.size() > 6 ? line.substr(6) : "";
  return true;
}

bool DrivenTool::ReadLine(std::string &line, int timeoutMs) {
  return child_.ReadLine(line, timeoutMs);
}

// Returns the text after "OK ", or false with the whole line in answer when the reply is anything
// else. The time-out applies to each line read, so a DONE line in between starts it afresh.
bool DrivenTool::Ask(const std::string &command, std::string &answer, int timeoutMs) {
  answer.clear();
  if (!child_.SendLine(command)) return false;
  std::string line;
  for (;;) {
    if (!ReadLine(line, timeoutMs)) return false;
    if (line.rfind("DONE ", 0) == 0) {
      done_.push_back(line);
      continue;
    }
    if (line == "OK" || line.rfind("OK ", 0) == 0) {
      answer = line.size() > 3 ? line.substr(3) : "";
      return true;
    }
    answer = line;
    return false;
  }
}

bool DrivenTool::Ask(const std::string &command, int timeoutMs) {
  std::string answer;
  return Ask(command, answer, timeoutMs);
}

void DrivenTool::ForgetDone(const std::string &control) {
  // The closing space keeps "CONN" from matching a report for "CONNECT".
  const std::string prefix = "DONE " + control + " ";
  for (auto it = done_.begin(); it != done_.end();)
    it = it->rfind(prefix, 0) == 0 ? done_.erase(it) : it + 1;
}

bool DrivenTool::Click(const std::string &control) {
  // Old reports go before the command is sent, so WaitDone cannot take an earlier click's report
  // for this one's.
  ForgetDone(control);
  return Ask("click " + control);
}

// Brings questions and answers back in step after a time-out. Each call sends a new number, and
// late answers to earlier commands are dropped until "OK" with that number arrives; DONE lines are
// kept.
bool DrivenTool::Resync(int timeoutMs) {
  const std::string token = std::to_string(++syncToken_);
  if (!child_.SendLine("ping " + token)) return false;
  const double deadline = WallSeconds() + timeoutMs / 1000.0;
  std::string line;
  for (;;) {
    const int left = static_cast<int>((deadline - WallSeconds()) * 1000);
    if (left <= 0 || !ReadLine(line, left)) return false;
    if (line.rfind("DONE ", 0) == 0) done_.push_back(line);
    if (line == "OK " + token) return true;
  }
}

bool DrivenTool::WaitDone(const std::string &control, int timeoutMs, double *queueMs,
                          double *callbackMs) {
  const std::string prefix = "DONE " + control + " ";
  const double deadline = WallSeconds() + timeoutMs / 1000.0;
  for (;;) {
    for (auto it = done_.begin(); it != done_.end(); ++it) {
      if (it->rfind(prefix, 0) != 0) continue;
      double queue = 0, callback = 0;
      // "DONE RUN 0.120 3.400" gives 0.12 ms in the queue and 3.4 ms in the callback.
      std::sscanf(it->c_str() + prefix.size(), "%lf %lf", &queue, &callback);
      if (queueMs) *queueMs = queue;
      if (callbackMs) *callbackMs = callback;
      // Each report is used up by one wait, so two clicks need two waits.
      done_.erase(it);
      return true;
    }
    const int left = static_cast<int>((deadline - WallSeconds()) * 1000);
    std::string line;
    if (left <= 0 || !ReadLine(line, left)) return false;
    if (line.rfind("DONE ", 0) == 0) done_.push_back(line);
  }
}

bool DrivenTool::Close(int timeoutMs) {
  if (child_.pid() <= 0) return false;
  child_.SendLine("close");
  // True says only that the tool ended by itself in time; Crashed looks at how.
  if (child_.WaitExit(timeoutMs)) return true;
  child_.Stop(0);
  return false;
}

bool DrivenTool::Crashed() {
  // Running also reaps the child, so it must come before exitStatus is read.
  if (child_.Running()) return false;
  const int status = child_.exitStatus();
  return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}
