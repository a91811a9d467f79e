// The sensor as a command reaches it: on a link session of its own (--tcp,
// --serial), or through the monitor that watches it (--mqtt). Every call
// returns its outcome (a failure with a one-line reason; a stop that cut its wait
// short says so by its code); the commands run on nothing else, so a link kind
// slots in behind the same calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link_target.h"
#include "paramset.h"
#include "sensor.h"
#include "sensor_data.h"

class CommandSensor {
 public:
  virtual ~CommandSensor() = default;
  // Reaches the sensor: opens its link, or learns that a monitor serves it.
  virtual SensorOutcome Open(std::string *reason) = 0;
  // identity->echoText says how the sensor was reached.
  virtual SensorOutcome Identify(SensorIdentity *identity, std::string *reason) = 0;
  // memory: MEMORY_RAM or MEMORY_EEPROM. The set as it arrived, not yet repaired.
  virtual SensorOutcome ReadSet(int memory, ParameterSet *set, std::string *reason) = 0;
  // Warnings that the far side gave about the set go to *warnings.
  virtual SensorOutcome WriteSet(int memory, const ParameterSet &set,
                                 std::vector<std::string> *warnings, std::string *reason) = 0;
  virtual SensorOutcome ReadFrame(MeasurementFrame *frame, std::string *reason) = 0;
  virtual SensorOutcome ReadCurves(int channel, ChannelCurves *curves, std::string *reason) = 0;
  // Switches a serial line's rate and reopens the port at it.
  virtual SensorOutcome ChangeBaudRate(int newIndex, std::string *reason) = 0;
  virtual void Close() = 0;
};

// The sensor on a link session of its own, used from the thread that opens it.
std::unique_ptr<CommandSensor> MakeDirectSensor(const LinkTarget &target);

// How a run reaches each of its targets.
using SensorMaker = std::function<std::unique_ptr<CommandSensor>(const LinkTarget &)>;
