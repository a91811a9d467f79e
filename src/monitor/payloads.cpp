// Topic names and JSON payloads of the monitor.
#include "payloads.h"

#include "report.h"

std::string TopicSafeName(const std::string &name) {
  std::string safe;
  for (unsigned char c : name) safe += c == '+' || c == '#' || c == '/' || c < 0x20 ? '_' : c;
  return safe.empty() ? "_" : safe;
}

bool CheckTopicPrefix(const std::string &prefix, std::string *error) {
  bool emptyLevel = prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
                    prefix.find("//") != std::string::npos;
  if (emptyLevel || prefix.find_first_of("+#") != std::string::npos) {
    *error =
        "--topic-prefix '" + prefix + "' must be topic levels without '+', '#' or empty levels";
    return false;
  }
  for (unsigned char c : prefix) {
    if (c < 0x20) {
      *error = "--topic-prefix must not hold control characters";
      return false;
    }
  }
  return true;
}

std::string FrameJson(const std::string &sensor, const std::string &time, long long seq,
                      const MeasurementFrame &frame) {
  JsonWriter j;
  j.BeginObject();
  if (!sensor.empty()) j.Field("sensor", sensor);
  j.Field("time", time).Field("seq", seq).BeginArray("measValue");
  for (unsigned short v : frame.measValue) j.Number(v);
  j.EndArray()
      .Field("inputState", static_cast<int>(frame.inputState))
      .Field("triggerState", static_cast<int>(frame.triggerState));
  return j.EndObject().Text();
}

std::string OnlineJson(const std::string &firmware, const std::string &since) {
  JsonWriter j;
  j.BeginObject().Field("state", "online").Field("firmware", firmware).Field("since", since);
  return j.EndObject().Text();
}

std::string OfflineJson(const std::string &reason, const std::string &since) {
  JsonWriter j;
  j.BeginObject().Field("state", "offline").Field("reason", reason).Field("since", since);
  return j.EndObject().Text();
}

std::string MonitorJson(bool online, int sensors, int sensorsOnline, long long dropped) {
  JsonWriter j;
  j.BeginObject()
      .Field("state", online ? "online" : "offline")
      .Field("sensors", sensors)
      .Field("online", sensorsOnline)
      .Field("dropped", dropped);
  return j.EndObject().Text();
}

std::string MonitorWillJson(void) {
  JsonWriter j;
  j.BeginObject().Field("state", "offline").Field("reason", "connection lost");
  return j.EndObject().Text();
}
