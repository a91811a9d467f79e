// Program-wide state of the sensor operations.
#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "userint.h"

int pPA, pGen, pPara0, pPara1, pPara2, pConn;
ParameterSet pset;
int target = RAM;
int stop_flag = 1;
int send_flag = 0;
LiveRecord raws;
double arrayNORM[HISTORY_SAMPLES * HISTORY_TRACES];
unsigned short data0[CURVE_WORDS], data1[CURVE_WORDS], data2[CURVE_WORDS];
double xArray[CURVE_POINTS];
char para_pathname[260];
char proj_dir[260];
unsigned short HWTYPE = 0;

void ShowOnStatusLines(StatusLines lines, const char *text) {
  // Before the panels exist there is nowhere to show it. The text the line
  // already shows changes nothing (the platform sees to that, at no cost).
  if (pPA > 0) SetCtrlVal(pPA, PANEL_STATUS, text);
  if (lines == STATUS_BOTH_LINES && pConn > 0) SetCtrlVal(pConn, CONN_STATUS, text);
}

void InitOpsVars(void) {
  SetStatusSink(ShowOnStatusLines);
  SetParameterDefaults();
  target = RAM;
  stop_flag = 1;
  send_flag = 0;
  HWTYPE = 0;
  for (int i = 0; i < CURVE_POINTS; ++i) xArray[i] = 2.0 * i;
  ResetReferenceCurves();
  ResetReplay();
}
