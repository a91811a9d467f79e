// The connection on libmosquitto, for TLS: the library's calls and callbacks
// all run on the publisher's network thread, and a fresh handle per connection
// leaves nothing of the last one behind.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mqtt_connection.h"
#include "mqtt_publisher.h"

namespace {

// Messages handed to the library at once: as many as it keeps in flight. More
// would wait in its own lists, which it walks for every acknowledgement.
constexpr size_t kWindow = 100;

class LibraryConnection : public MqttConnection {
 public:
  LibraryConnection(const MqttSettings &settings, MqttConnectionEvents &events)
      : settings_(settings), events_(events) {}
  ~LibraryConnection() override {
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  }

  int Open(std::string *error) override {
    mosq_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
      *error = "cannot create the client: " + std::string(std::strerror(errno));
      return MOSQ_ERR_NOMEM;
    }
    // Publishing only queues; the network thread writes what queued in one go.
    // Left unthreaded, the library writes each message as it is published.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_log_callback_set(mosq_, OnLog);
    mosquitto_message_v5_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_v5_callback_set(mosq_, OnSubscribe);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(kWindow));
    int rc = ConfigureMqttClient(mosq_, settings_);
    if (rc == MOSQ_ERR_SUCCESS) {
      mosquitto_property *properties = nullptr;
      rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                        kMqttIncomingPacketLimit);
      if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_bind_v5(mosq_, settings_.host.c_str(), settings_.port,
                                       kMqttKeepAliveSeconds, nullptr, properties);
      mosquitto_property_free_all(&properties);
    }
    if (rc != MOSQ_ERR_SUCCESS) *error = ErrorText(rc);
    return rc;
  }
  int Socket() const override { return mosquitto_socket(mosq_); }
  bool WantWrite() const override { return mosquitto_want_write(mosq_); }
  bool Buffered() const override { return MqttBytesBuffered(mosq_); }
  int Read() override {
    int rc;
    do {
      rc = mosquitto_loop_read(mosq_, 1);
    } while (rc == MOSQ_ERR_SUCCESS && MqttBytesBuffered(mosq_));
    // The library formats a log line for every packet while a callback is set;
    // only a TLS failure needs its words.
    if (events_.connack == 0 && !settings_.tls && !quiet_) {
      quiet_ = true;
      mosquitto_log_callback_set(mosq_, nullptr);
    }
    return rc;
  }
  int Write() override {
    // The library writes message by message: corked, they leave in as few
    // segments as they fit, and the broker reads them so.
    const int fd = mosquitto_socket(mosq_);
    const int on = 1, off = 0;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    const int rc = mosquitto_loop_write(mosq_, 1);
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    return rc;
  }
  int Misc() override { return mosquitto_loop_misc(mosq_); }
  int Publish(int *mid, const std::string &topic, const std::string &payload, int qos, bool retain,
              const std::string &correlation) override {
    mosquitto_property *properties = nullptr;
    int rc = MOSQ_ERR_SUCCESS;
    if (!correlation.empty())
      rc =
          mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                        static_cast<uint16_t>(correlation.size()));
    if (rc == MOSQ_ERR_SUCCESS)
      rc = mosquitto_publish_v5(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), qos, retain, properties);
    mosquitto_property_free_all(&properties);
    return rc;
  }
  int Subscribe(const std::vector<std::string> &filters, int qos) override {
    std::vector<char *> batch;
    for (const std::string &filter : filters) batch.push_back(const_cast<char *>(filter.c_str()));
    return mosquitto_subscribe_multiple(mosq_, nullptr, static_cast<int>(batch.size()),
                                        batch.data(), qos, 0, nullptr);
  }
  size_t Window() const override { return kWindow; }
  void Close(int ms) override {
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, ms, 1);
  }
  std::string ErrorText(int rc) override {
    return rc == MOSQ_ERR_TLS ? TlsFailureText(mosq_, rc, libraryError_) : MqttErrorText(rc);
  }
  bool RefusedForGood(int rc) override {
    return rc == MOSQ_ERR_TLS && !TornHandshake(libraryError_);
  }

 private:
  static LibraryConnection &Of(void *self) { return *static_cast<LibraryConnection *>(self); }
  static void OnConnect(struct mosquitto *, void *self, int rc) { Of(self).events_.connack = rc; }
  static void OnPublish(struct mosquitto *, void *self, int mid) {
    Of(self).events_.acks.push_back(mid);
  }
  static void OnLog(struct mosquitto *, void *self, int level, const char *text) {
    // The library tells the reason of a TLS failure only here.
    LibraryConnection &connection = Of(self);
    if ((level & MOSQ_LOG_ERR) != 0 && connection.libraryError_.empty() && text != nullptr)
      connection.libraryError_ = text;
  }
  static void OnMessage(struct mosquitto *, void *self, const struct mosquitto_message *m,
                        const mosquitto_property *properties) {
    LibraryConnection &connection = Of(self);
    if (!connection.events_.message || m == nullptr || m->topic == nullptr) return;
    MqttIncoming incoming;
    incoming.topic = m->topic;
    if (m->payloadlen > 0)
      incoming.payload.assign(static_cast<const char *>(m->payload),
                              static_cast<size_t>(m->payloadlen));
    incoming.retained = m->retain;
    char *responseTopic = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic,
                                       false) != nullptr &&
        responseTopic != nullptr)
      incoming.responseTopic = responseTopic;
    std::free(responseTopic);
    void *correlation = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                       &length, false) != nullptr &&
        correlation != nullptr)
      incoming.correlationData.assign(static_cast<const char *>(correlation), length);
    std::free(correlation);
    connection.events_.message(incoming);
  }
  static void OnSubscribe(struct mosquitto *, void *self, int, int count, const int *granted,
                          const mosquitto_property *) {
    LibraryConnection &connection = Of(self);
    for (int i = 0; i < count; ++i)
      if (granted[i] >= 0x80 && connection.events_.subscriptionRefused)
        connection.events_.subscriptionRefused(granted[i]);
  }

  const MqttSettings &settings_;
  MqttConnectionEvents &events_;
  struct mosquitto *mosq_ = nullptr;
  std::string libraryError_;  // the library's first error text of this connection
  bool quiet_ = false;
};

}  // namespace

std::unique_ptr<MqttConnection> MakeLibraryConnection(const MqttSettings &settings,
                                                      MqttConnectionEvents &events) {
  return std::make_unique<LibraryConnection>(settings, events);
}
