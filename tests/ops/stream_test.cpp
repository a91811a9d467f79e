// Measurement streaming: RUN until STOP, the displays, the roll graph, and the
// write handed to the running loop.
#include "channel.h"
#include "ops_fixture.h"

namespace {

// Drives the streaming loop and its parts: decoding a live record, the value displays, the roll
// graph, STOP, and the write handed over by SEND. PushRUN returns only when the loop has ended, so
// a test first schedules a callback that stops it or sets up a fault. A good frame lands in raws
// and goes from there to the displays and to the end of arrayNORM, which the tests also use to
// count frames. stop_flag is 0 while running, 1 after a stop and -1 after a failure; send_flag is
// 1 while a write waits for the loop.
const int kValueDisplays[9] = {PANEL_MEASVAL0, PANEL_MEASVAL1, PANEL_MEASVAL2,
                               PANEL_MEASVAL3, PANEL_MEASVAL4, PANEL_MEASVAL5,
                               PANEL_MEASVAL6, PANEL_MEASVAL7, PANEL_MEASVAL8};

int Value(int panel, int control) {
  int value = -1;
  GetCtrlVal(panel, control, &value);
  return value;
}

// True once the roll-graph history holds `frames` samples (the sensor's raw
// values are never all zero at once).
bool HistoryHolds(int frames) {
  // The history is 600 doubles, 100 samples of six, with the newest last. For 5 frames the sample
  // at index 570 is tested; it turns non-zero once five frames have been shifted in. This relies
  // on SetUp clearing the array, and on frames staying within 1 to 100.
  const double *sample = arrayNORM + 600 - 6 * frames;
  for (int t = 0; t < 6; ++t)
    if (sample[t] != 0.0) return true;
  return false;
}

void ExpectDisplaysShow(const LiveRecord &record) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Value(pPA, kValueDisplays[i]), record.measValue[i]);
  EXPECT_EQ(Value(pPA, PANEL_TRIGGERSTATE), record.triggerState);
}

using StreamTest = OpsTest;

TEST_F(StreamTest, LiveRecordIsLittleEndian) {
  unsigned char bytes[LIVE_RECORD_BYTES];
  // Byte i holds 0x10 + i. measValue[8] comes from bytes 16 and 17, which hold 0x20 and 0x21, low
  // byte first, so it reads 0x2120.
  for (int i = 0; i < LIVE_RECORD_BYTES; ++i) bytes[i] = static_cast<unsigned char>(0x10 + i);
  LiveRecord record{};
  LiveRecordFromBytes(&record, bytes);
  EXPECT_EQ(record.measValue[0], 0x1110);
  EXPECT_EQ(record.measValue[8], 0x2120);
  EXPECT_EQ(record.inputState, 0x2322);
  EXPECT_EQ(record.triggerState, 0x2524);
}

TEST_F(StreamTest, DisplaysAndInputIndicators) {
  const struct {
    unsigned short inputState;
    int in0, in1;
  } rows[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {4, 0, 0}, {5, 0, 0}};
  // The input state is not a plain bit mask: 5 has bit 0 set and yet lights neither indicator. The
  // rows for 4 and 5 follow 3, which lit both, so the indicators must be switched off actively.
  for (const auto &row : rows) {
    raws = LiveRecord{{10, 11, 12, 13, 14, 15, 16, 17, 18}, row.inputState, 7};
    PlotVIDEOBarGraph();
    ExpectDisplaysShow(raws);
    EXPECT_EQ(Value(pPA, PANEL_IN0), row.in0) << "inputState " << row.inputState;
    EXPECT_EQ(Value(pPA, PANEL_IN1), row.in1) << "inputState " << row.inputState;
  }
}

TEST_F(StreamTest, RollGraphShiftsOneSampleOfSixTracesPerFrame) {
  SetCtrlVal(pPA, PANEL_TOGGBUTTONZOOM, 0);
  // The 900s stand in the last three values, which are not traced; one of them turning up in the
  // history would mean that the wrong values were taken.
  raws = LiveRecord{{1, 2, 3, 4, 5, 6, 900, 900, 900}, 0, 0};
  PlotRAWGraph();
  raws = LiveRecord{{11, 12, 13, 14, 15, 16, 900, 900, 900}, 0, 0};
  PlotRAWGraph();
  // The second frame pushes the first from 594..599 down to 588..593. Index 587 belongs to the
  // sample before that and must still be 0.
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(arrayNORM[588 + t], 1 + t);
    EXPECT_EQ(arrayNORM[594 + t], 11 + t);
  }
  EXPECT_EQ(arrayNORM[587], 0.0);

  double trace[200];
  int n = Testing_GetStripChartTrace(pPA, PANEL_GRAPHRAW, 3, trace, 200);
  ASSERT_GE(n, 2);
  // Traces count from 1, so trace 3 carries measValue[2]: 3 from the first frame, 13 from the
  // second.
  EXPECT_EQ(trace[n - 2], 3.0);
  EXPECT_EQ(trace[n - 1], 13.0);
  double lo = -1, hi = -1;
  Testing_GetAxisRange(pPA, PANEL_GRAPHRAW, VAL_LEFT_YAXIS, &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1023.0);

  SetCtrlVal(pPA, PANEL_TOGGBUTTONZOOM, 1);
  PlotRAWGraph();
  Testing_GetAxisRange(pPA, PANEL_GRAPHRAW, VAL_LEFT_YAXIS, &lo, &hi);
  // With the zoom on, the lower end of the axis moves from 0 to 1 while the upper end stays at
  // 1023.
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 1023.0);
  // The panels are shared by the tests, so the toggle goes back to its off state.
  SetCtrlVal(pPA, PANEL_TOGGBUTTONZOOM, 0);
}

TEST_F(StreamTest, StopEnablesTheCommandsAndEndsWithItsText) {
  const struct {
    unsigned short protocol;
    int flagBefore, flagAfter;
    const char *status;
  } rows[] = {
      {0, 1, 1, "Data-Transfer Stopped!"},
      {0, 0, 1, "Data-Transfer Stopped!"},
      {0, -1, -1, "Timeout RS232 Line!"},
      {1, -1, -1, "Timeout TCP-Server-error!"},
  };
  // A running transfer (0) becomes a normal stop (1), while a failure (-1) is kept and selects the
  // timeout text of the link in use.
  for (const auto &row : rows) {
    DimmButtons(1);
    // A channel of the row's kind, left closed by a failed open.
    if (row.protocol) {
      WindowTarget().host = "";
      InitTCP_IP();
    } else {
      OpenSerialPort(0, 1);
    }
    stop_flag = row.flagBefore;
    PushSTOP();
    EXPECT_EQ(stop_flag, row.flagAfter);
    EXPECT_EQ(StatusLine(), row.status);
    for (int c : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND})
      EXPECT_EQ(Dimmed(c), 0);
  }
}

// RUN streams frames until STOP; the pass in progress completes after STOP.
void RunUntilStopped() {
  SetCtrlVal(pPA, PANEL_RBTEEPROM, 1);
  SetCtrlVal(pPA, PANEL_RBTRAM, 0);
  // Starting from EEPROM makes sure that the RAM selection seen during the run was made by
  // PushRUN.
  target = EEPROM;
  auto sawRunning = std::make_shared<bool>(false);
  WhenTrue([sawRunning] {
    // After five frames the loop is surely running. SEND stays enabled here, unlike during a curve
    // transfer, because the loop can take over a write.
    if (!HistoryHolds(5)) return false;
    *sawRunning = TransferRunning() == 1 && stop_flag == 0 && Dimmed(PANEL_BTNRUN) == 1 &&
                  Dimmed(PANEL_BTNDATA) == 1 && Dimmed(PANEL_BTNGET) == 1 &&
                  Dimmed(PANEL_BTNSEND) == 0 && Dimmed(PANEL_BTNSTOP) == 0 && target == RAM &&
                  Value(pPA, PANEL_RBTRAM) == 1 && Value(pPA, PANEL_RBTEEPROM) == 0;
    PressStop();
    return true;
  });
  PushRUN();
  EXPECT_TRUE(*sawRunning);
  EXPECT_EQ(TransferRunning(), 0);
  EXPECT_EQ(stop_flag, 1);
  // The pass still in progress finishes after PushSTOP and puts its own success text over the stop
  // text.
  EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
  for (int c : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND}) EXPECT_EQ(Dimmed(c), 0);
  EXPECT_EQ(Visible(PANEL_GRAPHRAW), 1);
  EXPECT_EQ(Visible(PANEL_GRAPHDATARAW), 0);
  EXPECT_EQ(Visible(PANEL_GRAPHDATANORM), 0);
  EXPECT_EQ(Visible(PANEL_TOGGBUTTONZOOM), 0);
  EXPECT_EQ(Sent(8), (std::vector<unsigned char>{0x55, 0x08, 0, 0, 0, 0, 0xAA, 0x76}));
  ExpectDisplaysShow(raws);
  // The last frame received must be the same in raws, in the displays and in the newest history
  // sample.
  for (int t = 0; t < 6; ++t) EXPECT_EQ(arrayNORM[594 + t], raws.measValue[t]);
}

TEST_F(StreamTest, RunStreamsUntilStopOverTcp) {
  ConnectTcp();
  RunUntilStopped();
}

TEST_F(StreamTest, RunStreamsUntilStopOverTheSerialLine) {
  ConnectPty();
  RunUntilStopped();
}

TEST_F(StreamTest, SendDuringRunWritesOnceWithTheValuesOfTheLastSend) {
  ConnectTcp();
  SetPanelValues();
  WhenTrue([] {
    if (!HistoryHolds(2)) return false;
    SetCtrlVal(pGen, GEN_HOLDTIME, 111u);
    PressSend();
    // Both SENDs happen within one callback, so the loop cannot run in between. The second
    // overwrites paraBuf while send_flag is already 1, leaving a single write that carries 222.
    SetCtrlVal(pGen, GEN_HOLDTIME, 222u);
    PressSend();
    EXPECT_EQ(send_flag, 1);
    // Stopping only after send_flag has dropped gives the loop the chance to take up the write.
    WhenTrue([] {
      if (send_flag != 0) return false;
      PressStop();
      return true;
    });
    return true;
  });
  PushRUN();
  EXPECT_EQ(send_flag, 0);
  EXPECT_EQ(szWriteBuf[1], 8) << "the loop went on streaming after the write";
  // Reading back from the sensor shows what was really stored, not what the panel displays.
  PushGET(RAM);
  EXPECT_EQ(pset.holdTime, 222);
}

// A SEND pressed while the loop's write of an earlier SEND waits for its reply
// (a slow sensor) is written too, by the next pass.
TEST_F(StreamTest, SendPressedDuringTheLoopsWriteIsNotLost) {
  ConnectTcp({"--delay-ms", "200"});
  SetPanelValues();
  auto secondPressed = std::make_shared<bool>(false);
  WhenTrue([] {
    if (!HistoryHolds(1)) return false;
    SetCtrlVal(pGen, GEN_HOLDTIME, 111u);
    PressSend();
    return true;
  });
  WhenTrue([secondPressed] {
    // True only while the loop's write of the first SEND awaits its reply, which the 200 ms delay
    // stretches over many 10 ms checks.
    if (!(LinkBusy() && szWriteBuf[1] == ORDER_WRITE_RAM)) return false;
    SetCtrlVal(pGen, GEN_HOLDTIME, 222u);
    // The loop has to clear send_flag before it writes. Clearing it after the reply would wipe out
    // this second request, and 222 would never be sent.
    PressSend();
    *secondPressed = true;
    // Scheduled only now, so that the flag dropping for the first write cannot end the run early.
    WhenTrue([] {
      if (send_flag != 0) return false;
      PressStop();
      return true;
    });
    return true;
  });
  PushRUN();
  // If the moment was never caught, the value checked below would say nothing about a lost SEND.
  ASSERT_TRUE(*secondPressed);
  PushGET(RAM);
  EXPECT_EQ(pset.holdTime, 222) << "the second SEND reached the sensor";
}

TEST_F(StreamTest, RunEndsOnATimeoutAndStopReleasesTheCommands) {
  ConnectTcp();
  LiveRecord lastShown{};
  WhenTrue([this] {
    if (!HistoryHolds(3)) return false;
    sim().command("fault no-reply");
    return true;
  });
  PushRUN();
  lastShown = raws;
  EXPECT_EQ(stop_flag, -1);
  EXPECT_EQ(StatusLine(), "Timeout TCP-Server-error!");
  // After a timeout RUN, DATA and GET stay dimmed until STOP is pressed; the loop does not release
  // them itself.
  EXPECT_EQ(Dimmed(PANEL_BTNRUN), 1);
  EXPECT_EQ(Dimmed(PANEL_BTNDATA), 1);
  EXPECT_EQ(Dimmed(PANEL_BTNGET), 1);
  EXPECT_EQ(Dimmed(PANEL_BTNSEND), 0);
  ExpectDisplaysShow(lastShown);

  // A SEND now only waits for the next loop.
  SetCtrlVal(pGen, GEN_HOLDTIME, 321u);
  // stop_flag is -1, not 1, so PressSend only sets send_flag. The order byte still being 8 shows
  // that no write frame was built.
  PressSend();
  EXPECT_EQ(send_flag, 1);
  EXPECT_EQ(szWriteBuf[1], 8);

  // PressStop sets stop_flag to 1 before PushSTOP looks at it, which turns the kept failure into a
  // normal stop with the normal text.
  PressStop();
  EXPECT_EQ(stop_flag, 1);
  EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
  for (int c : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND}) EXPECT_EQ(Dimmed(c), 0);

  // The next RUN performs the waiting write with its first good frame.
  sim().command("clear");
  // send_flag is still 1 from the SEND above, so this waits for the write instead of stopping the
  // new run at once.
  WhenTrue([] {
    if (send_flag != 0) return false;
    PressStop();
    return true;
  });
  PushRUN();
  PushGET(RAM);
  EXPECT_EQ(pset.holdTime, 321);
}

// A short frame ends the run as a timeout does; a refusal the same way, but with
// the sensor's own text.
TEST_F(StreamTest, RefusedOrShortFramesEndTheRunWithoutShowingThem) {
  const struct {
    std::vector<std::string> fault;
    const char *status;
  } rows[] = {
      {{"--fault", "short-frame", "--fault-code", "8"}, "Timeout TCP-Server-error!"},
      {{"--fault", "error-1", "--fault-code", "8"}, "INVALIDE ORDER NUMBER!"},
      {{"--fault", "error-2", "--fault-code", "8"},
       "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!"},
  };
  for (const auto &row : rows) {
    raws = LiveRecord{};
    // Neither 0 nor a measured value of this row, the 5 must survive, since a spoiled frame may
    // not reach the displays.
    for (int c : kValueDisplays) SetCtrlVal(pPA, c, 5);
    ConnectTcp(row.fault);
    WhenTrue([] {  // ends the loop should a spoiled frame ever be taken
      if (StatusLine() != "Transmission successful - Line Ok!") return false;
      PressStop();
      return true;
    });
    PushRUN();
    EXPECT_EQ(stop_flag, -1) << row.fault[1];
    EXPECT_EQ(StatusLine(), row.status) << row.fault[1];
    EXPECT_EQ(Value(pPA, PANEL_MEASVAL0), 5) << row.fault[1];
    EXPECT_EQ(arrayNORM[599], 0.0) << row.fault[1];
    // Closes the link and ends the pending callbacks before the next row opens its own simulator.
    // The framework calls TearDown once more at the end.
    TearDown();
  }
}

TEST_F(StreamTest, RunOnASilentSerialLineEndsWithTheRs232Text) {
  ConnectPty({"--fault", "no-reply", "--fault-code", "8"});
  PushRUN();
  EXPECT_EQ(stop_flag, -1);
  EXPECT_EQ(StatusLine(), "Timeout RS232-Line!");
  EXPECT_EQ(Dimmed(PANEL_BTNRUN), 1);
  PressStop();
  EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
  EXPECT_EQ(Dimmed(PANEL_BTNRUN), 0);
}

}  // namespace
