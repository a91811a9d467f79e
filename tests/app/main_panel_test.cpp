// Main panel commands: source/target, parameter-panel toggles, CONNECT, graphs,
// and commands that arrive while another exchange or transfer is in progress.
#include "app_fixture.h"

namespace {

// The order matters: TargetButtons() reports the values in this order, so {0, 1, 0} in the steps
// below means EEPROM is on.
const int kTargetButtons[] = {PANEL_RBTRAM, PANEL_RBTEEPROM, PANEL_RBTFILE};

CtrlCallbackPtr TargetCallback(int control) {
  return control == PANEL_RBTRAM      ? CC_RBTRam
         : control == PANEL_RBTEEPROM ? CC_RBTEeprom
                                      : CC_RBTFile;
}

// What the operator's click on a radio button does: the value flips, then the callback.
void SwitchTarget(int control, int value) {
  SetCtrlVal(pPA, control, value);
  Fire(TargetCallback(control), pPA, control, EVENT_VAL_CHANGED);
}

std::vector<int> TargetButtons() {
  std::vector<int> on;
  for (int control : kTargetButtons) on.push_back(Value(pPA, control));
  return on;
}

}  // namespace

TEST_F(AppTest, SourceTargetButtonsKeepExactlyOneOnWithRamAsFallback) {
  StartUnconnected();
  // The steps run in sequence, each from the state the previous one left. In the fourth,
  // SwitchTarget() writes 0 to the RAM button while RAM is the target, so the callback itself has
  // to put the 1 back to give {1, 0, 0}.
  struct {
    int control;
    int value;
    int target;
    std::vector<int> buttons;
  } const steps[] = {
      {PANEL_RBTEEPROM, 1, EEPROM, {0, 1, 0}}, {PANEL_RBTFILE, 1, DATFILE, {0, 0, 1}},
      {PANEL_RBTFILE, 0, RAM, {1, 0, 0}},  // switched off: RAM
      {PANEL_RBTRAM, 0, RAM, {1, 0, 0}},   // RAM cannot be switched off
      {PANEL_RBTEEPROM, 1, EEPROM, {0, 1, 0}}, {PANEL_RBTEEPROM, 0, RAM, {1, 0, 0}},
  };
  for (const auto &step : steps) {
    SwitchTarget(step.control, step.value);
    EXPECT_EQ(target, step.target) << "control " << step.control << " to " << step.value;
    EXPECT_EQ(TargetButtons(), step.buttons);
  }
}

TEST_F(AppTest, ParameterPanelTogglesShowOnePanelAtATime) {
  StartUnconnected();
  const struct {
    CtrlCallbackPtr callback;
    int toggle;
    const int *panel;
  } toggles[] = {{CC_TOGGBTN_Para1, PANEL_TOGGBTN_PARA1, &pPara1},
                 {CC_TOGGBTN_Para0, PANEL_TOGGBTN_PARA0, &pPara0},
                 {CC_TOGGBTN_Para2, PANEL_TOGGBTN_PARA2, &pPara2},
                 {CC_TOGGBTN_ParaGeneral, PANEL_TOGGBTN_PARAGENERAL, &pGen},
                 {CC_TOGGBTN_ParaGeneral, PANEL_TOGGBTN_PARAGENERAL, &pGen}};  // pressed again
  for (const auto &click : toggles) {
    Fire(click.callback, pPA, click.toggle, EVENT_LEFT_CLICK);
    Fire(click.callback, pPA, click.toggle, EVENT_COMMIT);
    for (const auto &other : toggles) {
      // Compares toggle ids, not rows, because the general toggle is listed twice: after a click
      // on it both of its rows must read as on.
      const bool mine = other.toggle == click.toggle;
      EXPECT_EQ(Value(pPA, other.toggle), mine ? 1 : 0) << click.toggle << " / " << other.toggle;
      EXPECT_EQ(PanelShown(*other.panel), mine) << click.toggle << " / " << other.toggle;
    }
  }
}

TEST_F(AppTest, ConnectPressedTwiceOpensConnOnceAndStaysPressed) {
  StartUnconnected();
  // Cleared first, so that the 1 expected below can only come from the left click.
  stop_flag = 0;
  Fire(CC_TOGGBTNConnect, pPA, PANEL_TOGGBTNCONNECT, EVENT_LEFT_CLICK);
  EXPECT_EQ(stop_flag, 1);

  SetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, 1);  // the click pressed it
  // Preset to the opposite of what is expected, so the check for 0 shows that opening CONN enables
  // the button.
  SetCtrlAttribute(pConn, CONN_CBTNDISCARDCOMSETTING, ATTR_DIMMED, 1);
  EXPECT_EQ(Fire(CC_TOGGBTNConnect, pPA, PANEL_TOGGBTNCONNECT, EVENT_COMMIT), 0);
  EXPECT_TRUE(PanelShown(pConn));
  EXPECT_EQ(Attribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED), 1);
  EXPECT_EQ(Attribute(pConn, CONN_CBTNDISCARDCOMSETTING, ATTR_DIMMED), 0);

  // Opening CONN dims this button, as checked above. Enabling it by hand makes a second opening
  // visible: if the next commit ran the opening again, the button would be dimmed once more.
  SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 0);
  SetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, 0);  // the second click released it
  // The second commit returns 1 where the first returned 0, and it has to turn the toggle from 0
  // back to 1 itself.
  EXPECT_EQ(Fire(CC_TOGGBTNConnect, pPA, PANEL_TOGGBTNCONNECT, EVENT_COMMIT), 1);
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 1);
  EXPECT_TRUE(PanelShown(pConn));
  EXPECT_EQ(Attribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED), 0) << "CONN unchanged";
}

TEST_F(AppTest, GraphChoiceZoomAndRunsLeftClick) {
  StartUnconnected();
  const int rollVisible = Attribute(pPA, PANEL_GRAPHRAW, ATTR_VISIBLE);
  // Goes through both directions and ends on 1 on purpose. The RUN check below needs the
  // normalised graph showing, so that the selector can change to 0 while the graph stays as it
  // was.
  for (int graphType : {1, 0, 1}) {
    SetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, graphType);
    Fire(CC_DROPGraphType, pPA, PANEL_DROPGRAPHTYPE, EVENT_COMMIT);
    EXPECT_EQ(Attribute(pPA, PANEL_GRAPHDATANORM, ATTR_VISIBLE), graphType ? 1 : 0);
    EXPECT_EQ(Attribute(pPA, PANEL_GRAPHDATARAW, ATTR_VISIBLE), graphType ? 0 : 1);
    EXPECT_EQ(Attribute(pPA, PANEL_GRAPHRAW, ATTR_VISIBLE), rollVisible);
  }

  // A left click on RUN selects raw curves without switching graphs or running.
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_LEFT_CLICK);
  EXPECT_EQ(Value(pPA, PANEL_DROPGRAPHTYPE), 0);
  EXPECT_EQ(Attribute(pPA, PANEL_GRAPHDATANORM, ATTR_VISIBLE), 1);
  EXPECT_EQ(stop_flag, 1);

  const struct {
    int zoom;
    double min, max;
  } zooms[] = {{1, 750.0, 1250.0}, {0, 1.0, 2048.0}};
  // Zoom on is tested first, so that zoom off has to restore the full range of 1 to 2048 from 750
  // to 1250.
  for (const auto &z : zooms) {
    SetCtrlVal(pPA, PANEL_TOGGBUTTONZOOM, z.zoom);
    Fire(CC_TOGGButtonZoom, pPA, PANEL_TOGGBUTTONZOOM, EVENT_COMMIT);
    double min = 0, max = 0;
    Testing_GetAxisRange(pPA, PANEL_GRAPHDATANORM, VAL_LEFT_YAXIS, &min, &max);
    EXPECT_EQ(min, z.min);
    EXPECT_EQ(max, z.max);
  }
}

TEST_F(AppTest, DataLeavesRamAsSourceAndTarget) {
  StartTcp();
  // Moves the target away from RAM first; otherwise the checks for RAM would hold even if DATA
  // left the buttons alone.
  SwitchTarget(PANEL_RBTFILE, 1);
  Fire(CC_BTNData, pPA, PANEL_BTNDATA, EVENT_COMMIT);
  EXPECT_EQ(target, RAM);
  EXPECT_EQ(TargetButtons(), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(stop_flag, 1);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Data-Transfer Stopped!");
}

TEST_F(AppTest, GetPressedWhileRunWaitsIsPerformedAfterStop) {
  StartTcp();
  // A marker value: while pset.power0 is still 999, no GET has stored a received set. It is
  // checked once after the stream ends and again after the waiting GET has run.
  pset.power0 = 999;
  SetCtrlVal(pPA, PANEL_STATUS, "");
  std::string busyText;
  int stillQueued = 0;
  // Everything that happens during the stream is scheduled before RUN is fired, because that call
  // returns only when the stream ends. GET is pressed after about 0.3 s and STOP about 0.3 s after
  // that, which leaves time to see that GET is still queued in between.
  Later(0.3, [&] {
    Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_LEFT_CLICK);
    Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_COMMIT);
    busyText = Text(pPA, PANEL_STATUS);
    EXPECT_EQ(CommandDeferred(GUARD_GET), 1);
    Later(0.3, [&] {
      stillQueued = CommandDeferred(GUARD_GET);
      Fire(CC_BTNStop, pPA, PANEL_BTNSTOP, EVENT_LEFT_CLICK);
      Fire(CC_BTNStop, pPA, PANEL_BTNSTOP, EVENT_COMMIT);
    });
  });
  // Fallback that ends the stream after 30 s, so a STOP that has no effect cannot hang the test.
  Later(30.0, [] { stop_flag = 1; });
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_COMMIT);
  ASSERT_EQ(stop_flag, 1) << "the stream ended by STOP, not on: " << szStatus;

  EXPECT_EQ(busyText, "Busy - GET follows when the running transfer ends.");
  EXPECT_EQ(stillQueued, 1) << "still waiting while the stream ran";
  EXPECT_EQ(CommandDeferred(GUARD_GET), 1) << "not yet: the stream has only just returned";
  EXPECT_EQ(pset.power0, 999);

  // The waiting GET runs from the event loop, so events must be pumped. Both conditions are
  // needed: the command must have left the queue and must also have finished before its results
  // are read.
  ASSERT_TRUE(PumpUntil([] { return CommandDeferred(GUARD_GET) == 0 && !CommandInProgress(); }));
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter-frame received! - Line Ok!");
  EXPECT_NE(pset.power0, 999);
  for (int button : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNSEND, PANEL_BTNGET})
    EXPECT_EQ(Attribute(pPA, button, ATTR_DIMMED), 0);
}

TEST_F(AppTest, SendDuringStreamingIsWrittenByTheLoop) {
  StartTcp();
  // Starts as the value that fails, so the check after the run also catches a scheduled callback
  // that never ran.
  bool deferred = true;
  Later(0.3, [&] {
    SetCtrlVal(pPara0, PARA0_TRIGGTHD, 77);
    Fire(CC_BTNSend, pPA, PANEL_BTNSEND, EVENT_COMMIT);
    deferred = CommandDeferred(GUARD_SEND) == 1;
    // During a stream SEND is not queued like GET: it raises send_flag, and the loop clears the
    // flag when it has handled the request. STOP is pressed only after that, so the stream cannot
    // end before the write.
    EXPECT_EQ(send_flag, 1);
    // The loop writes it after its current exchange, then streams on.
    WhenTrue([] { return send_flag == 0; },
             [] { Fire(CC_BTNStop, pPA, PANEL_BTNSTOP, EVENT_COMMIT); });
  });
  Later(30.0, [] { stop_flag = 1; });
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_COMMIT);
  EXPECT_FALSE(deferred);
  EXPECT_EQ(paraBuf[10], 77);

  // The sensor holds it: read it back.
  pset.triggThd0 = 1;
  // pset.triggThd0 was set to 1 just before, so 77 can only come from the sensor's reply.
  Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_COMMIT);
  EXPECT_EQ(pset.triggThd0, 77);
}

TEST_F(AppTest, SendWhileGetWaitsWritesTheValuesShownWhenItWasPressed) {
  // The delayed replies keep GET waiting long enough for SEND to be pressed in the middle of its
  // exchange.
  StartTcp({"--delay-ms", "300"});
  // Set before GET starts. The reply to GET puts the sensor's own values on the panels before the
  // queued SEND runs, so 123 reaches the sensor only if SEND kept the values from the moment it
  // was pressed.
  SetCtrlVal(pPara1, PARA1_TRIGGTHD, 123);
  bool deferred = false;
  // Has to be registered before GET is fired, since that call does not return until its exchange
  // is over.
  WhenTrue([] { return LinkBusy() == 1; },
           [&] {
             Fire(CC_BTNSend, pPA, PANEL_BTNSEND, EVENT_COMMIT);  // while GET waits
             deferred = CommandDeferred(GUARD_SEND) == 1;
           });
  Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_COMMIT);  // shows the sensor's own set
  EXPECT_TRUE(deferred);
  ASSERT_TRUE(PumpUntil([] { return CommandDeferred(GUARD_SEND) == 0 && !CommandInProgress(); }));
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!");

  // Overwrites the local copy, so the 123 below must have been read back from the sensor.
  pset.triggThd1 = 1;
  Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_COMMIT);
  EXPECT_EQ(pset.triggThd1, 123);
}
