// Requests to watched sensors through the MQTT broker: the topics, the
// requests kld7q builds and the monitor reads, the answers the monitor builds
// and kld7q reads. Both sides use this one module, so they cannot disagree.
// Texts only, no I/O.
//
//   PREFIX/SENSOR/request/KIND    a request, QoS 1, never retained
//   PREFIX/SENSOR/response/KIND   its answer, QoS 1, not retained; also on the
//                                 request's MQTT 5 response topic, with its
//                                 correlation data, when it names one
//   KIND: identify, get, send, curves, frame
//
// A request is one JSON object of at most kRequestPayloadLimit bytes:
//   "id"       required: 1 to 64 characters of A-Z a-z 0-9 . _ : -
//   "client"   who asks, for events and logs (at most 64 printable
//              characters; default "anonymous"); the broker's ACLs, not this
//              name, keep others out
//   get:    "memory": "ram" | "eeprom" (default "ram")
//   send:   "memory"; either "words": [19 integers 0..65535, the order of the
//           parameter file's items, then the reserved word] or "parameters":
//           {"<item>": integer, ...} (the others as read from that memory
//           first); "verify": true | false (default true)
//   curves: "channels": [0, 1, 2] (a non-empty subset, each once; default all)
//   identify, frame: no more fields
// Anything else (an unknown field, a wrong type, a value out of range, a key
// twice, malformed JSON, too large, a retained message) is refused with an
// error answer that says what.
//
// An answer: {"id": ID, "status": "ok", "data": {...}} or {"id": ID, "status":
// "error", "error": "<one line>"} with "state": "offline" when the sensor is
// offline; "id" is null for a request without a usable one. Data:
//   identify {"firmware": TEXT, "supported": BOOL}
//   get      {"memory": M, "words": [19], "parameters": {...}}
//   send     {"memory": M, "words": [19 written], "changed": [{"field","old",
//            "new"}...], "warnings": [TEXT...], "verified": BOOL}
//   curves   {"curves": [{"channel": C, "norm": [64], "raw1": [64], "raw2": [64]}...]}
//   frame    the last frame polled, as the frame topic carries it
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "json_reader.h"
#include "options.h"
#include "paramset.h"
#include "sensor_data.h"

enum class RequestKind { kIdentify, kGet, kSend, kCurves, kFrame };

enum : size_t {
  kRequestPayloadLimit = 64 * 1024,
  kAnswerPayloadLimit = 1024 * 1024,  // a frame or three channels of curves are far less
  kStatePayloadLimit = 64 * 1024,
};
enum { kRequestIdLimit = 64, kRequestClientLimit = 64 };
// A request not started this long after it arrived is answered as not served.
enum { kRequestStartSeconds = 10 };
// kld7q: the wait for a sensor's retained state after subscribing, and for an answer.
enum { kStateWaitMs = 2000, kAnswerWaitSeconds = 20 };

extern const char kAnonymousClient[];  // "anonymous"

// "identify", "get", ...
const char *RequestKindName(RequestKind kind);
bool RequestKindFromName(const std::string &name, RequestKind *kind);

// sensor: the name as the monitor publishes it (TopicSafeName).
std::string RequestTopic(const std::string &prefix, const std::string &sensor, RequestKind kind);
std::string ResponseTopic(const std::string &prefix, const std::string &sensor, RequestKind kind);
std::string StateTopic(const std::string &prefix, const std::string &sensor);
// PREFIX/SENSOR/request/+ and PREFIX/SENSOR/response/+.
std::string RequestFilter(const std::string &prefix, const std::string &sensor);
std::string ResponseFilter(const std::string &prefix, const std::string &sensor);
// True when topic is PREFIX/SENSOR/request/KIND (resp. response) with one
// sensor level and a known KIND; *sensor and *kind then hold them.
bool ParseRequestTopic(const std::string &prefix, const std::string &topic, std::string *sensor,
                       RequestKind *kind);
bool ParseResponseTopic(const std::string &prefix, const std::string &topic, std::string *sensor,
                        RequestKind *kind);

struct BrokerRequest {
  RequestKind kind = RequestKind::kIdentify;
  std::string id;
  std::string client = kAnonymousClient;
  int memory = MEMORY_RAM;  // get, send
  // send: the whole set ("words"), or some items ("parameters"), in file order.
  bool wholeSet = false;
  ParameterSet words{};
  std::vector<std::pair<const ParameterFileItem *, unsigned short>> fields;
  bool verify = true;
  std::vector<int> channels = {0, 1, 2};  // curves, ascending
};

// A valid id: 1 to kRequestIdLimit characters of A-Z a-z 0-9 . _ : -
bool CheckRequestId(const std::string &id);
// kld7q's ids: the client id made id-safe and cut to leave room, the counter
// and 64 random bits in hex, so two runs never meet.
std::string MakeRequestId(const std::string &clientId, unsigned long long counter,
                          unsigned long long random);

// kld7q: the payload of a request (kind, id and the fields of its kind).
std::string RequestPayload(const BrokerRequest &request);
// The monitor: a request as it arrived on the request topic of kind. False
// with a one-line *error for the error answer; request->id is then the id when
// it was usable, else "" (answered with a null id).
bool ParseRequest(RequestKind kind, const std::string &payload, bool retained,
                  BrokerRequest *request, std::string *error);
// The monitor: a send request's set: its words, or its items over *set (the
// set read from the memory first).
void ApplyRequestToSet(const BrokerRequest &request, ParameterSet *set);

// The monitor's answers. id "" is written as null.
std::string OkAnswer(const std::string &id, const std::string &dataJson);
std::string ErrorAnswer(const std::string &id, const std::string &error, bool offline = false);

struct FieldChange {
  std::string field;
  unsigned short before = 0, after = 0;
};
// The items (then "Reserved") whose values differ, in file order.
std::vector<FieldChange> ChangedFields(const ParameterSet &before, const ParameterSet &after);
// A read-back that differs from what was written, naming the first field that
// differs: "read-back differs: Power0 written 5, read 6"; "" when they agree.
std::string ReadBackDifference(const ParameterSet &written, const ParameterSet &back);

std::string IdentifyData(const std::string &firmware, bool supported);
std::string GetData(int memory, const ParameterSet &set);
std::string SendData(int memory, const ParameterSet &written,
                     const std::vector<FieldChange> &changed,
                     const std::vector<std::string> &warnings, bool verified);
std::string CurvesData(const std::vector<std::pair<int, ChannelCurves>> &curves);

// kld7q: an answer read. False with *error when it is no answer of this
// protocol (too large, malformed, a wrong shape).
struct BrokerAnswer {
  std::string id;  // "" when null
  bool ok = false;
  std::string error;  // a failure's reason
  bool offline = false;
  JsonValue data;  // success: the object
};
bool ParseAnswer(const std::string &payload, BrokerAnswer *answer, std::string *error);

bool ParseIdentifyData(const JsonValue &data, std::string *firmware, bool *supported,
                       std::string *error);
// The set as it arrived from the sensor (the words; "parameters" only repeats them).
bool ParseGetData(const JsonValue &data, int *memory, ParameterSet *set, std::string *error);
struct SendOutcome {
  int memory = MEMORY_RAM;
  ParameterSet written{};
  std::vector<FieldChange> changed;
  std::vector<std::string> warnings;
  bool verified = false;
};
bool ParseSendData(const JsonValue &data, SendOutcome *outcome, std::string *error);
bool ParseCurvesData(const JsonValue &data, std::vector<std::pair<int, ChannelCurves>> *curves,
                     std::string *error);

// A sensor's retained state as kld7q reads it: "state" online or offline, with
// "reason", "firmware", "monitor" (the monitor's client id) and "requests"
// ("read", "read-write", or "" from a monitor that serves none).
struct SensorState {
  bool online = false;
  std::string reason, firmware, monitor, requests;
};
bool ParseSensorState(const std::string &payload, SensorState *state, std::string *error);
// The state's field naming what a monitor serves, and its two values.
extern const char kRequestsField[], kRequestsRead[], kRequestsReadWrite[];
