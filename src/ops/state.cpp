// Program-wide state of the sensor operations.
#include <cstring>

#include "gui.h"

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

void InitOpsVars(void) {
  SetParameterDefaults();
  target = RAM;
  stop_flag = 1;
  send_flag = 0;
  HWTYPE = 0;
  for (int i = 0; i < CURVE_POINTS; ++i) xArray[i] = 2.0 * i;
}
