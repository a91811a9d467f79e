// Publishing to an MQTT broker: the monitor's one module that speaks MQTT. Messages wait in one
// bounded, ordered buffer of ours and leave it only when the broker has taken them (PUBACK at QoS
// 1, written at QoS 0); after a lost connection everything not yet taken goes out again, in order.
// At QoS 1 a subscriber may so see a frame twice, never miss one below the bound.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker_connection.h"
#include "mqtt_connection.h"

class MonitorLog;

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
  // An answer to a request: QoS 1 whatever --qos says, and never dropped to make
  // room for frames. correlationData: the request's MQTT 5 correlation data, sent
  // back with it ("" for none).
  bool answer = false;
  std::string correlationData = {};
};

// A message from a subscription, with the MQTT 5 properties a request may carry.
struct MqttIncoming {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::string responseTopic;    // "" when not given
  std::string correlationData;  // "" when not given
};

// A topic a message may be published to: valid UTF-8 without wildcards or a
// null character, at most 65535 bytes.
bool PublishableTopic(const std::string &topic);

class MqttPublisher {
 public:
  MqttPublisher(const MqttSettings &settings, MonitorLog &log);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher &) = delete;
  MqttPublisher &operator=(const MqttPublisher &) = delete;

  // Starts the network thread; it connects and reconnects (1 s doubling to 30 s)
  // by itself. Safe to call Publish before the first connection. A broker that
  // refuses the first connection for good (user name or password, client id,
  // protocol, the certificate or TLS) ends the attempts: Refusal says why. A
  // refusal after an earlier success is retried as any lost connection. A
  // connection lost soon after it was made, again and again, is said in the log
  // as a likely second client with the same client id.
  void Start();
  // Before Start: the filters subscribed at QoS 1 after every (re)connect, and
  // who gets each message that arrives on them (on the network thread; it may
  // Publish). Packets larger than a request's limit with its topic and
  // properties are not sent to us: the broker drops them.
  void Receive(std::vector<std::string> filters,
               std::function<void(const MqttIncoming &message)> handler);
  // The first connection's refusal, one line for the log; "" while there is none.
  std::string Refusal();
  // From any thread. A frame beyond the bound pushes out the oldest frame waiting
  // (counted in Dropped); answers are never pushed out. A retained message replaces an older one of
  // its topic still waiting, is never dropped, and is sent again after every reconnect, so a broker
  // that restarted without its store learns the states anew.
  void Publish(const std::string &topic, const std::string &payload, bool retained);
  // Several in their order under one lock, their texts moved in; *messages ends empty.
  void Publish(std::vector<MqttMessage> *messages);
  long long Dropped();
  // Delivers what waits for up to graceMs while the broker is there (cut short by
  // a second stop request, StopRequestCount), disconnects cleanly and ends the
  // thread; what could not go out is said in the log and counted in Undelivered.
  void Finish(int graceMs);
  long long Undelivered();

 private:
  struct Entry {
    unsigned long long id;
    std::string topic;
    std::string payload;
    bool retained;
    bool done;  // taken by the broker, dropped or replaced
    bool answer = false;
    std::string correlation = {};
  };
  void Run();
  // A MOSQ_ERR_ code; *forGood: a failure no retry cures (before any success).
  int Connect(std::string *error, bool *forGood);
  size_t Window() const;
  bool Room() const;  // under mutex_
  void Disconnect();
  bool SendWaiting();  // false: the library refused for the connection's sake
  void WakeLocked();
  void TakeAcks();
  // Given to the library already (it sends it, or it goes again after a reconnect).
  bool Handed(const Entry &entry) const;
  void PopDone();
  void EnqueueLocked(MqttMessage message);
  Entry *Find(unsigned long long id);
  void Announce(const std::string &what);

  void Subscribe();

  MqttSettings settings_;
  MonitorLog &log_;
  std::vector<std::string> filters_;
  std::function<void(const MqttIncoming &)> handler_;
  std::thread thread_;

  std::mutex mutex_;  // guards the buffer and the flags below
  std::condition_variable wake_;
  std::deque<Entry> queue_;
  unsigned long long nextId_ = 1;
  size_t sentCount_ = 0;  // entries from the front handed to this connection
  size_t frames_ = 0;     // frames waiting, not done
  unsigned long long dropCursor_ = 0;
  long long dropped_ = 0;
  long long droppedReported_ = 0;
  std::map<std::string, unsigned long long> waitingRetained_;  // topic -> entry
  std::map<std::string, std::string> retained_;                // topic -> latest payload
  bool finishing_ = false;
  std::string refusal_;
  long long undelivered_ = 0;
  std::chrono::steady_clock::time_point finishBy_;
  // The network thread waits in poll(2) on the broker's socket and this eventfd;
  // sleeping_: it waits or is about to, so the next Publish or Finish writes it.
  int wakeFd_ = -1;
  bool sleeping_ = false;

  // The network thread's own.
  std::unique_ptr<MqttConnection> connection_;
  MqttConnectionEvents events_;
  bool connected_ = false;
  // Message id -> entry + 1 (0: none), ids being 16 bits: no allocation a frame.
  std::vector<unsigned long long> inFlight_ = std::vector<unsigned long long>(65536, 0);
  size_t inFlightCount_ = 0;
  std::string lastAnnounced_;
  bool subscriptionRefusalSaid_ = false;
};
