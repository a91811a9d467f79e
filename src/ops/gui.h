// Sensor operations: the parameter set and its panels, parameter transfer,
// measurement streaming, trigger curves, parameter files and the settings file.
#pragma once

#include <cstdint>

// ---- Parameter set -------------------------------------------------------------
struct ParameterSet {
  unsigned short power0, power1, power2;
  unsigned short scanFrequency;
  unsigned short raw0Low, raw0High, raw1Low, raw1High, raw2Low, raw2High;
  unsigned short triggThd0, triggThd1, triggThd2;
  unsigned short polarity;
  unsigned short holdTime;
  unsigned short average;
  unsigned short diaCheck;
  unsigned short baudrate;
  unsigned short reserved;
};
static_assert(sizeof(ParameterSet) == 38, "the parameter set is 19 words on the link");
enum { PSET_WORDS = 19, PSET_BYTES = 38 };

extern ParameterSet pset;

// Source and target of parameter transfers.
enum { RAM = 1, EEPROM = 2, DATFILE = 3 };
extern int target;

// 1 idle, 0 a transfer (RUN or DATA) runs, -1 the last one ended on a timeout.
extern int stop_flag;
// 1 while a parameter write waits for the running measurement loop.
extern int send_flag;

void SetParameterDefaults(void);              // start-up values of pset
void RepairParameterSet(ParameterSet *set);   // the repair rule, in its order
void ParameterSetFromBytes(ParameterSet *set, const unsigned char *bytes);  // 38 bytes, LE
void ParameterSetToWords(const ParameterSet *set, unsigned short *words);  // 19 words
void GetPanelValues(void);
void SetPanelValues(void);
void DimmButtons(unsigned short dim);

// ---- Parameter transfer ----------------------------------------------------------
void PushGET(unsigned short source);
void PushSEND(unsigned short target);

// ---- Measurement streaming -------------------------------------------------------
struct LiveRecord {
  unsigned short measValue[9];
  unsigned short inputState;
  unsigned short triggerState;
};
enum { LIVE_RECORD_BYTES = 22, HISTORY_SAMPLES = 100, HISTORY_TRACES = 6 };
extern LiveRecord raws;
extern double arrayNORM[HISTORY_SAMPLES * HISTORY_TRACES];

void LiveRecordFromBytes(LiveRecord *record, const unsigned char *bytes);  // 22 bytes, LE
void PushRUN(void);
void PushSTOP(void);
void PlotVIDEOBarGraph(void);
void PlotRAWGraph(void);
// 1 while PushRUN or PushDATA is on the stack (whatever stop_flag says).
int TransferRunning(void);

// ---- Trigger curves ---------------------------------------------------------------
enum { CURVE_POINTS = 64, CURVE_WORDS = 192, CURVE_REPLY_BYTES = 406 };
extern unsigned short data0[CURVE_WORDS], data1[CURVE_WORDS], data2[CURVE_WORDS];
extern double xArray[CURVE_POINTS];

void PushDATA(void);
void PlotRAWCurve(const unsigned short *curve1, const unsigned short *curve2, const double *x,
                  int color1, int color2);
void PlotNORMCurve(const unsigned short *curve, const double *x, int color);

// ---- Parameter files -----------------------------------------------------------
extern char para_pathname[260];
extern char proj_dir[260];
// Both return the file's INI result (negative: not written / not opened), so the
// callers can report a failed save or load.
int SendParaToFileI(ParameterSet *set, const char *path);
int ReadParaFromFileI(ParameterSet *set, const char *path);
// The file branches of SEND and GET: dialog, question, file, status text.
void SaveParameterFile(void);
void LoadParameterFile(void);

// ---- Application settings file -----------------------------------------------
extern unsigned short HWTYPE;
void WriteToIniFile(ParameterSet *set, const char *path);
void ReadFromIniFile(ParameterSet *set, const char *path);

// Resets the state of this layer to its start-up values (tests and start-up).
void InitOpsVars(void);
