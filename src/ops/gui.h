// Sensor operations: the parameter set and its panels, parameter transfer,
// measurement streaming, trigger curves, parameter files and the settings file.
#pragma once

#include <cstdint>

#include "com232.h"
#include "ops_status.h"
#include "paramset.h"
#include "sensor_data.h"
#include "window_state.h"

// The names below are references into the window's state (window_state.h).

// Panel handles of PANEL, GEN, PARA0, PARA1, PARA2 and CONN.
extern int &pPA, &pGen, &pPara0, &pPara1, &pPara2, &pConn;

// ---- Parameter set on the panels -------------------------------------------------
extern ParameterSet &pset;

// Source and target of parameter transfers.
enum { RAM = 1, EEPROM = 2, DATFILE = 3 };
extern int &target;
// RAM becomes the target: its radio button on, the EEPROM and file buttons off
// (RUN and DATA always work on RAM).
void ForceTargetRam(void);

// 1 idle, 0 a transfer (RUN or DATA) runs, -1 the last one ended on a timeout.
extern int &stop_flag;
// 1 while a parameter write waits for the running measurement loop, 2 while the
// loop writes it.
extern int &send_flag;
enum { SEND_BEING_WRITTEN = 2 };

void SetParameterDefaults(void);  // start-up values of pset
void GetPanelValues(void);
void SetPanelValues(void);
void DimmButtons(unsigned short dim);

// ---- Parameter transfer ----------------------------------------------------------
void PushGET(unsigned short source);
void PushSEND(unsigned short target);

// ---- Measurement streaming -------------------------------------------------------
using LiveRecord = MeasurementFrame;
enum { LIVE_RECORD_BYTES = MEASUREMENT_BYTES, HISTORY_SAMPLES = 100, HISTORY_TRACES = 6 };
// The last frame shown, and the roll graph's screen (its six traces, oldest first).
extern LiveRecord &raws;
extern double (&arrayNORM)[HISTORY_SAMPLES * HISTORY_TRACES];

void LiveRecordFromBytes(LiveRecord *record, const unsigned char *bytes);  // 22 bytes, LE
void PushRUN(void);
void PushSTOP(void);
// The frame on the value displays, lamps and trigger state; on the roll graph and
// into its history. The forms without a frame show raws.
void PlotVIDEOBarGraph(const LiveRecord &frame);
void PlotRAWGraph(const LiveRecord &frame);
void PlotVIDEOBarGraph(void);
void PlotRAWGraph(void);
// Samples the roll graph keeps for looking back: ten minutes and more of the
// fastest a 115200-baud line streams (about 400 frames a second), 8 MiB.
enum { ROLL_HISTORY_SAMPLES = 262144 };
// 0: the roll graph keeps no history, its screen only (as before it had one; the
// benchmark compares the two). 1 at start-up.
void KeepRollHistory(int keep);
// 1 while PushRUN or PushDATA is on the stack (whatever stop_flag says).
int TransferRunning(void);

// ---- Trigger curves ---------------------------------------------------------------
enum { CURVE_POINTS = CURVE_POINT_COUNT, CURVE_WORDS = 3 * CURVE_POINT_COUNT };
extern unsigned short (&data0)[CURVE_WORDS], (&data1)[CURVE_WORDS], (&data2)[CURVE_WORDS];
extern double (&xArray)[CURVE_POINTS];

void PushDATA(void);
void PlotRAWCurve(const unsigned short *curve1, const unsigned short *curve2, const double *x,
                  int color1, int color2);
void PlotNORMCurve(const unsigned short *curve, const double *x, int color);

// Reference curves: the curves of the last DATA held, drawn dimmed beneath the
// next ones on both curve graphs until cleared. Hold reports in the status line;
// 1 when curves were held (there are none before the first DATA).
int HoldReferenceCurves(void);
void ClearReferenceCurves(void);
// The held curves of a channel (normCurve, rawCurve1, rawCurve2), or null when none.
const unsigned short *ReferenceCurves(int channel);

// ---- Parameter files -----------------------------------------------------------
extern char (&para_pathname)[WINDOW_PATH_SIZE];
extern char (&proj_dir)[WINDOW_PATH_SIZE];
// The file branches of SEND and GET: dialog, question, file, status text.
void SaveParameterFile(void);
void LoadParameterFile(void);
// The load without its dialog, of a file named on the command line: only a file
// that holds a parameter set is taken into pset and shown; anything else
// (garbled, a folder, unreadable) changes nothing. Sets the status line either
// way; 1 when the set was read.
int LoadParameterSetFrom(const char *path);

// ---- Application settings file -----------------------------------------------
extern unsigned short &HWTYPE;
// The connection panel's protocol, COM port, baud index, host and TCP port as a
// target, and a target shown there.
LinkTarget ConnectionFromControls(void);
void ShowConnectionControls(const LinkTarget &target);
// The panel's connection into the window's connection settings (WindowTarget):
// the one place they are taken from the panel.
void TakeConnectionControls(void);
// Stores the window's connection settings, the host history and the window geometry.
void WriteToIniFile(ParameterSet *set, const char *path);
void ReadFromIniFile(ParameterSet *set, const char *path);
// A link for this run only: the file keeps the connection settings as they are
// now (as read) until ReleaseStoredConnection, when the operator accepts one. A
// new read releases it too.
void HoldStoredConnection(void);
void ReleaseStoredConnection(void);

// The panels' status lines as the link's status sink: PANEL_STATUS (rewritten
// only when the text changes, so a streaming loop does not repaint it every
// frame) and, for both lines, CONN_STATUS.
void ShowOnStatusLines(StatusLines lines, const char *text);

// Resets the window's state to its start-up values (ResetWindowState) and makes
// the panels' status lines the link's status sink (tests and start-up).
void InitOpsVars(void);
