// Requests through the broker to the sensors this monitor watches (topics and
// payloads: broker_requests.h). A request becomes a job on its sensor's line
// queue, served by the poller between its polls; its answer goes out through
// the publish callback on PREFIX/SENSOR/response/KIND and, when the request
// named one, on its MQTT 5 response topic with its correlation data.
//
// Each request is run at most once: per sensor a record of recent ids (kind and
// id) keeps their answers. A repeat (a QoS 1 duplicate, a client asking again
// after a lost connection) while the first still waits or runs gets no second
// answer on the same topics, only on a response topic not yet named; a repeat
// after it is answered from the record and never run again, so a write is never
// done twice. The record keeps the last kRecordedRequests ids of each sensor, for
// at most kRecordedSeconds and kRecordedBytes of answers; ids still waiting or
// running always stay. A repeat whose payload differs from the first is refused.
//
// Writes ("send") are refused unless allowed (--allow-writes) and while the
// monitor is read-only. A request for a sensor the monitor does not watch is
// ignored: another monitor may watch it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_queue.h"
#include "mqtt_publisher.h"

class MonitorLog;

struct BrokerServiceOptions {
  std::string topicPrefix;
  std::vector<std::string> sensors;  // the topic-safe names; sensors[i] is served on lines[i]
  bool allowWrites = false;
  bool readOnly = false;  // refuses writes even when allowed
};

enum : size_t {
  kRecordedRequests = 1024,
  kRecordedBytes = 256 * 1024,
};
enum { kRecordedSeconds = 600 };

// The option that allows writes through the broker.
extern const char kAllowWritesOption[];  // "--allow-writes"

class BrokerService {
 public:
  // publish: from any thread (the one that hands a request in, a poller, or the
  // one that stops the monitor); it must not call back into the service.
  using Publish = std::function<void(MqttMessage message)>;
  BrokerService(BrokerServiceOptions options, std::vector<LineQueue *> lines, Publish publish,
                MonitorLog &log);
  ~BrokerService();
  BrokerService(const BrokerService &) = delete;
  BrokerService &operator=(const BrokerService &) = delete;

  // PREFIX/SENSOR/request/+ of every sensor watched, for the subscription.
  std::vector<std::string> Filters() const;
  // kRequestsRead or kRequestsReadWrite, for the sensors' states.
  const char *Serves() const;

  // A message from the broker, from any thread. A request for a watched sensor
  // is answered, now (malformed, refused, repeated, the queue full) or when its
  // job ends; anything else is ignored.
  void Take(const MqttIncoming &message);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the jobs, which may end after the service
};
