// Measurement streaming: the RUN loop, its displays and roll graph, and STOP.
#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "recording.h"
#include "userint.h"
#include "utility.h"

namespace {

int transferDepth = 0;

// The sensor's own text when the last transfer ended on its refusal; empty when
// it ended on a timeout (STOP then names the transport's timeout).
char refusalText[sizeof szStatus] = "";

const int kValueDisplays[9] = {PANEL_MEASVAL0, PANEL_MEASVAL1, PANEL_MEASVAL2,
                               PANEL_MEASVAL3, PANEL_MEASVAL4, PANEL_MEASVAL5,
                               PANEL_MEASVAL6, PANEL_MEASVAL7, PANEL_MEASVAL8};
constexpr int kRollPointsPerScreen = 101;
constexpr int kHistoryValues = static_cast<int>(HISTORY_SAMPLES) * HISTORY_TRACES;

// What the roll graph was last set to: each frame re-applies only what changed.
struct RollGraphSetting {
  int panel = 0;
  int zoom = -1;
} rollGraph;

void ConfigureRollGraph(int zoom) {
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

TransferScope::TransferScope() { ++transferDepth; }
// However a transfer ends (STOP, a timeout, a lost link, the close), what it
// recorded is on disk.
TransferScope::~TransferScope() {
  --transferDepth;
  FlushRecording();
}

int TransferRunning(void) { return transferDepth > 0 ? 1 : 0; }

void TransferFailed(const LinkReply &reply) {
  const char *text = TransferFailureText(reply);
  CopyText(refusalText, sizeof refusalText, reply.Refused() ? text : "");
  ShowMainStatus(text);
  stop_flag = -1;
}

void TransferStarts(void) {
  refusalText[0] = '\0';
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
  rollGraph = RollGraphSetting{};  // each RUN sets the roll graph up afresh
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
    raws = frame;
    RecordLiveRecord(&raws);
    PlotVIDEOBarGraph();
    PlotRAWGraph();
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
  if (stop_flag == -1)
    ShowMainStatus(refusalText[0] ? refusalText : TransferEndTimeoutText());
  else
    ShowMainStatus("Data-Transfer Stopped!");
  if (stop_flag == 0) stop_flag = 1;
}

void PlotVIDEOBarGraph(void) {
  for (int i = 0; i < 9; ++i)
    SetCtrlVal(pPA, kValueDisplays[i], static_cast<unsigned>(raws.measValue[i]));
  SetCtrlVal(pPA, PANEL_TRIGGERSTATE, static_cast<unsigned>(raws.triggerState));
  int in0 = raws.inputState == 1 || raws.inputState == 3;
  int in1 = raws.inputState == 2 || raws.inputState == 3;
  SetCtrlVal(pPA, PANEL_IN0, in0);
  SetCtrlVal(pPA, PANEL_IN1, in1);
}

void PlotRAWGraph(void) {
  Shift(arrayNORM, kHistoryValues, HISTORY_TRACES, arrayNORM);
  for (int t = 0; t < HISTORY_TRACES; ++t)
    arrayNORM[kHistoryValues - HISTORY_TRACES + t] = raws.measValue[t];
  int zoom = 0;
  GetCtrlVal(pPA, PANEL_TOGGBUTTONZOOM, &zoom);
  ConfigureRollGraph(zoom != 0 ? 1 : 0);
  PlotStripChart(pPA, PANEL_GRAPHRAW, arrayNORM, kHistoryValues);
  AddRollHistory(raws);
}
