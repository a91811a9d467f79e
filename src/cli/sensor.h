// The sensor as kld7q's commands use it, on the window's own link and parameter
// code. The link keeps program-wide state, so a process talks to one sensor.
// Every call returns true on success or false with a one-line reason that names
// the sensor's or the link's own text.
#pragma once

#include <string>

#include "link_target.h"
#include "paramset.h"

// The run time for a program without windows; false when it cannot start.
bool StartSensorRuntime(char **argv);

bool OpenSensorLink(const LinkTarget &target, std::string *reason);
void CloseSensorLink(void);

struct SensorIdentity {
  std::string echoText;  // the link's line-check text
  std::string firmware;  // type and firmware text as the sensor sent it
  bool supported = false;
};
// Echo check and firmware text, as the window identifies a sensor.
bool IdentifyConnectedSensor(SensorIdentity *identity, std::string *reason);

// memory: MEMORY_RAM or MEMORY_EEPROM. The set as it arrived, not yet repaired.
bool ReadParameterSet(int memory, ParameterSet *set, std::string *reason);
bool WriteParameterSet(int memory, const ParameterSet &set, std::string *reason);

// One measurement frame: nine values, the input state, the trigger state.
struct MeasurementFrame {
  unsigned short measValue[9];
  unsigned short inputState;
  unsigned short triggerState;
};
bool ReadMeasurementFrame(MeasurementFrame *frame, std::string *reason);

enum { CURVE_POINT_COUNT = 64 };
struct ChannelCurves {
  unsigned short norm[CURVE_POINT_COUNT];
  unsigned short raw1[CURVE_POINT_COUNT];
  unsigned short raw2[CURVE_POINT_COUNT];
};
bool ReadTriggerCurves(int channel, ChannelCurves *curves, std::string *reason);

// Baud rate of a baud index, as the link opens the port with it.
long BaudRateOfIndex(int baudIndex);
// Switches the sensor to baud index newIndex and reopens the port at that rate.
bool ChangeSensorBaudRate(int newIndex, std::string *reason);
