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

// The sensor on a link session of its own. Its calls run on one thread, the one
// that opens it (the session's channel belongs to that thread).
std::unique_ptr<SensorLink> MakeSessionLink(const LinkTarget &target);
