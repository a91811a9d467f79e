// Fixture of the sensor-operation suites: the six panels loaded once, program
// state reset per test, and the link opened to kld7q-sim over TCP or a pty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com232.h"
#include "gui.h"
#include "later.h"
#include "panel_ids.h"
#include "panels.h"
#include "rs232.h"
#include "sim_process.h"
#include "tcpsupp.h"
#include "testing.h"
#include "userint.h"
#include "utility.h"

// Runs check every 10 ms from the event loop until it returns true.
inline void WhenTrue(std::function<bool()> check) {
  Later(0.01, [check] {
    if (!check()) WhenTrue(check);
  });
}

// What the STOP button does on commit.
inline void PressStop() {
  stop_flag = 1;
  PushSTOP();
}

// What the SEND button does with target RAM or EEPROM: the panels into pset,
// pset into paraBuf, then write at once or hand the write to a running loop.
inline void PressSend() {
  GetPanelValues();
  ParameterSetToWords(&pset, paraBuf);
  if (stop_flag == 1) {
    PushSEND(static_cast<unsigned short>(target));
    send_flag = 0;
  } else {
    send_flag = 1;
  }
}

inline std::string StatusLine() {
  char text[128] = "";
  GetCtrlVal(pPA, PANEL_STATUS, text, sizeof text);
  return text;
}

inline int Dimmed(int control) {
  int dimmed = -1;
  GetCtrlAttribute(pPA, control, ATTR_DIMMED, &dimmed);
  return dimmed;
}

inline int Visible(int control) {
  int visible = -1;
  GetCtrlAttribute(pPA, control, ATTR_VISIBLE, &visible);
  return visible;
}

inline std::vector<unsigned char> Sent(int count) {
  return std::vector<unsigned char>(szWriteBuf, szWriteBuf + count);
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitOpsVars();
    ASSERT_TRUE(UseTestPanels()) << "panels from the resource file";
    for (double &v : arrayNORM) v = 0.0;
  }

  void TearDown() override {
    ++TestGeneration();
    CloseLink();
  }

  // Starts the simulated sensor (with extra options) and opens the link to it.
  void ConnectTcp(const std::vector<std::string> &simArgs = {}) {
    sim_ = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim_->ok());
    LinkTarget &target = WindowTarget();
    target.serial = false;
    target.host = "127.0.0.1";
    target.tcpPortText = std::to_string(sim_->tcpPort());
    ASSERT_EQ(InitTCP_IP(), 1) << szStatus;
  }

  void ConnectPty(const std::vector<std::string> &simArgs = {}) {
    sim_ = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim_->ok());
    LinkTarget &target = WindowTarget();
    target.serial = true;
    target.comPort = 7;
    MapComPortToPty(target.comPort, sim_->ptyPath());
    ASSERT_EQ(InitRS232(target.comPort, target.baudIndex), 1) << szStatus;
  }

  SimProcess &sim() { return *sim_; }

 private:
  std::unique_ptr<SimProcess> sim_;
};
