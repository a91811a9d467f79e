// Measurement streaming: the RUN loop, its displays and roll graph, and STOP.
#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "recording.h"
#include "userint.h"
#include "utility.h"

namespace {

const int kValueDisplays[9] = {PANEL_MEASVAL0, PANEL_MEASVAL1, PANEL_MEASVAL2,
                               PANEL_MEASVAL3, PANEL_MEASVAL4, PANEL_MEASVAL5,
                               PANEL_MEASVAL6, PANEL_MEASVAL7, PANEL_MEASVAL8};
constexpr int kRollPointsPerScreen = 101;
constexpr int kHistoryValues = static_cast<int>(HISTORY_SAMPLES) * HISTORY_TRACES;

void ConfigureRollGraph(int zoom) {
  RollGraphSetting &rollGraph = Window().rollGraph;
  if (rollGraph.panel != pPA) {
    SetCtrlAttribute(pPA, PANEL_GRAPHRAW, ATTR_NUM_TRACES, HISTORY_TRACES);
    SetCtrlAttribute(pPA, PANEL_GRAPHRAW, ATTR_POINTS_PER_SCREEN, kRollPointsPerScreen);
    rollGraph.panel = pPA;
    rollGraph.zoom = -1;
  }
  if (rollGraph.zoom != zoom) {
    SetAxisScalingMode(pPA, PANEL_GRAPHRAW, VAL_LEFT_YAXIS, VAL_MANUAL, zoom ? 1.0 : 0.0, 1023.0);
    rollGraph.zoom = zoom;
  }
}

void DimCommands(const int *buttons, int count, int dimmed) {
  for (int i = 0; i < count; ++i) SetCtrlAttribute(pPA, buttons[i], ATTR_DIMMED, dimmed);
}

}  // namespace

void ForceTargetRam(void) {
  SetCtrlVal(pPA, PANEL_RBTRAM, 1);
  target = RAM;
  SetCtrlVal(pPA, PANEL_RBTEEPROM, 0);
  SetCtrlVal(pPA, PANEL_RBTFILE, 0);
}

TransferScope::TransferScope() { ++Window().transferDepth; }
// However a transfer ends (STOP, a timeout, a lost link, the close), what it
// recorded is on disk.
TransferScope::~TransferScope() {
  --Window().transferDepth;
  FlushRecording();
}

int TransferRunning(void) { return Window().transferDepth > 0 ? 1 : 0; }

// The sensor's own text is kept when the last transfer ended on its refusal; none
// when it ended on a timeout (STOP then names the transport's timeout).
void TransferFailed(const LinkReply &reply) {
  const char *text = TransferFailureText(reply);
  char(&refusalText)[LINK_TEXT_SIZE] = Window().refusalText;
  CopyText(refusalText, sizeof refusalText, reply.Refused() ? text : "");
  ShowMainStatus(text);
  stop_flag = -1;
}

void TransferStarts(void) {
  Window().refusalText[0] = '\0';
  stop_flag = 0;
}

void LiveRecordFromBytes(LiveRecord *record, const unsigned char *bytes) {
  DecodeMeasurementFrame(bytes, record);
}

void PushRUN(void) {
  TransferScope running;
  SetCtrlAttribute(pPA, PANEL_GRAPHDATANORM, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pPA, PANEL_GRAPHDATARAW, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pPA, PANEL_GRAPHRAW, ATTR_VISIBLE, 1);
  SetCtrlAttribute(pPA, PANEL_TOGGBUTTONZOOM, ATTR_VISIBLE, 0);
  const int busy[] = {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET};
  DimCommands(busy, 3, 1);
  ForceTargetRam();
  TransferStarts();
  Window().rollGraph = RollGraphSetting{};  // each RUN sets the roll graph up afresh
  RollHistoryStartsRun();

  do {
    const LinkReply reply = LinkRequest(ORDER_MEASUREMENT);
    if (!reply.Usable(LIVE_RECORD_BYTES)) {
      // The displays keep the last good frame; the buttons stay dimmed until STOP.
      TransferFailed(reply);
      return;
    }
    LiveRecord frame;
    LiveRecordFromBytes(&frame, reply.payload);
    // A click whose press ends the stream completes inside this last pass, as one
    // within its wait does: its commit (STOP's text) comes before the pass's own.
    if (stop_flag != 0) FinishButtonClick();
    SetOpsStatus(OPS_TRANSMISSION_OK);
    ShowMainStatus(szStatus);
    raws = frame;  // the last frame shown, under the window's name for it
    RecordLiveRecord(&frame);
    PlotVIDEOBarGraph(frame);
    PlotRAWGraph(frame);
    if (send_flag == 1) {
      // A SEND pressed while this write waits sets the flag to 1 again; the next
      // pass writes those values.
      send_flag = SEND_BEING_WRITTEN;
      PushSEND(target);
      if (send_flag == SEND_BEING_WRITTEN) send_flag = 0;
    }
  } while (stop_flag == 0);
}

void PushSTOP(void) {
  const int commands[] = {PANEL_BTNDATA, PANEL_BTNRUN, PANEL_BTNGET, PANEL_BTNSEND};
  DimCommands(commands, 4, 0);
  const char *refusalText = Window().refusalText;
  if (stop_flag == -1)
    ShowMainStatus(refusalText[0] ? refusalText : TransferEndTimeoutText());
  else
    ShowMainStatus("Data-Transfer Stopped!");
  if (stop_flag == 0) stop_flag = 1;
}

void PlotVIDEOBarGraph(const LiveRecord &frame) {
  for (int i = 0; i < 9; ++i)
    SetCtrlVal(pPA, kValueDisplays[i], static_cast<unsigned>(frame.measValue[i]));
  SetCtrlVal(pPA, PANEL_TRIGGERSTATE, static_cast<unsigned>(frame.triggerState));
  int in0 = frame.inputState == 1 || frame.inputState == 3;
  int in1 = frame.inputState == 2 || frame.inputState == 3;
  SetCtrlVal(pPA, PANEL_IN0, in0);
  SetCtrlVal(pPA, PANEL_IN1, in1);
}

void PlotVIDEOBarGraph(void) { PlotVIDEOBarGraph(raws); }

void PlotRAWGraph(const LiveRecord &frame) {
  Shift(arrayNORM, kHistoryValues, HISTORY_TRACES, arrayNORM);
  for (int t = 0; t < HISTORY_TRACES; ++t)
    arrayNORM[kHistoryValues - HISTORY_TRACES + t] = frame.measValue[t];
  int zoom = 0;
  GetCtrlVal(pPA, PANEL_TOGGBUTTONZOOM, &zoom);
  ConfigureRollGraph(zoom != 0 ? 1 : 0);
  PlotStripChart(pPA, PANEL_GRAPHRAW, arrayNORM, kHistoryValues);
  AddRollHistory(frame);
}

void PlotRAWGraph(void) { PlotRAWGraph(raws); }
