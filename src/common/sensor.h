// The sensor as kld7q's commands use it, on the window's own link and parameter
// code. Each sensor has a session of its own (session.h), so one process may
// talk to many. Every call returns true on success or false with a one-line
// reason that names the sensor's or the link's own text.
#pragma once

#include <string>
#include <vector>

#include "link_target.h"
#include "paramset.h"
#include "sensor_data.h"
#include "session.h"

// The run time for a program without windows; false when it cannot start.
bool StartSensorRuntime(char **argv);

// False, with the two names, when two targets reach the same sensor: a host
// and port that resolve to one address and port (127.0.0.1, 127.1 and a name
// for it alike), or one serial device however named (a COM number, a path, a
// link to it). Nothing is opened; host names are looked up, each once, before
// the call returns. Needs the sensor run time (the port map).
bool EachSensorOnce(const std::vector<LinkTarget> &targets, std::string *error);

// A TCP conversation the sensor closes is opened again for the next request.
bool OpenSensorLink(LinkSession &link, const LinkTarget &target, std::string *reason);
// The last call failed because a stop (SIGINT, SIGTERM) cut its wait short.
bool LinkStopped(const LinkSession &link);
void CloseSensorLink(LinkSession &link);

struct SensorIdentity {
  std::string echoText;  // the link's line-check text
  std::string firmware;  // type and firmware text as the sensor sent it
  bool supported = false;
};
// Echo check and firmware text, as the window identifies a sensor.
// target, when given, names the serial rate tried in a missing echo.
bool IdentifyConnectedSensor(LinkSession &link, SensorIdentity *identity, std::string *reason,
                             const LinkTarget *target = nullptr);

// memory: MEMORY_RAM or MEMORY_EEPROM. The set as it arrived, not yet repaired.
bool ReadParameterSet(LinkSession &link, int memory, ParameterSet *set, std::string *reason);
bool WriteParameterSet(LinkSession &link, int memory, const ParameterSet &set, std::string *reason);

bool ReadMeasurementFrame(LinkSession &link, MeasurementFrame *frame, std::string *reason);
bool ReadTriggerCurves(LinkSession &link, int channel, ChannelCurves *curves, std::string *reason);

// Baud rate of a baud index, as the link opens the port with it.
long BaudRateOfIndex(int baudIndex);
// Switches the sensor to baud index newIndex and reopens the port at that rate.
bool ChangeSensorBaudRate(LinkSession &link, int newIndex, std::string *reason);
