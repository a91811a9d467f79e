// kld7q's one connection to the MQTT broker for a whole run: requests to
// watched sensors published on their request topics, answers taken from their
// response topics by transaction id (broker_requests.h is the protocol), the
// sensors' retained states and the monitors' own topics kept as they come.
//
// Threads: one network thread of ours owns the libmosquitto handle (a fresh one
// per connection) and is woken at once by a pipe when a request waits; any
// number of command threads ask at the same time and each waits for its own
// answer. A lost connection is made again (0.5 s doubling to 4 s); after it the
// subscriptions are made anew and every request still unanswered is published
// again with the same id, which the monitor answers once. A request whose
// answer does not come within the answer wait is reported so, never dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker_connection.h"
#include "broker_requests.h"

struct mosquitto_message;
struct mqtt5__property;

struct BrokerClientOptions {
  MqttSettings broker;  // clientId empty: one made up for this run
  std::string topicPrefix = kDefaultTopicPrefix;
  std::vector<std::string> sensors;  // topic-safe names: subscribed at start
  int answerWaitMs = kAnswerWaitSeconds * 1000;
  std::string clientName;  // the request's "client"; empty: user@host
};

class BrokerClient {
 public:
  explicit BrokerClient(BrokerClientOptions options);
  ~BrokerClient();  // disconnects and ends the thread
  BrokerClient(const BrokerClient &) = delete;
  BrokerClient &operator=(const BrokerClient &) = delete;

  // Connects and subscribes to every sensor's state and response topics and to
  // the monitors' own topics; returns once the broker confirmed them. False
  // with a one-line *reason when the broker cannot be reached, refuses us (the
  // user name, the password, the certificate), does not answer in time, or a
  // stop came. Call once.
  bool Start(std::string *reason);

  enum class Outcome { kDone, kFailed, kStopped };
  // The sensor's retained state, waited for up to kStateWaitMs after its
  // subscription; kFailed "no monitor serves sensor NAME on this broker" when
  // none came, or the broker refused us the sensor's topics. *monitorOffline
  // names the watching monitor's own offline reason when its topic says it is
  // gone ("" while it is there or unknown).
  Outcome State(const std::string &sensor, SensorState *state, std::string *monitorOffline,
                std::string *reason);
  // Publishes request (its id and client set here) to the sensor's request topic
  // and waits for the answer with its id, up to the answer wait. kFailed with
  // *reason when none came in time (mightHaveRun: said so for a write), the
  // monitor's topic says it went away, the broker refused the request or us.
  // An error answer is kDone: answer->ok is false.
  Outcome Ask(const std::string &sensor, BrokerRequest request, BrokerAnswer *answer,
              std::string *reason);

  int answerWaitMs() const { return options_.answerWaitMs; }

 private:
  struct Pending {
    std::string sensor;
    RequestKind kind;
    std::string id, topic, payload;
    bool published = false;                           // on the current connection
    std::chrono::steady_clock::time_point retryAt{};  // not before, when no one took it
    bool noTaker = false;                             // the broker had no subscriber for it
    bool done = false;
    BrokerAnswer answer;
    std::string failure;  // set by the network thread: fails at once
  };
  struct SensorEntry {
    bool subscribed = false;  // the broker confirmed its topics once
    std::chrono::steady_clock::time_point subscribedAt{};
    std::string refused;  // the broker refused its topics
    bool hasState = false;
    SensorState state;
    std::string badState, badAnswer;  // the last payload that was no state, no answer
  };
  struct MonitorEntry {
    bool online = true;
    std::string reason;
  };

  void Run();
  bool Connect();
  void Disconnect(const std::string &why);
  void Subscribe();
  void PublishWaiting();
  void FailAll(const std::string &why);
  void Wake();
  void TakeMessage(const std::string &topic, const std::string &payload, bool retained);
  void TakeSubscribed(int mid, int count, const int *granted);
  void TakePuback(int mid, int reasonCode);
  bool Waitable(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point until,
                const std::function<bool()> &done);

  static void OnConnect(struct mosquitto *, void *self, int rc);
  static void OnMessage(struct mosquitto *, void *self, const struct mosquitto_message *message);
  static void OnSubscribe(struct mosquitto *, void *self, int mid, int count, const int *granted);
  static void OnPublish(struct mosquitto *, void *self, int mid, int reasonCode,
                        const struct mqtt5__property *);  // mosquitto_property
  static void OnLog(struct mosquitto *, void *self, int level, const char *text);

  BrokerClientOptions options_;
  std::string where_;  // mqtt://HOST:PORT for messages
  std::thread thread_;
  int wakePipe_[2] = {-1, -1};

  std::mutex mutex_;  // guards everything below up to the network thread's own
  std::condition_variable changed_;
  bool quit_ = false;
  bool started_ = false;      // the first connection is made and subscribed
  std::string startFailure_;  // the first connection failed for good
  std::string refusal_;       // the broker refused us: every request fails with it
  std::string lost_;          // while the connection is down: why
  std::map<std::string, SensorEntry> sensors_;
  std::map<std::string, std::string> stateTopics_;  // state topic -> sensor, fixed at the start
  std::map<std::string, MonitorEntry> monitors_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;  // by id
  unsigned long long counter_ = 0;
  unsigned long long random_ = 0;

  // The network thread's own.
  struct mosquitto *mosq_ = nullptr;
  bool connected_ = false;
  bool everConnected_ = false;
  int connack_ = -1;                                     // -1 until the broker answered CONNECT
  std::map<int, std::vector<std::string>> subscribing_;  // SUBSCRIBE id -> sensors ("" monitors)
  std::map<int, std::string> inFlight_;                  // PUBLISH id -> request id
  std::string libraryError_;
  std::chrono::steady_clock::time_point nextAttempt_{}, connackBy_{};
  int retryMs_ = 0;
};
