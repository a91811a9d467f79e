// The sensor as kld7q's commands use it, on the window's own link and parameter
// code. Each sensor has a session of its own (session.h), so one process may
// talk to many. Every call returns its outcome: true on success, or false with
// the link's code and a one-line reason rendered from it that names the
// sensor's or the link's own text.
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

// What a call ended with: ok, or the link's code and detail of the failure
// (LINK_OK for one that is not the link's: a firmware text too short, ...).
// It reads as a bool, true on success, for a caller that needs no code.
struct SensorOutcome {
  bool ok = true;
  LinkStatus status = LINK_OK;
  int detail = 0;

  operator bool() const { return ok; }
  // A stop (SIGINT, SIGTERM) cut the call's wait short.
  bool Stopped() const { return !ok && status == LINK_STOPPED; }
};

// A TCP conversation the sensor closes is opened again for the next request.
SensorOutcome OpenSensorLink(LinkSession &link, const LinkTarget &target, std::string *reason);
void CloseSensorLink(LinkSession &link);

struct SensorIdentity {
  std::string echoText;  // the link's line-check text
  std::string firmware;  // type and firmware text as the sensor sent it
  bool supported = false;
};
// Echo check and firmware text, as the window identifies a sensor.
// target, when given, names the serial rate tried in a missing echo.
SensorOutcome IdentifyConnectedSensor(LinkSession &link, SensorIdentity *identity,
                                      std::string *reason, const LinkTarget *target = nullptr);

// memory: MEMORY_RAM or MEMORY_EEPROM. The set as it arrived, not yet repaired.
SensorOutcome ReadParameterSet(LinkSession &link, int memory, ParameterSet *set,
                               std::string *reason);
SensorOutcome WriteParameterSet(LinkSession &link, int memory, const ParameterSet &set,
                                std::string *reason);

SensorOutcome ReadMeasurementFrame(LinkSession &link, MeasurementFrame *frame, std::string *reason);
// The frame poll in two halves on a socket session (socket_link.h), for a
// caller that waits on the socket itself: the request goes out (false: not the
// plain case, ReadMeasurementFrame must do it), then, once LinkTakeArrived says
// the reply is in, the frame as ReadMeasurementFrame gives it.
bool SendMeasurementRequest(LinkSession &link);
SensorOutcome TakeMeasurementFrame(LinkSession &link, MeasurementFrame *frame, std::string *reason);
SensorOutcome ReadTriggerCurves(LinkSession &link, int channel, ChannelCurves *curves,
                                std::string *reason);

// Baud rate of a baud index, as the link opens the port with it.
long BaudRateOfIndex(int baudIndex);
// Switches the sensor to baud index newIndex and reopens the port at that rate.
SensorOutcome ChangeSensorBaudRate(LinkSession &link, int newIndex, std::string *reason);
