// The window's state: one reset starts every part afresh and keeps what lives on.
#include "window_state.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "T-VEN-KLD-7Q-VurudA200.h"
#include "command_guard.h"
#include "operator_tools.h"
#include "ops_fixture.h"
#include "recording.h"
#include "replay.h"

namespace {

// Moves the parts of the window's state away from their start-up values, calls ResetWindowState
// once and checks that they are back. Panels, status observer, status sink and an open recording
// have to outlive the reset. The state is reached both through plain names such as szStatus and
// through Window(), WindowLink() and WindowTarget(), which must still lead to the same objects
// afterwards. The two empty functions serve only as recognisable addresses for a guard slot and
// the observer.
void NoAction(int) {}
void NoStatusObserver(const LinkSession &, void *, const char *) {}

using WindowStateTest = OpsTest;

TEST_F(WindowStateTest, ResetStartsEveryPartAfreshAndKeepsThePanels) {
  const int panels[] = {pPA, pGen, pPara0, pPara1, pPara2, pConn};
  WindowState &window = Window();
  // Every module's part away from its start-up value.
  target = EEPROM;
  stop_flag = -1;
  send_flag = 1;
  HWTYPE = 2;
  // Adding one makes the value differ from the default, whatever that is.
  pset.scanFrequency = static_cast<unsigned short>(pset.scanFrequency + 1);
  raws.measValue[0] = 77;
  data1[3] = 5;
  xArray[5] = -1.0;
  CopyText(para_pathname, sizeof para_pathname, "/tmp/set.ini");
  CopyText(appini_pathname, sizeof appini_pathname, "/tmp/QN-Rizir.ini");
  window.reference.fetched = true;
  window.reference.held = true;
  window.replay.speed = 5;
  window.replay.fastest = true;
  // Even a default target makes the optional hold a value, which is what the reset has to undo.
  window.heldConnection = LinkTarget{};
  window.guardSlots[GUARD_GET] = GuardSlot{NoAction, 0, 1};
  window.lastComparison = "Power0 1 -> 2";
  window.serialPortCount = 3;
  window.shown.rows = 12;
  CopyText(window.refusalText, sizeof window.refusalText, "refused");
  // The link's part too: its session and the connection settings.
  CopyText(szStatus, sizeof szStatus, "RS232-Init successful!");
  TIMEOUT = 0.2;
  orderN = 7;
  WindowTarget().serial = false;
  WindowTarget().host = "127.0.0.1";
  int context = 0;
  SetStatusObserver(NoStatusObserver, &context);
  const StatusSink sink = WindowLink().statusSink;
  // Kept as a pointer: later the text is compared with STREQ, but the address with EQ, to show
  // that the buffer did not move.
  const char *const statusAddress = szStatus;

  ResetWindowState();

  EXPECT_STREQ(szStatus, "");
  EXPECT_EQ(szStatus, statusAddress) << "the names stay bound to the one session";
  EXPECT_EQ(TIMEOUT, 1.5);
  EXPECT_EQ(orderN, 0);
  EXPECT_TRUE(WindowTarget().serial);
  EXPECT_EQ(WindowTarget().comPort, 1);
  EXPECT_EQ(WindowTarget().host, "");
  EXPECT_EQ(WindowLink().statusObserver, &NoStatusObserver) << "the observer stays";
  EXPECT_EQ(WindowLink().statusObserverContext, &context);
  EXPECT_EQ(WindowLink().statusSink, sink) << "the sink stays";
  // The reset keeps the observer, and its context is a local variable of this test. Without this
  // line the session would hold a dangling pointer once the test returns.
  SetStatusObserver(nullptr, nullptr);

  EXPECT_EQ(target, RAM);
  EXPECT_EQ(stop_flag, 1);
  EXPECT_EQ(send_flag, 0);
  EXPECT_EQ(HWTYPE, 0);
  const ParameterSet defaults = DefaultParameterSet();
  EXPECT_EQ(std::memcmp(&pset, &defaults, sizeof pset), 0) << "the parameter set's start-up values";
  EXPECT_EQ(raws.measValue[0], 0);
  EXPECT_EQ(data1[3], 0);
  // The start-up value is 10.0, so a reset that merely zeroed the array would fail here.
  EXPECT_EQ(xArray[5], 10.0);
  EXPECT_STREQ(para_pathname, "");
  EXPECT_STREQ(appini_pathname, "");
  EXPECT_EQ(ReferenceCurves(0), nullptr);
  // Both flags were set above; holding must fail now because the fetched flag is gone too.
  EXPECT_EQ(HoldReferenceCurves(), 0) << "no DATA fetched since";
  EXPECT_STREQ(ReplaySpeedText(), "1x");
  EXPECT_FALSE(window.heldConnection.has_value());
  EXPECT_EQ(CommandDeferred(GUARD_GET), 0);
  EXPECT_STREQ(LastComparison(), "");
  EXPECT_EQ(window.serialPortCount, 0);
  EXPECT_EQ(window.shown.rows, ToolsShown{}.rows);
  EXPECT_STREQ(window.refusalText, "");
  const int kept[] = {pPA, pGen, pPara0, pPara1, pPara2, pConn};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kept[i], panels[i]) << "panel " << i << " stays loaded";
}

TEST_F(WindowStateTest, AnOpenRecordingGoesOnAcrossTheReset) {
  const std::string path = ::testing::TempDir() + "window_state_recording.csv";
  char error[128] = "";
  ASSERT_EQ(StartRecording(path.c_str(), error, sizeof error), 1) << error;
  const LiveRecord frame{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 2};
  RecordLiveRecord(&frame);

  ResetWindowState();

  EXPECT_EQ(RecordingActive(), 1);
  RecordLiveRecord(&frame);
  // One row was written before the reset and one after it. A count of 2 shows that the reset
  // neither closed the recording nor restarted its counter.
  EXPECT_EQ(StopRecording(), 2) << "both rows in the file";
  std::remove(path.c_str());
}

}  // namespace
