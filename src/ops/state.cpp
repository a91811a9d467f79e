// The window's state, and the names the window has always used for its parts.
#include <utility>

#include "gui.h"
#include "panel_ids.h"
#include "userint.h"
#include "window_state.h"

WindowState windowState;

namespace {

static_assert(WindowState{}.transferTarget == RAM, "transfers start on RAM");
static_assert(int{HISTORY_SAMPLES} * HISTORY_TRACES == int{WINDOW_HISTORY_VALUES},
              "one roll screen");
static_assert(int{CURVE_WORDS} == int{WINDOW_CURVE_WORDS}, "one curve buffer per channel");

}  // namespace

int &pPA = windowState.panelMain;
int &pGen = windowState.panelGen;
int &pPara0 = windowState.panelPara0;
int &pPara1 = windowState.panelPara1;
int &pPara2 = windowState.panelPara2;
int &pConn = windowState.panelConn;
ParameterSet &pset = windowState.parameters;
int &target = windowState.transferTarget;
int &stop_flag = windowState.stopFlag;
int &send_flag = windowState.sendFlag;
LiveRecord &raws = windowState.lastFrame;
double (&arrayNORM)[HISTORY_SAMPLES * HISTORY_TRACES] = windowState.rollScreen;
unsigned short (&data0)[CURVE_WORDS] = windowState.curves[0];
unsigned short (&data1)[CURVE_WORDS] = windowState.curves[1];
unsigned short (&data2)[CURVE_WORDS] = windowState.curves[2];
double (&xArray)[CURVE_POINTS] = windowState.curveX;
char (&para_pathname)[WINDOW_PATH_SIZE] = windowState.parameterPath;
char (&proj_dir)[WINDOW_PATH_SIZE] = windowState.projectDir;
unsigned short &HWTYPE = windowState.hardwareType;
// The shell's names (T-VEN-KLD-7Q-VurudA200.h), bound here with the others: bound to
// a static object they are set before any code runs, which tables of other files
// that take their addresses rely on.
char (&szSoftVersion)[72] = windowState.softVersion;
char (&szSoftName)[72] = windowState.softName;
char (&dir_name)[WINDOW_PATH_SIZE] = windowState.programDir;
char (&appini_pathname)[WINDOW_PATH_SIZE] = windowState.settingsPath;

void ResetWindowState(void) {
  WindowState fresh;
  // The panels are loaded before the reset and stay loaded.
  fresh.panelMain = windowState.panelMain;
  fresh.panelGen = windowState.panelGen;
  fresh.panelPara0 = windowState.panelPara0;
  fresh.panelPara1 = windowState.panelPara1;
  fresh.panelPara2 = windowState.panelPara2;
  fresh.panelConn = windowState.panelConn;
  // Work on the stack or in the event queue ends by itself: a transfer, a guarded
  // command, a poll already posted.
  fresh.transferDepth = windowState.transferDepth;
  fresh.runningCommands = windowState.runningCommands;
  fresh.pollScheduled = windowState.pollScheduled;
  // An open recording keeps its file until it is stopped; a replay that plays keeps
  // its place and pace.
  fresh.recording = std::move(windowState.recording);
  if (windowState.replay.active) fresh.replay = std::move(windowState.replay);
  // What the shell handed the operator tools at start-up.
  fresh.toolsSoftName = windowState.toolsSoftName;
  fresh.toolsSoftVersion = windowState.toolsSoftVersion;
  fresh.toolsQuit = windowState.toolsQuit;
  // The strip chart keeps its history capacity; it is not set again.
  fresh.rollHistory.panel = windowState.rollHistory.panel;

  windowState = std::move(fresh);
  SetParameterDefaults();
  for (int i = 0; i < CURVE_POINTS; ++i) xArray[i] = 2.0 * i;
}

void ShowOnStatusLines(StatusLines lines, const char *text) {
  // Before the panels exist there is nowhere to show it. The text the line
  // already shows changes nothing (the platform sees to that, at no cost).
  if (pPA > 0) SetCtrlVal(pPA, PANEL_STATUS, text);
  if (lines == STATUS_BOTH_LINES && pConn > 0) SetCtrlVal(pConn, CONN_STATUS, text);
}

void InitOpsVars(void) {
  SetStatusSink(ShowOnStatusLines);
  ResetWindowState();
}
