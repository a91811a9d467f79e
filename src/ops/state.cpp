// The window's status lines, and its state's start-up (the value itself and its
// names: window_state.cpp).
#include "gui.h"
#include "panel_ids.h"
#include "userint.h"
#include "window_state.h"

namespace {

static_assert(int{HISTORY_SAMPLES} * HISTORY_TRACES == int{WINDOW_HISTORY_VALUES},
              "one roll screen");
static_assert(int{CURVE_WORDS} == int{WINDOW_CURVE_WORDS}, "one curve buffer per channel");

}  // namespace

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
