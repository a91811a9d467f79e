// A stand-in for a kld7q monitor on the broker: the retained states of its
// sensors and its own topic (with its last will), and answers to their requests
// as the protocol has them, from parameter sets kept in memory. A request that
// comes again with an id already seen is answered once, from the record, and
// never written twice. No sensor and no line stand behind it.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "broker_connection.h"
#include "broker_requests.h"
#include "report.h"

class FakeMonitor {
 public:
  struct Sensor {
    std::string name = {};
    bool online = true;
    std::string reason = {};  // while offline
    std::string requests = kRequestsReadWrite;
    bool silent = false;        // takes its requests and never answers
    int sendDelayMs = 0;        // a write's answer leaves this much later
    std::string getError = {};  // an error answer to every get
  };

  ~FakeMonitor() { Stop(); }

  bool Start(int port, const std::string &clientId, std::vector<Sensor> sensors,
             const std::string &prefix = kDefaultTopicPrefix, const std::string &user = {},
             const std::string &password = {}) {
    mosquitto_lib_init();
    clientId_ = clientId;
    prefix_ = prefix;
    for (Sensor &sensor : sensors) {
      Kept &kept = sensors_[sensor.name];
      kept.ram = kept.eeprom = DefaultParameterSet();
      kept.sensor = std::move(sensor);
    }
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (mosq_ == nullptr) return false;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    const std::string will = R"({"state":"offline","reason":"connection lost"})";
    mosquitto_will_set(mosq_, MonitorTopic().c_str(), static_cast<int>(will.size()), will.data(), 1,
                       true);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    answerer_ = std::thread([this] { Answer(); });
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return subscribed_; });
  }

  // Gone as a crashed monitor goes: no DISCONNECT, so the broker sends its will.
  void Vanish() { End(false); }
  void Stop() { End(true); }

  // Requests of kind that arrived for sensor, repeats included.
  int Seen(const std::string &sensor, RequestKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensors_[sensor].seen[kind];
  }
  int Writes(const std::string &sensor) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensors_[sensor].writes;
  }
  // Requests that came again with an id already seen.
  int Repeats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return repeats_;
  }
  ParameterSet Ram(const std::string &sensor) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensors_[sensor].ram;
  }
  std::vector<std::string> Clients() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::string>(clients_.begin(), clients_.end());
  }

 private:
  struct Kept {
    Sensor sensor;
    ParameterSet ram{}, eeprom{};
    std::map<RequestKind, int> seen;
    int writes = 0;
  };
  struct Due {
    std::chrono::steady_clock::time_point at;
    std::string topic, payload, id;
  };

  std::string MonitorTopic() const { return prefix_ + "/" + kMonitorsLevel + "/" + clientId_; }

  void End(bool clean) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (answerer_.joinable()) answerer_.join();
    if (mosq_ == nullptr) return;
    if (clean) {
      const std::string offline = R"({"state":"offline","reason":"monitor stopped"})";
      mosquitto_publish(mosq_, nullptr, MonitorTopic().c_str(), static_cast<int>(offline.size()),
                        offline.data(), 1, true);
      mosquitto_disconnect(mosq_);
    }
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);  // without a DISCONNECT the socket just closes
    mosq_ = nullptr;
  }

  static void OnConnect(struct mosquitto *mosq, void *self, int rc) {
    auto *fake = static_cast<FakeMonitor *>(self);
    if (rc != 0) return;
    // Again after every reconnect: a restarted broker knows nothing of us.
    mosquitto_subscribe(mosq, nullptr, (fake->prefix_ + "/+/request/+").c_str(), 1);
    const std::string online = R"({"state":"online"})";
    mosquitto_publish(mosq, nullptr, fake->MonitorTopic().c_str(), static_cast<int>(online.size()),
                      online.data(), 1, true);
    std::lock_guard<std::mutex> lock(fake->mutex_);
    for (const auto &[name, kept] : fake->sensors_) {
      const Sensor &s = kept.sensor;
      JsonWriter j;
      j.BeginObject().Field("state", s.online ? "online" : "offline");
      if (s.online) j.Field("firmware", "KLD-7Q V2.10");
      if (!s.online) j.Field("reason", s.reason);
      j.Field("since", "2026-12-31T12:00:00.000+00:00").Field("monitor", fake->clientId_);
      j.Field(kRequestsField, s.requests).EndObject();
      const std::string state = j.Text();
      mosquitto_publish(mosq, nullptr, StateTopic(fake->prefix_, name).c_str(),
                        static_cast<int>(state.size()), state.data(), 1, true);
    }
  }

  static void OnSubscribe(struct mosquitto *, void *self, int, int, const int *) {
    auto *fake = static_cast<FakeMonitor *>(self);
    std::lock_guard<std::mutex> lock(fake->mutex_);
    fake->subscribed_ = true;
    fake->changed_.notify_all();
  }

  static void OnMessage(struct mosquitto *, void *self, const struct mosquitto_message *message) {
    static_cast<FakeMonitor *>(self)->Take(message->topic,
                                           std::string(static_cast<const char *>(message->payload),
                                                       static_cast<size_t>(message->payloadlen)),
                                           message->retain);
  }

  void Take(const std::string &topic, const std::string &payload, bool retained) {
    std::string name;
    RequestKind kind;
    if (!ParseRequestTopic(prefix_, topic, &name, &kind)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sensors_.find(name);
    if (found == sensors_.end()) return;
    Kept &kept = found->second;
    ++kept.seen[kind];
    BrokerRequest request;
    std::string error, answer;
    const std::string response = ResponseTopic(prefix_, name, kind);
    if (!ParseRequest(kind, payload, retained, &request, &error)) {
      queue_.push_back(
          {std::chrono::steady_clock::now(), response, ErrorAnswer(request.id, error), request.id});
      changed_.notify_all();
      return;
    }
    clients_.insert(request.client);
    if (answered_.count(request.id) != 0) {
      ++repeats_;
      // Answered once: from the record if it is out, else the one on its way serves.
      if (!answered_[request.id].empty())
        queue_.push_back(
            {std::chrono::steady_clock::now(), response, answered_[request.id], request.id});
      changed_.notify_all();
      return;
    }
    answered_[request.id];  // on its way
    if (kept.sensor.silent) return;
    const Sensor &s = kept.sensor;
    ParameterSet &set = request.memory == MEMORY_EEPROM ? kept.eeprom : kept.ram;
    switch (kind) {
      case RequestKind::kIdentify:
        answer = OkAnswer(request.id, IdentifyData("KLD-7Q V2.10", true));
        break;
      case RequestKind::kGet:
        answer = s.getError.empty() ? OkAnswer(request.id, GetData(request.memory, set))
                                    : ErrorAnswer(request.id, s.getError);
        break;
      case RequestKind::kSend: {
        if (s.requests != kRequestsReadWrite) {
          answer = ErrorAnswer(request.id, "writes are not allowed on this monitor");
          break;
        }
        ParameterSet written = set;
        ApplyRequestToSet(request, &written);
        const std::vector<FieldChange> changed = ChangedFields(set, written);
        set = written;
        ++kept.writes;
        answer =
            OkAnswer(request.id, SendData(request.memory, written, changed, {}, request.verify));
        break;
      }
      case RequestKind::kCurves: {
        std::vector<std::pair<int, ChannelCurves>> curves;
        for (int channel : request.channels) {
          ChannelCurves c{};
          for (int i = 0; i < CURVE_POINT_COUNT; ++i) {
            c.norm[i] = static_cast<unsigned short>(100 * channel + i);
            c.raw1[i] = static_cast<unsigned short>(1000 + i);
            c.raw2[i] = static_cast<unsigned short>(2000 + i);
          }
          curves.emplace_back(channel, c);
        }
        answer = OkAnswer(request.id, CurvesData(curves));
        break;
      }
      case RequestKind::kFrame:
        answer = ErrorAnswer(request.id, "no frame polled yet");
        break;
    }
    queue_.push_back({std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kind == RequestKind::kSend ? s.sendDelayMs : 0),
                      response, answer, request.id});
    changed_.notify_all();
  }

  // Answers leave on their own thread, each when it is due.
  void Answer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      auto next = queue_.begin();
      for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->at < next->at) next = it;
      if (next == queue_.end()) {
        changed_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < next->at) {
        changed_.wait_until(lock, next->at);
        continue;
      }
      Due due = *next;
      queue_.erase(next);
      if (!due.id.empty()) answered_[due.id] = due.payload;
      lock.unlock();
      mosquitto_publish(mosq_, nullptr, due.topic.c_str(), static_cast<int>(due.payload.size()),
                        due.payload.data(), 1, false);
      lock.lock();
    }
  }

  struct mosquitto *mosq_ = nullptr;
  std::string clientId_, prefix_;
  std::thread answerer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false, subscribed_ = false;
  std::map<std::string, Kept> sensors_;
  std::map<std::string, std::string> answered_;  // id -> the answer ("" while on its way)
  std::set<std::string> clients_;
  std::deque<Due> queue_;
  int repeats_ = 0;
};
