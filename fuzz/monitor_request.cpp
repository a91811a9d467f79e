// A message as the monitor takes it from the broker, any client's: the first
// byte's bits say retained (1), writes allowed (2) and a sensor that answers a
// write without keeping it (4); then the topic up to a null byte, the payload
// up to the next, and the rest is the MQTT 5 response topic (and its
// correlation data). The message goes in as it came and once more on a watched
// sensor's request topic, twice (a QoS 1 duplicate), the jobs run on a sensor
// that answers, and once again after. Every answer is one of the protocol's on
// a topic the monitor may speak on, and no write is ever done twice.
#include <cstdio>
#include <string>
#include <vector>

#include "broker_requests.h"
#include "broker_service.h"
#include "line_queue.h"
#include "monitor_log.h"
#include "sensor_link.h"
#include "targets.h"

namespace {

const char kName[] = "monitor_request";

class AnsweringSensor : public SensorLink {
 public:
  explicit AnsweringSensor(bool keepsWrites) : keepsWrites_(keepsWrites) {}
  bool Open(std::string *) override { return true; }
  bool Identify(std::string *firmware, std::string *) override {
    *firmware = "KLD-7Q";
    return true;
  }
  bool ReadParameters(ParameterSet *set, std::string *reason) override {
    return ReadParameters(MEMORY_RAM, set, reason);
  }
  bool ReadFrame(MeasurementFrame *, std::string *) override { return true; }
  void Close() override {}
  bool ReadParameters(int memory, ParameterSet *set, std::string *) override {
    *set = sets_[memory == MEMORY_EEPROM];
    return true;
  }
  bool WriteParameters(int memory, const ParameterSet &set, std::string *) override {
    ++writes;
    if (keepsWrites_) sets_[memory == MEMORY_EEPROM] = set;
    return true;
  }
  bool ReadCurves(int, ChannelCurves *curves, std::string *) override {
    *curves = ChannelCurves{};
    return true;
  }
  int writes = 0;

 private:
  bool keepsWrites_;
  ParameterSet sets_[2] = {DefaultParameterSet(), DefaultParameterSet()};
};

class Context : public LineContext {
 public:
  explicit Context(SensorLink &link) : link_(link) {}
  SensorLink &Link() override { return link_; }
  bool ReadOnly() const override { return false; }
  void Changed(int, const ParameterSet &, const ParameterSet &) override {}
  std::string LastFrameJson() override {
    return R"({"time":"2026-05-01T12:00:00.000Z","seq":1,"measValue":[1,2,3,4,5,6,7,8,9],)"
           R"("inputState":0,"triggerState":0})";
  }

 private:
  SensorLink &link_;
};

std::FILE *Discard() {
  static std::FILE *null = std::fopen("/dev/null", "w");
  return null;
}

}  // namespace

int FuzzMonitorRequest(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool retained = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t topicEnd = rest.find('\0');
  const std::string topic = rest.substr(0, topicEnd);
  const size_t payloadEnd =
      topicEnd == std::string::npos ? topicEnd : rest.find('\0', topicEnd + 1);
  const std::string payload =
      topicEnd == std::string::npos ? "" : rest.substr(topicEnd + 1, payloadEnd - topicEnd - 1);
  const std::string responseTopic =
      payloadEnd == std::string::npos ? "" : rest.substr(payloadEnd + 1);

  MonitorLog log(false, Discard());
  LineQueue line;
  BrokerServiceOptions options;
  options.topicPrefix = "kld7q";
  options.sensors = {"s1"};
  options.allowWrites = (data[0] & 2) != 0;
  std::vector<MqttMessage> answers;
  BrokerService service(
      options, {&line}, [&](MqttMessage m) { answers.push_back(std::move(m)); }, log);
  AnsweringSensor sensor((data[0] & 4) != 0);
  Context context(sensor);

  // On the watched sensor: the kind the topic names, or its last level as it is.
  std::string watched, leaf = topic.substr(topic.rfind('/') + 1);
  RequestKind kind = RequestKind::kIdentify;
  if (ParseRequestTopic("kld7q", topic, &watched, &kind)) leaf = RequestKindName(kind);
  const MqttIncoming ours{"kld7q/s1/request/" + leaf, payload, retained, responseTopic,
                          responseTopic};

  service.Take({topic, payload, retained, responseTopic, responseTopic});
  service.Take(ours);
  service.Take(ours);
  for (LineJob job; line.Take(&job);) job.run(context);
  service.Take(ours);
  for (LineJob job; line.Take(&job);) job.run(context);
  line.Close("the monitor stopped");

  FUZZ_CHECK(kName, sensor.writes <= 1);
  FUZZ_CHECK(kName, sensor.writes == 0 || options.allowWrites);
  for (const MqttMessage &m : answers) {
    FUZZ_CHECK(kName, m.answer && !m.retained);
    FUZZ_CHECK(kName, PublishableTopic(m.topic));
    // Under the prefix only the sensor's own response topic; a requester's
    // topic only outside it.
    FUZZ_CHECK(kName, m.topic.rfind("kld7q/", 0) == 0 ? m.topic.rfind("kld7q/s1/response/", 0) == 0
                                                      : m.topic == responseTopic);
    BrokerAnswer answer;
    std::string error;
    FUZZ_CHECK(kName, ParseAnswer(m.payload, &answer, &error));
    FUZZ_CHECK(kName, answer.id.empty() || CheckRequestId(answer.id));
  }
  return 0;
}
