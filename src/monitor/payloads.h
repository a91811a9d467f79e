// What the monitor publishes and prints: topic names and the JSON of frames,
// states and the monitor itself. Texts only, no I/O.
//
//   <prefix>/<sensor>/frame       {"time","seq","measValue":[9],"inputState","triggerState"}
//   <prefix>/<sensor>/state       {"state":"online","firmware","since"} or
//                                 {"state":"offline","reason","since"}       retained
//   <prefix>/<sensor>/parameters  get --json's fields                          retained
//   <prefix>/monitor/<client id>  {"state","sensors","online","dropped"}       retained
#pragma once

#include <string>

#include "sensor.h"

// A name as one topic level: '+', '#', '/', control characters and the null
// character become '_'; an empty name is "_".
std::string TopicSafeName(const std::string &name);
// A prefix of one or more levels: not empty, no '+' or '#', no empty level.
bool CheckTopicPrefix(const std::string &prefix, std::string *error);

// time: local ISO 8601 with milliseconds and offset. sensor: put first when not
// empty (the JSON lines on standard output name their sensor).
std::string FrameJson(const std::string &sensor, const std::string &time, long long seq,
                      const MeasurementFrame &frame);
// The same bytes appended to *out, for the monitor's thousands of frames a second:
// no text built per field. quotedSensor: the name as a JSON string (JsonQuoted),
// or empty.
void AppendFrameJson(std::string *out, const std::string &quotedSensor, const char *time,
                     long long seq, const MeasurementFrame &frame);
std::string OnlineJson(const std::string &firmware, const std::string &since);
std::string OfflineJson(const std::string &reason, const std::string &since);
std::string MonitorJson(bool online, int sensors, int sensorsOnline, long long dropped);
// The broker's last will on the monitor's topic.
std::string MonitorWillJson(void);
