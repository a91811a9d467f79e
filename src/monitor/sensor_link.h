// The sensor as the monitor sees it: five calls, each answering true or false with
// a one-line reason. The monitor polls through nothing else, so a fake stands in
// for tests and the link's per-sensor sessions slot in behind the same calls.
#pragma once

#include <memory>
#include <string>

#include "link_target.h"
#include "paramset.h"
#include "sensor.h"

class SensorLink {
 public:
  virtual ~SensorLink() = default;
  virtual bool Open(std::string *reason) = 0;
  // The firmware text of a supported sensor; another type is a failure.
  virtual bool Identify(std::string *firmware, std::string *reason) = 0;
  // The set in the sensor's RAM, as it arrived.
  virtual bool ReadParameters(ParameterSet *set, std::string *reason) = 0;
  virtual bool ReadFrame(MeasurementFrame *frame, std::string *reason) = 0;
  virtual void Close() = 0;
};

// The sensor on today's link. The link keeps program-wide state, so a process
// holds one of these, used from the thread that started the sensor run time.
std::unique_ptr<SensorLink> MakeProcessLink(const LinkTarget &target);
