// Topic names and JSON payloads of the monitor.
#include "payloads.h"

#include <charconv>
#include <iterator>

#include "broker_requests.h"
#include "options.h"
#include "report.h"

namespace {

// Turns measurement frames, sensor states, parameter changes and the monitor's own state into JSON
// text. Frames are appended piece by piece to a string the caller owns; the other texts go through
// a JsonWriter that lives for one call. In the online and offline states an empty optional
// argument leaves its field out. The last will comes from the same function as the running state,
// so both carry the same fields.
void AppendNumber(std::string *out, long long value) {
  char digits[24];
  // A 64-bit value needs at most 19 digits and a sign, so 24 characters suffice and the error code
  // needs no look. to_chars writes no closing null; ptr marks the end.
  out->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

std::string FrameJson(const std::string &sensor, const std::string &time, long long seq,
                      const MeasurementFrame &frame) {
  std::string json;
  // An empty name is passed on unquoted, because AppendFrameJson tells by emptiness whether to
  // write the sensor field.
  AppendFrameJson(&json, sensor.empty() ? std::string() : JsonQuoted(sensor), time.c_str(), seq,
                  frame);
  return json;
}

// Clears nothing: the object goes behind what *out already holds, so a caller reusing a buffer
// empties it first and adds any separator itself.
void AppendFrameJson(std::string *out, const std::string &quotedSensor, const char *time,
                     long long seq, const MeasurementFrame &frame) {
  out->push_back('{');
  if (!quotedSensor.empty()) out->append("\"sensor\":").append(quotedSensor).push_back(',');
  // The time has digits and "-:.+TZ" only: nothing to escape.
  out->append("\"time\":\"").append(time).append("\",\"seq\":");
  AppendNumber(out, seq);
  out->append(",\"measValue\":[");
  for (size_t i = 0; i < std::size(frame.measValue); ++i) {
    if (i > 0) out->push_back(',');
    AppendNumber(out, frame.measValue[i]);
  }
  out->append("],\"inputState\":");
  AppendNumber(out, frame.inputState);
  out->append(",\"triggerState\":");
  AppendNumber(out, frame.triggerState);
  out->push_back('}');
}

std::string OnlineJson(const std::string &firmware, const std::string &since,
                       const std::string &monitor, const std::string &gateway,
                       const std::string &requests) {
  JsonWriter j;
  j.BeginObject().Field("state", "online").Field("firmware", firmware).Field("since", since);
  if (!monitor.empty()) j.Field("monitor", monitor);
  if (!gateway.empty()) j.Field("gateway", gateway);
  if (!requests.empty()) j.Field(kRequestsField, requests);
  return j.EndObject().Text();
}

std::string OfflineJson(const std::string &reason, const std::string &since,
                        const std::string &monitor, const std::string &gateway,
                        const std::string &requests) {
  JsonWriter j;
  j.BeginObject().Field("state", "offline").Field("reason", reason).Field("since", since);
  if (!monitor.empty()) j.Field("monitor", monitor);
  if (!gateway.empty()) j.Field("gateway", gateway);
  if (!requests.empty()) j.Field(kRequestsField, requests);
  return j.EndObject().Text();
}

ChangeText DescribeChange(const std::string &sensor, const std::string &time,
                          const std::string &who, int memory, const ParameterSet &before,
                          const ParameterSet &after) {
  // Any value other than MEMORY_EEPROM is reported as RAM.
  const bool eeprom = memory == MEMORY_EEPROM;
  JsonWriter j;
  j.BeginObject()
      .Field("sensor", sensor)
      .Field("time", time)
      .Field("event", "parameters written")
      .Field("by", who)
      .Field("memory", eeprom ? "eeprom" : "ram")
      .BeginArray("changed");
  std::string items;
  // Adds a changed item to the JSON and to the log's words together, so both list the same items
  // in the same order. Reserved going from 0 to 1 as the only change gives the words ": Reserved 0
  // -> 1"; a later item would start with a comma instead of the colon.
  auto compare = [&](const char *item, unsigned short was, unsigned short is) {
    if (was == is) return;
    j.BeginObject().Field("item", item).Field("old", int{was}).Field("new", int{is}).EndObject();
    items += (items.empty() ? ": " : ", ") + std::string(item) + " " + std::to_string(was) +
             " -> " + std::to_string(is);
  };
  for (const ParameterFileItem &entry : kParameterFileItems)
    compare(entry.item, before.*entry.field, after.*entry.field);
  // Compared outside the table, so a write that changes only this word is still reported.
  compare("Reserved", before.reserved, after.reserved);
  // With equal sets the array closes empty and the event is returned all the same.
  j.EndArray();
  // The requester's name came from outside: the terminal gets it escaped.
  return {j.EndObject().Text(), std::string("parameters written to ") +
                                    (eeprom ? "EEPROM" : "RAM") + " by " + TerminalText(who) +
                                    (items.empty() ? ": nothing changed" : items)};
}

// Unlike the optional fields of a sensor's state, reason is written even when empty.
std::string MonitorJson(bool online, int sensors, int sensorsOnline, long long dropped,
                        const std::string &reason) {
  JsonWriter j;
  j.BeginObject()
      .Field("state", online ? "online" : "offline")
      .Field("sensors", sensors)
      .Field("online", sensorsOnline)
      .Field("dropped", dropped)
      .Field("reason", reason);
  return j.EndObject().Text();
}

std::string MonitorWillJson(int sensors) {
  return MonitorJson(false, sensors, 0, 0, "connection lost");
}
