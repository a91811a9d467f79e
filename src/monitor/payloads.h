// What the monitor publishes and prints: topic names and the JSON of frames,
// states and the monitor itself. Texts only, no I/O.
//
//   <prefix>/<sensor>/frame       {"time","seq","measValue":[9],"inputState","triggerState"}
//   <prefix>/<sensor>/state       {"state":"online","firmware","since","monitor","gateway",
//                                  "requests"} or
//                                 {"state":"offline","reason","since","monitor","gateway",
//                                  "requests"}                                  retained
//   <prefix>/<sensor>/parameters  get --json's fields                          retained
//   <prefix>/<sensor>/event       {"sensor","time","event":"parameters written","by",
//                                  "memory","changed":[{"item","old","new"}]}
//   <prefix>/monitor/<client id>  {"state","sensors","online","dropped","reason"} retained
//
// "monitor" in a state is the client id of the monitor watching the sensor: while
// that monitor's own topic reads offline, the state is no longer kept up to date.
// "gateway" ("ADDR:PORT") is where the monitor serves the sensor to clients, left
// out when it serves it on none; "requests" ("read" or "read-write") what it
// answers through the broker (broker_requests.h), left out without a broker.
// The sensor name "monitor" is reserved for the monitors' level.
#pragma once

#include <string>

#include "broker_connection.h"  // TopicSafeName, CheckTopicPrefix, kMonitorsLevel
#include "paramset.h"
#include "sensor.h"

// time: local ISO 8601 with milliseconds and offset. sensor: put first when not
// empty (the JSON lines on standard output name their sensor).
std::string FrameJson(const std::string &sensor, const std::string &time, long long seq,
                      const MeasurementFrame &frame);
// The same bytes appended to *out, for the monitor's thousands of frames a second:
// no text built per field. quotedSensor: the name as a JSON string (JsonQuoted),
// or empty.
void AppendFrameJson(std::string *out, const std::string &quotedSensor, const char *time,
                     long long seq, const MeasurementFrame &frame);
// monitor: the watching monitor's client id, gateway its port for the sensor,
// requests what it serves through the broker (kRequestsRead, kRequestsReadWrite);
// each left out when empty.
std::string OnlineJson(const std::string &firmware, const std::string &since,
                       const std::string &monitor = {}, const std::string &gateway = {},
                       const std::string &requests = {});
std::string OfflineJson(const std::string &reason, const std::string &since,
                        const std::string &monitor = {}, const std::string &gateway = {},
                        const std::string &requests = {});
// A set another requester wrote (memory: MEMORY_RAM or MEMORY_EEPROM), before and
// after as read from the sensor: the event's JSON and the log's words, naming
// who wrote, the memory and each changed item (the parameters topic's names)
// with its old and new value.
struct ChangeText {
  std::string json;
  std::string said;
};
ChangeText DescribeChange(const std::string &sensor, const std::string &time,
                          const std::string &who, int memory, const ParameterSet &before,
                          const ParameterSet &after);

// One shape for running, a clean stop and the last will; reason "" while running.
std::string MonitorJson(bool online, int sensors, int sensorsOnline, long long dropped,
                        const std::string &reason = {});
// The broker's last will on the monitor's topic: set at connect, so it holds the
// sensor count, no sensor online and no frame dropped, reason "connection lost".
std::string MonitorWillJson(int sensors);
