// The tool's real window in a child process (kld7q-drive), clicked and read through
// its controls: what the benchmark and the soak drive.
#pragma once

#include <deque>
#include <string>

#include "child.h"

// A program folder for the driven tool: its settings name the link, its port map
// makes every COM port the simulator's terminal (never a device of the machine).
struct ToolSetup {
  bool tcp = true;
  int tcpPort = 0;
  std::string ptyPath;
  int baudIndex = 1;
};
bool PrepareToolFolder(const std::string &folder, const ToolSetup &setup);

class DrivenTool {
 public:
  // Starts kld7q-drive on `folder` and waits until its window is shown. The Qt
  // platform is "offscreen", or "xcb" when a display is there (DISPLAY set).
  bool Start(const std::string &folder, int timeoutMs = 30000);
  pid_t pid() const { return child_.pid(); }
  const std::string &startStatus() const { return startStatus_; }
  static const char *Platform();

  // One command; the answer's text after "OK" (may be empty). False when the tool
  // did not answer within timeoutMs or refused.
  bool Ask(const std::string &command, std::string &answer, int timeoutMs = 2000);
  bool Ask(const std::string &command, int timeoutMs = 2000);
  // Posts a click; true once the tool has taken the command.
  bool Click(const std::string &control);
  // Drops reports of earlier clicks of the control: the next one is a new click's.
  void ForgetDone(const std::string &control);
  // After an answer came too late: skips whatever answers are still on their way,
  // so that the next answer belongs to the next command. False when the tool does
  // not answer within timeoutMs.
  bool Resync(int timeoutMs);
  // Waits for the click's callback to return: how long the click waited in the
  // queue and how long its callback ran, in ms.
  bool WaitDone(const std::string &control, int timeoutMs, double *queueMs = nullptr,
                double *callbackMs = nullptr);

  // Closes the window as an operator does and waits for the process to end; false
  // when it did not end by itself within timeoutMs (then it is killed).
  bool Close(int timeoutMs = 10000);
  // Ended without being asked to (crash): the wait status, or 0.
  bool Crashed();
  int exitStatus() const { return child_.exitStatus(); }
  void Kill() { child_.Stop(0); }

 private:
  bool ReadLine(std::string &line, int timeoutMs);

  Child child_;
  std::string startStatus_;
  std::deque<std::string> done_;
  unsigned syncToken_ = 0;  // DONE lines read while waiting for an answer
};
