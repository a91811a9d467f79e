// Real mouse and key events on the widgets, through the platform's event translation.
#include <QTest>
#include <QWidget>

#include "app_fixture.h"
#include "qt_testing.h"

namespace {

// A failed lookup is recorded as a non-fatal failure and null still comes back, because gtest's
// ASSERT macros cannot be used in a function that returns a value. Callers have to cope with null
// themselves.
QWidget *Widget(int panel, int control) {
  QWidget *widget = Testing_ControlWidget(panel, control);
  EXPECT_NE(widget, nullptr) << "control " << control;
  return widget;
}

void LeftClick(int panel, int control) {
  if (QWidget *w = Widget(panel, control)) QTest::mouseClick(w, Qt::LeftButton);
}

// Sends no release: the help text is expected on the press alone.
void RightPress(int panel, int control) {
  if (QWidget *w = Widget(panel, control)) QTest::mousePress(w, Qt::RightButton);
}

}  // namespace

TEST_F(AppTest, MouseRightClickShowsHelpAndAClickOnTheBoxHidesIt) {
  StartUnconnected();
  RightPress(pPA, PANEL_BTNRUN);
  EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 1);
  // rfind with start position 0 can only match at the beginning, so a result of 0 means the text
  // starts with this prefix.
  EXPECT_EQ(Text(pPA, PANEL_HELPTEXT1).rfind("RUN-BUTTON:", 0), 0u);

  QTest::mousePress(Widget(pPA, PANEL_HELPTEXT1), Qt::LeftButton);
  EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 0);

  // The control sits on another panel, yet its help appears in the same box on pPA.
  RightPress(pPara2, PARA2_SLIDEPOWERCH2);
  EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 1);
  EXPECT_EQ(Text(pPA, PANEL_HELPTEXT1).rfind("POWER:", 0), 0u);
}

TEST_F(AppTest, MouseClicksSwitchParameterPanelsAndOpenConn) {
  StartUnconnected();
  LeftClick(pPA, PANEL_TOGGBTN_PARA0);
  EXPECT_TRUE(PanelShown(pPara0));
  EXPECT_FALSE(PanelShown(pGen));
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTN_PARA0), 1);
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTN_PARAGENERAL), 0);

  LeftClick(pPA, PANEL_TOGGBTN_PARA0);  // the pressed toggle stays pressed
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTN_PARA0), 1);
  EXPECT_TRUE(PanelShown(pPara0));

  LeftClick(pPA, PANEL_TOGGBTNCONNECT);
  EXPECT_TRUE(PanelShown(pConn));
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 1);
  LeftClick(pPA, PANEL_TOGGBTNCONNECT);
  EXPECT_TRUE(PanelShown(pConn));
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 1);

  LeftClick(pConn, CONN_CBTNDISCARDCOMSETTING);
  EXPECT_FALSE(PanelShown(pConn));
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 0);

  LeftClick(pPA, PANEL_RBTEEPROM);
  EXPECT_EQ(target, EEPROM);
  LeftClick(pPA, PANEL_RBTEEPROM);  // switched off again: RAM
  EXPECT_EQ(target, RAM);
  EXPECT_EQ(Value(pPA, PANEL_RBTRAM), 1);
}

TEST_F(AppTest, MousePressOnRunReleasedOutsideOnlySelectsRawCurves) {
  StartUnconnected();
  // Starts from 1 so that the 0 expected below can only come from the press.
  SetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, 1);
  QWidget *run = Widget(pPA, PANEL_BTNRUN);
  ASSERT_NE(run, nullptr);
  QTest::mousePress(run, Qt::LeftButton);
  // The point is relative to the button, so (-20, -20) lies above and left of it. Qt then counts
  // no click, and stop_flag stays 1.
  QTest::mouseRelease(run, Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_EQ(Value(pPA, PANEL_DROPGRAPHTYPE), 0);
  EXPECT_EQ(stop_flag, 1) << "RUN did not start";
}

TEST_F(AppTest, MouseAndKeysOnStopEndAStream) {
  StartTcp();
  // Queued before Fire, which does not return until the stream has ended.
  Later(0.3, [] { QTest::mousePress(Widget(pPA, PANEL_BTNSTOP), Qt::LeftButton); });
  Later(30.0, [] { stop_flag = 1; });
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_COMMIT);  // ends on the press, before any release
  EXPECT_EQ(stop_flag, 1);
  QTest::mouseRelease(Widget(pPA, PANEL_BTNSTOP), Qt::LeftButton);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Data-Transfer Stopped!");

  // A letter key, which does not activate a Qt button by itself, has to end the stream too.
  Later(0.3, [] { QTest::keyClick(Widget(pPA, PANEL_BTNSTOP), Qt::Key_A); });
  Later(30.0, [] { stop_flag = 1; });
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_COMMIT);
  EXPECT_EQ(stop_flag, 1);
}

namespace {

int runFrames = 0;
bool stopReleased = false;
bool byKey = false;

// The window system hands over a quick click in two parts: the press with the
// pass's reply, the release just after it.
void PressStopWithTheFifthReply(const LinkSession &, void *, const ExchangeTrace *) {
  // Calls after the fifth are still counted, so a final value of 5 also proves that no exchange
  // followed the press.
  if (++runFrames != 5) return;
  QWidget *stop = Testing_ControlWidget(pPA, PANEL_BTNSTOP);
  if (byKey)
    QTest::keyPress(stop, Qt::Key_Space);
  else
    QTest::mousePress(stop, Qt::LeftButton);
  // The lambda reads byKey when it runs, not when it is queued, so byKey must not change until
  // stopReleased is set.
  Later(0.05, [] {
    QWidget *stop = Testing_ControlWidget(pPA, PANEL_BTNSTOP);
    if (byKey)
      QTest::keyRelease(stop, Qt::Key_Space);
    else
      QTest::mouseRelease(stop, Qt::LeftButton);
    stopReleased = true;
  });
}

}  // namespace

// A click on STOP whose press lands in a pass: the pass completes with the whole
// click, so its own text is the last, as when the click falls inside its wait.
TEST_F(AppTest, AQuickClickOnStopEndsTheStreamOnThePassText) {
  StartTcp();
  for (bool key : {false, true}) {
    const char *how = key ? "space bar" : "mouse";
    byKey = key;
    runFrames = 0;
    stopReleased = false;
    // Installed after StartTcp, so the exchanges made while connecting are not counted.
    SetExchangeObserver(PressStopWithTheFifthReply);
    Later(30.0, [] { stop_flag = 1; });
    Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_COMMIT);
    SetExchangeObserver(nullptr);
    // The release can come after Fire has returned. Without this wait the next round could flip
    // byKey first, and a mouse press would be followed by a key release.
    EXPECT_TRUE(PumpUntil([] { return stopReleased; }, 5.0)) << how;
    // The condition is never true, so events are pumped for the full 0.05 seconds.
    PumpUntil([] { return false; }, 0.05);  // what the release still brings

    EXPECT_EQ(runFrames, 5) << how << ": the stream ended with the pass that took the press";
    EXPECT_EQ(stop_flag, 1) << how;
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!") << how;
    for (int button : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND})
      EXPECT_EQ(Attribute(pPA, button, ATTR_DIMMED), 0) << how << ", button " << button;
  }
}
