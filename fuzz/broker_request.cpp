// A message on a monitor's request topics, as any client of the broker may
// publish one: the first byte's low bit says retained, the topic runs to the
// first null byte (MQTT topics hold none), the payload is the rest. Whatever
// arrives is either refused with one line for the error answer, or read into a
// request that kld7q's own builder writes back to the same request. The same
// bytes as an answer or a sensor's state, as kld7q takes them, never crash.
#include <string>

#include "broker_requests.h"
#include "targets.h"

namespace {

const char kName[] = "broker_request";

bool SameRequest(const BrokerRequest &a, const BrokerRequest &b) {
  if (a.kind != b.kind || a.id != b.id || a.client != b.client || a.memory != b.memory ||
      a.wholeSet != b.wholeSet || a.verify != b.verify || a.channels != b.channels ||
      a.fields != b.fields)
    return false;
  return !a.wholeSet || ChangedFields(a.words, b.words).empty();
}

}  // namespace

int FuzzBrokerRequest(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool retained = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t end = rest.find('\0');
  const std::string topic = rest.substr(0, end);
  const std::string payload = end == std::string::npos ? "" : rest.substr(end + 1);

  std::string sensor;
  RequestKind kind = RequestKind::kIdentify;
  if (!ParseRequestTopic("kld7q", topic, &sensor, &kind)) kind = RequestKind::kSend;
  BrokerRequest request;
  std::string error;
  if (ParseRequest(kind, payload, retained, &request, &error)) {
    FUZZ_CHECK(kName, !retained);
    FUZZ_CHECK(kName, CheckRequestId(request.id));
    BrokerRequest again;
    std::string why;
    FUZZ_CHECK(kName, ParseRequest(kind, RequestPayload(request), false, &again, &why));
    FUZZ_CHECK(kName, SameRequest(request, again));
  } else {
    FUZZ_CHECK(kName, !error.empty());
    FUZZ_CHECK(kName, error.find('\n') == std::string::npos);
    FUZZ_CHECK(kName, request.id.empty() || CheckRequestId(request.id));
    BrokerAnswer answer;
    std::string why;
    FUZZ_CHECK(kName, ParseAnswer(ErrorAnswer(request.id, error), &answer, &why));
    FUZZ_CHECK(kName, answer.error == error && answer.id == request.id);
  }

  BrokerAnswer answer;
  if (ParseAnswer(payload, &answer, &error) && answer.ok) {
    int memory = 0;
    ParameterSet set{};
    std::string text;
    bool supported = false;
    SendOutcome outcome;
    std::vector<std::pair<int, ChannelCurves>> curves;
    ParseIdentifyData(answer.data, &text, &supported, &error);
    ParseGetData(answer.data, &memory, &set, &error);
    ParseSendData(answer.data, &outcome, &error);
    ParseCurvesData(answer.data, &curves, &error);
  }
  SensorState state;
  ParseSensorState(payload, &state, &error);
  return 0;
}
