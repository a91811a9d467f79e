// Fixture of the application suites: the program started as its entry point does
// (without the event loop), from a settings file in a folder of the test's own,
// against kld7q-sim over TCP or a pseudo-terminal, or against nothing at all.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "T-VEN-KLD-7Q-VurudA200.h"
#include "com232.h"
#include "command_guard.h"
#include "gui.h"
#include "later.h"
#include "loopback.h"
#include "panel_ids.h"
#include "popup.h"
#include "rs232.h"
#include "sim_process.h"
#include "testing.h"
#include "userint.h"
#include "utility.h"

// COM port that the suites map to the simulator's pseudo-terminal.
constexpr int kSimComPort = 7;

// ---- Event loop helpers --------------------------------------------------------

// Runs then() from the event loop as soon as check() holds (looked at every 10 ms).
inline void WhenTrue(std::function<bool()> check, std::function<void()> then) {
  Later(0.01, [check, then] {
    if (check())
      then();
    else
      WhenTrue(check, then);
  });
}

// Processes events (blocking between them) until done() or the time is up.
inline bool PumpUntil(const std::function<bool()> &done, double seconds = 15.0) {
  const double deadline = Timer() + seconds;
  while (!done()) {
    if (Timer() > deadline) return false;
    WaitForSystemEvents(deadline);
  }
  return true;
}

// ---- Reading the panels back -------------------------------------------------------

inline std::string Text(int panel, int control) {
  char text[1024] = "";
  GetCtrlVal(panel, control, text, sizeof text);
  return text;
}

inline int Value(int panel, int control) {
  int value = -12345;
  GetCtrlVal(panel, control, &value);
  return value;
}

inline int Attribute(int panel, int control, int attribute) {
  int value = -12345;
  GetCtrlAttribute(panel, control, attribute, &value);
  return value;
}

inline int PanelAttribute(int panel, int attribute) {
  int value = -12345;
  GetPanelAttribute(panel, attribute, &value);
  return value;
}

struct Rect {
  int top = 0, left = 0, height = 0, width = 0;
};
inline Rect Bounds(int panel, int control) {
  Rect r;
  GetCtrlBoundingRect(panel, control, &r.top, &r.left, &r.height, &r.width);
  return r;
}

// A control callback driven as the platform would drive it.
inline int Fire(CtrlCallbackPtr callback, int panel, int control, int event) {
  return callback(panel, control, event, nullptr, 0, 0);
}

// ---- The fixture -------------------------------------------------------------------

struct Settings {
  int protocol = 1;
  int comPort = kSimComPort;
  int baudIndex = 1;
  std::string host = "127.0.0.1";
  std::string tcpPort = "10001";
  std::vector<std::string> history;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kld7q-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Testing_SetProjectDir(dir_.c_str());
    WriteComPortMap("");
  }

  void TearDown() override {
    if (started_) {
      ++TestGeneration();
      ::Teardown();
      // Let the panels go before the next test builds new ones.
      PumpUntil([] { return false; }, 0.01);
    }
    Testing_SetProjectDir(nullptr);
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Every COM port names a device that does not exist, so no test can reach the
  // machine's own serial ports; the simulator's port is mapped to its terminal.
  void WriteComPortMap(const std::string &ptyPath) {
    const std::string path = dir_ + "/comports.map";
    if (FILE *file = std::fopen(path.c_str(), "w")) {
      for (int port = 1; port <= 256; ++port)
        std::fprintf(file, "COM%d = %s/no-such-device-%d\n", port, dir_.c_str(), port);
      if (!ptyPath.empty()) std::fprintf(file, "COM%d = %s\n", kSimComPort, ptyPath.c_str());
      std::fclose(file);
    }
    SetComPortMapFile(path.c_str());
  }

  void WriteSettings(const Settings &s) {
    const std::string path = dir_ + "/QN-Rizir.ini";
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "[CONNECTION]\r\nCOM PROTOCOL = %d\r\nRS232 PORT = %d\r\n", s.protocol,
                 s.comPort);
    std::fprintf(file, "RS232 BAUDRATE = %d\r\nIP ADDRESS = \"%s\"\r\nPORT NUMBER = \"%s\"\r\n\r\n",
                 s.baudIndex, s.host.c_str(), s.tcpPort.c_str());
    std::fprintf(file, "[IP ADDRESSES]\r\nLIST ITEMS = %zu\r\n", s.history.size());
    for (size_t i = 0; i < s.history.size(); ++i)
      std::fprintf(file, "IP ADDR %zu = \"%s\"\r\n", i + 1, s.history[i].c_str());
    std::fprintf(file, "\r\n");
    std::fclose(file);
  }

  void StartSim(const std::vector<std::string> &simArgs = {}) {
    sim_ = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim_->ok());
    WriteComPortMap(sim_->ptyPath());
  }

  // Starts the program from the settings, as its entry point does.
  void Start(const Settings &settings) {
    WriteSettings(settings);
    ASSERT_EQ(StartUp(), 0);
    started_ = true;
  }

  // The sensor over TCP on loopback.
  void StartTcp(const std::vector<std::string> &simArgs = {}) {
    StartSim(simArgs);
    Settings s;
    s.tcpPort = std::to_string(sim_->tcpPort());
    Start(s);
  }

  // The sensor behind COM port kSimComPort (a pseudo-terminal).
  void StartPty(const std::vector<std::string> &simArgs = {}) {
    StartSim(simArgs);
    Settings s;
    s.protocol = 0;
    Start(s);
  }

  // TCP to a loopback port where nothing listens: the program runs unconnected.
  void StartUnconnected() {
    Settings s;
    s.tcpPort = std::to_string(FreeLoopbackPort());
    Start(s);
  }

  // The test ran the teardown itself (after its own event loop).
  int TeardownNow() {
    started_ = false;
    ++TestGeneration();
    return ::Teardown();
  }

  SimProcess &sim() { return *sim_; }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  bool started_ = false;
  std::unique_ptr<SimProcess> sim_;
};

// Shown on screen as far as the panel itself is concerned (its parent may be hidden).
bool PanelShown(int panel);

class QAction;
class QString;
// The main window's menu item with this text, or null.
QAction *FindMenuItem(const QString &text);
