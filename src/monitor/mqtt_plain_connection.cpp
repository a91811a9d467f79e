// The connection of our own on a plain socket: packets are built into one
// buffer and leave in as few sends as the socket takes; what the broker sent is
// read in one recv and split here. libmosquitto writes and reads packet by
// packet, a few system calls for each, which at tens of thousands of frames a
// second costs more than the polling of the sensors.
#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "mqtt_codec.h"
#include "mqtt_connection.h"
#include "mqtt_publisher.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Messages awaiting their acknowledgement at most, if the broker allows as many
// (its receive maximum): enough for a send to carry a few milliseconds of frames.
constexpr size_t kMostInFlight = 1000;
constexpr int kConnectMs = 10000;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kLargestPayload = 268435455;

class PlainConnection : public MqttConnection {
 public:
  PlainConnection(const MqttSettings &settings, MqttConnectionEvents &events)
      : settings_(settings), events_(events), used_(65536, false) {}
  ~PlainConnection() override {
    if (fd_ >= 0) close(fd_);
  }

  int Open(std::string *error) override {
    int rc = Reach();
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = ErrorText(rc);
      return rc;
    }
    mqtt::ConnectOptions options;
    options.clientId = settings_.clientId;
    options.keepAliveSeconds = kMqttKeepAliveSeconds;
    options.cleanStart = true;
    options.maximumPacketSize = kMqttIncomingPacketLimit;
    options.hasUser = !settings_.user.empty();
    options.user = settings_.user;
    options.hasPassword = !settings_.password.empty();
    options.password = settings_.password;
    if (!settings_.willTopic.empty()) {
      options.hasWill = true;
      options.willTopic = settings_.willTopic;
      options.willPayload = settings_.willPayload;
      options.willQos = 1;
      options.willRetain = true;
    }
    if (!mqtt::AppendConnect(&out_, options)) {
      *error = ErrorText(MOSQ_ERR_INVAL);
      return MOSQ_ERR_INVAL;
    }
    keepAlive_ = std::chrono::seconds(kMqttKeepAliveSeconds);
    lastIn_ = lastOut_ = Clock::now();
    return Write();
  }

  int Socket() const override { return fd_; }
  bool WantWrite() const override { return sent_ < out_.size(); }
  bool Buffered() const override { return false; }

  int Read() override {
    if (fd_ < 0) return MOSQ_ERR_NO_CONN;
    if (in_.empty()) in_.resize(kMqttIncomingPacketLimit + kReadChunk);
    if (in_.size() - end_ < kReadChunk) {
      // What is left is part of one packet within the limit: it fits at the front.
      std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const ssize_t n = recv(fd_, in_.data() + end_, in_.size() - end_, 0);
    if (n == 0) return MOSQ_ERR_CONN_LOST;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MOSQ_ERR_SUCCESS;
      return errno == ECONNRESET ? MOSQ_ERR_CONN_LOST : MOSQ_ERR_ERRNO;
    }
    end_ += static_cast<size_t>(n);
    lastIn_ = Clock::now();
    while (begin_ < end_) {
      mqtt::Packet packet;
      const mqtt::Split split = mqtt::NextPacket(
          std::string_view(in_.data() + begin_, end_ - begin_), kMqttIncomingPacketLimit, &packet);
      if (split == mqtt::Split::kNeedMore) break;
      if (split != mqtt::Split::kPacket) return MOSQ_ERR_MALFORMED_PACKET;
      const int rc = Handle(packet);
      begin_ += packet.size;
      if (rc != MOSQ_ERR_SUCCESS) return rc;
    }
    if (begin_ == end_) begin_ = end_ = 0;
    return WantWrite() ? Write() : MOSQ_ERR_SUCCESS;
  }

  int Write() override {
    if (fd_ < 0) return MOSQ_ERR_NO_CONN;
    while (sent_ < out_.size()) {
      const ssize_t n = send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return errno == ECONNRESET || errno == EPIPE ? MOSQ_ERR_CONN_LOST : MOSQ_ERR_ERRNO;
      }
      sent_ += static_cast<size_t>(n);
      written_ += static_cast<unsigned long long>(n);
      lastOut_ = Clock::now();
    }
    // A QoS 0 message counts as taken once it is written.
    while (!unacknowledged_.empty() && unacknowledged_.front().end <= written_) {
      Release(unacknowledged_.front().mid);
      events_.acks.push_back(unacknowledged_.front().mid);
      unacknowledged_.pop_front();
    }
    if (sent_ == out_.size()) {
      out_.clear();
      sent_ = 0;
    } else if (sent_ > kReadChunk && sent_ * 2 > out_.size()) {
      out_.erase(0, sent_);
      sent_ = 0;
    }
    return MOSQ_ERR_SUCCESS;
  }

  int Misc() override {
    if (fd_ < 0) return MOSQ_ERR_NO_CONN;
    const Clock::time_point now = Clock::now();
    if (pingSent_ != Clock::time_point{}) {
      // As the library: no answer to a ping within a keep-alive is a dead connection.
      if (now - pingSent_ >= keepAlive_) return MOSQ_ERR_KEEPALIVE;
    } else if (keepAlive_.count() > 0 &&
               (now - lastOut_ >= keepAlive_ || now - lastIn_ >= keepAlive_)) {
      mqtt::AppendPingreq(&out_);
      pingSent_ = now;
      return Write();
    }
    return MOSQ_ERR_SUCCESS;
  }

  Clock::time_point MiscDue() const override {
    if (pingSent_ != Clock::time_point{}) return pingSent_ + keepAlive_;
    if (keepAlive_.count() == 0) return Clock::time_point::max();
    return std::min(lastOut_, lastIn_) + keepAlive_;
  }

  int Publish(int *mid, const std::string &topic, const std::string &payload, int qos, bool retain,
              const std::string &correlation) override {
    if (events_.connack != 0) return MOSQ_ERR_NO_CONN;
    if (payload.size() > kLargestPayload) return MOSQ_ERR_PAYLOAD_SIZE;
    if (qos > maximumQos_) return MOSQ_ERR_QOS_NOT_SUPPORTED;
    if (retain && !retainAvailable_) return MOSQ_ERR_RETAIN_NOT_SUPPORTED;
    if (maximumPacketSize_ != 0 &&
        mqtt::PublishSize(topic, payload, qos, correlation) > maximumPacketSize_)
      return MOSQ_ERR_OVERSIZE_PACKET;
    const uint16_t id = NextId();
    if (id == 0) return MOSQ_ERR_NOMEM;  // every id in use: the window keeps it from coming
    // The topic is checked there, once, not before as well: a frame's is always sound.
    if (!mqtt::AppendPublish(&out_, topic, payload, qos, retain, false, qos > 0 ? id : 0,
                             correlation))
      return mqtt::ValidTopicName(topic) ? MOSQ_ERR_PAYLOAD_SIZE : MOSQ_ERR_INVAL;
    used_[id] = true;
    if (qos == 0) unacknowledged_.push_back({id, written_ + (out_.size() - sent_)});
    *mid = id;
    return MOSQ_ERR_SUCCESS;
  }

  int Subscribe(const std::vector<std::string> &filters, int qos) override {
    const uint16_t id = NextId();
    if (id == 0) return MOSQ_ERR_NOMEM;
    if (!mqtt::AppendSubscribe(&out_, id, filters, qos)) return MOSQ_ERR_INVAL;
    used_[id] = true;
    subscriptions_.push_back(id);
    return MOSQ_ERR_SUCCESS;
  }

  size_t Window() const override { return window_; }

  void Close(int ms) override {
    if (fd_ < 0) return;
    mqtt::AppendDisconnect(&out_, 0);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    auto left = [&] {
      return static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    };
    while (WantWrite() && Write() == MOSQ_ERR_SUCCESS && WantWrite()) {
      pollfd writable{fd_, POLLOUT, 0};
      if (left() == 0 || poll(&writable, 1, left()) <= 0) break;
    }
    // Read on until the broker closes: a socket closed with bytes unread is
    // reset, and the reset could cost the broker what it has not read yet.
    shutdown(fd_, SHUT_WR);
    char scratch[4096];
    for (;;) {
      pollfd readable{fd_, POLLIN, 0};
      if (left() == 0 || poll(&readable, 1, left()) <= 0) break;
      const ssize_t n = recv(fd_, scratch, sizeof scratch, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }

  std::string ErrorText(int rc) override { return MqttErrorText(rc); }
  bool RefusedForGood(int) override { return false; }

 private:
  struct Unwritten {
    uint16_t mid;
    unsigned long long end;  // the stream position its last byte is written at
  };

  // Connects within kConnectMs, the addresses of the name in turn; a stop
  // request ends the wait at once. The socket is left non-blocking, without
  // Nagle's delay (requests and answers wait on each other).
  int Reach() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(settings_.port);
    if (getaddrinfo(settings_.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
      return MOSQ_ERR_EAI;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kConnectMs);
    int error = 0;
    for (addrinfo *at = found; at != nullptr && fd_ < 0; at = at->ai_next) {
      const int fd =
          socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
      if (fd < 0) {
        error = errno;
        continue;
      }
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      error = connect(fd, at->ai_addr, at->ai_addrlen) == 0 ? 0 : errno;
      if (error == EINPROGRESS) error = AwaitConnect(fd, until);
      if (error == 0) {
        fd_ = fd;
        break;
      }
      close(fd);
      if (error == ETIMEDOUT || error == ECANCELED) break;
    }
    freeaddrinfo(found);
    if (fd_ >= 0) return MOSQ_ERR_SUCCESS;
    errno = error;
    return error == 0 ? MOSQ_ERR_NO_CONN : MOSQ_ERR_ERRNO;
  }

  // The connect's outcome as an errno value: ETIMEDOUT past until, ECANCELED on a stop.
  static int AwaitConnect(int fd, Clock::time_point until) {
    for (;;) {
      const long long left =
          std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      pollfd fds[2] = {{fd, POLLOUT, 0}, {StopWakeDescriptor(), POLLIN, 0}};
      const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return errno;
      if (ready == 0) return ETIMEDOUT;
      if (fds[0].revents == 0) return ECANCELED;
      int error = 0;
      socklen_t length = sizeof error;
      return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
    }
  }

  // A free packet id after the last one given, 0 when none is free.
  uint16_t NextId() {
    for (int tries = 0; tries < 65535; ++tries) {
      lastId_ = static_cast<uint16_t>(lastId_ == 65535 ? 1 : lastId_ + 1);
      if (!used_[lastId_]) return lastId_;
    }
    return 0;
  }
  void Release(uint16_t id) { used_[id] = false; }

  int Handle(const mqtt::Packet &packet) {
    const bool connected = events_.connack == 0;
    switch (packet.type) {
      case mqtt::kConnack: {
        if (events_.connack >= 0) return MOSQ_ERR_PROTOCOL;
        // A broker of MQTT 3.1.1 answers in its own form, with no properties:
        // its return code (1, the protocol) says why.
        if (packet.body.size() == 2 && packet.body[1] != 0) {
          events_.connack = static_cast<unsigned char>(packet.body[1]);
          return MOSQ_ERR_SUCCESS;
        }
        mqtt::Connack connack;
        if (!mqtt::ReadConnack(packet, &connack)) return MOSQ_ERR_PROTOCOL;
        window_ = std::min<size_t>(kMostInFlight, connack.receiveMaximum);
        maximumPacketSize_ = connack.maximumPacketSize;
        maximumQos_ = connack.maximumQos;
        retainAvailable_ = connack.retainAvailable;
        if (connack.serverKeepAlive >= 0)
          keepAlive_ = std::chrono::seconds(connack.serverKeepAlive);
        events_.connack = connack.reason;
        return MOSQ_ERR_SUCCESS;
      }
      case mqtt::kPuback: {
        mqtt::Ack ack;
        if (!connected || !mqtt::ReadPuback(packet, &ack)) return MOSQ_ERR_PROTOCOL;
        // An id we do not wait for (a late answer from before) changes nothing.
        if (used_[ack.packetId] && !Subscribing(ack.packetId)) {
          Release(ack.packetId);
          events_.acks.push_back(ack.packetId);
        }
        return MOSQ_ERR_SUCCESS;
      }
      case mqtt::kSuback: {
        mqtt::Suback suback;
        if (!connected || !mqtt::ReadSuback(packet, &suback)) return MOSQ_ERR_PROTOCOL;
        auto at = std::find(subscriptions_.begin(), subscriptions_.end(), suback.packetId);
        if (at == subscriptions_.end()) return MOSQ_ERR_SUCCESS;
        subscriptions_.erase(at);
        Release(suback.packetId);
        for (uint8_t reason : suback.reasons)
          if (reason >= 0x80 && events_.subscriptionRefused) events_.subscriptionRefused(reason);
        return MOSQ_ERR_SUCCESS;
      }
      case mqtt::kPublish: {
        mqtt::Publish publish;
        // Subscribed at QoS 1: a broker never sends more.
        if (!connected || !mqtt::ReadPublish(packet, &publish) || publish.qos > 1)
          return MOSQ_ERR_PROTOCOL;
        if (publish.qos == 1) mqtt::AppendPuback(&out_, publish.packetId, 0);
        if (events_.message) {
          MqttIncoming incoming;
          incoming.topic.assign(publish.topic);
          incoming.payload.assign(publish.payload);
          incoming.retained = publish.retain;
          if (publish.hasResponseTopic) incoming.responseTopic.assign(publish.responseTopic);
          if (publish.hasCorrelation) incoming.correlationData.assign(publish.correlation);
          events_.message(incoming);
        }
        return MOSQ_ERR_SUCCESS;
      }
      case mqtt::kPingresp:
        if (!mqtt::ReadPingresp(packet)) return MOSQ_ERR_PROTOCOL;
        pingSent_ = {};
        return MOSQ_ERR_SUCCESS;
      case mqtt::kDisconnect:
        // The broker ends the session (taken over by another client, shutting down).
        return MOSQ_ERR_CONN_LOST;
      default:
        return MOSQ_ERR_PROTOCOL;
    }
  }
  bool Subscribing(uint16_t id) const {
    return std::find(subscriptions_.begin(), subscriptions_.end(), id) != subscriptions_.end();
  }

  const MqttSettings &settings_;
  MqttConnectionEvents &events_;
  int fd_ = -1;
  std::string out_;  // built, from sent_ not yet written
  size_t sent_ = 0;
  unsigned long long written_ = 0;  // bytes written on this connection
  std::deque<Unwritten> unacknowledged_;
  std::vector<char> in_;  // read: from begin_ to end_ not yet split
  size_t begin_ = 0, end_ = 0;
  std::vector<bool> used_;  // packet ids awaiting an answer
  uint16_t lastId_ = 0;
  std::vector<uint16_t> subscriptions_;  // SUBSCRIBE ids awaiting their SUBACK
  size_t window_ = 20;                   // until the CONNACK says
  uint32_t maximumPacketSize_ = 0;       // 0: none said
  int maximumQos_ = 2;
  bool retainAvailable_ = true;
  std::chrono::seconds keepAlive_{kMqttKeepAliveSeconds};
  Clock::time_point lastIn_{}, lastOut_{}, pingSent_{};
};

}  // namespace

std::unique_ptr<MqttConnection> MakePlainConnection(const MqttSettings &settings,
                                                    MqttConnectionEvents &events) {
  return std::make_unique<PlainConnection>(settings, events);
}
