// One connection of the publisher to the broker, driven by its network thread
// alone: libmosquitto's for TLS, our own on a plain socket for mqtt://, where
// every message due leaves in one send and every acknowledgement that came is
// read in one recv. Both speak in libmosquitto's MOSQ_ERR_ codes, so the
// publisher words and retries their failures alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broker_connection.h"
#include "broker_requests.h"

struct MqttIncoming;

constexpr int kMqttKeepAliveSeconds = 30;
// The largest packet the broker may send us: a request at its limit with room
// for its topic and MQTT 5 properties. Anything larger it drops, unread by us.
constexpr uint32_t kMqttIncomingPacketLimit = kRequestPayloadLimit + 16 * 1024;

// What the broker said since the publisher last looked.
struct MqttConnectionEvents {
  int connack = -1;       // the CONNACK's reason code; -1 until it came
  std::vector<int> acks;  // message ids the broker took (PUBACK), or written at QoS 0
  std::function<void(const MqttIncoming &message)> message;
  std::function<void(int reason)> subscriptionRefused;  // a SUBACK reason from 0x80
};

class MqttConnection {
 public:
  virtual ~MqttConnection() = default;
  // Reaches the broker and sends CONNECT; its answer comes to the events. A
  // MOSQ_ERR_ code, *error in words.
  virtual int Open(std::string *error) = 0;
  virtual int Socket() const = 0;
  virtual bool WantWrite() const = 0;
  // Read from the socket and not yet taken (TLS): no socket event announces it.
  virtual bool Buffered() const = 0;
  // What arrived, what waits to be written, the keep-alive: MOSQ_ERR_ codes.
  virtual int Read() = 0;
  virtual int Write() = 0;
  virtual int Misc() = 0;
  // When Misc next has work (a ping due, or its answer's deadline); the network
  // thread sleeps no longer. max(): it only needs a turn now and then.
  virtual std::chrono::steady_clock::time_point MiscDue() const {
    return std::chrono::steady_clock::time_point::max();
  }
  // Queues a message once connected; *mid comes back in the events' acks. A
  // MOSQ_ERR_ code, as mosquitto_publish_v5's.
  virtual int Publish(int *mid, const std::string &topic, const std::string &payload, int qos,
                      bool retain, const std::string &correlation) = 0;
  virtual int Subscribe(const std::vector<std::string> &filters, int qos) = 0;
  // Messages that may await their acknowledgement at once.
  virtual size_t Window() const = 0;
  // Sends DISCONNECT and gives it up to ms to leave.
  virtual void Close(int ms) = 0;
  // rc from the calls above in words (a TLS failure with its reason).
  virtual std::string ErrorText(int rc) = 0;
  // rc before any success means the configuration is wrong (a certificate, TLS).
  virtual bool RefusedForGood(int rc) = 0;
};

std::unique_ptr<MqttConnection> MakeLibraryConnection(const MqttSettings &settings,
                                                      MqttConnectionEvents &events);
std::unique_ptr<MqttConnection> MakePlainConnection(const MqttSettings &settings,
                                                    MqttConnectionEvents &events);
