// The broker publishes alone, at a steady rate to N topics, by one of two clients:
//   libmosquitto: on its own poll loop, as the monitor's network thread runs it;
//   bare: MQTT 5 written by hand, every message due in a pass in one send and
//         every acknowledgement that came in one recv: what the kernel costs
//         for the same messages when no library does a call per packet.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "floor.h"

namespace floorbench {
namespace {

// Handed to a client and not yet acknowledged (QoS 1) or written (QoS 0):
// beyond it the rate falls behind rather than a queue growing without end.
constexpr long long kOutstandingLimit = 100000;

// What Publish read from the command line. Each client keeps its own copy, which Hand then uses
// for every message.
struct Plan {
  std::string host;
  int port = 0;
  int qos = 1;
  bool cork = false;  // libmosquitto: TCP_CORK around each pass's writes
  std::string payload;
};

// Publish drives either client through this interface: Connect once, then Hand while there is
// Room, Step to move bytes and wait, and Close at the end. Errors travel as text, with "" for
// none. The counters live here so that both clients are counted by the same rule.
class Client {
 public:
  virtual ~Client() = default;
  // "" once the broker accepted the connection, or why it did not.
  virtual std::string Connect(const Plan &plan) = 0;
  // Whether one more message may be handed now (the broker's receive maximum).
  virtual bool Room() const { return true; }
  // "" or what went wrong.
  virtual std::string Hand(const std::string &topic) = 0;
  // Sends what was handed, waits for the socket until `until`, reads what came.
  virtual std::string Step(Clock::time_point until) = 0;
  virtual void Close() = 0;

  // `acked` includes refused messages, since those are settled as well; handed minus `acked` is
  // what is still out. `ackedInWindow` grows only while `measuring` is set, which Publish
  // switches.
  long long acked = 0, ackedInWindow = 0, refused = 0;
  bool measuring = false;
  int receiveMaximum = 65535;  // what the broker grants (65535 when it says nothing)

 protected:
  void Acked(bool ok) {
    if (!ok) ++refused;
    ++acked;
    if (measuring) ++ackedInWindow;
  }
};

// Runs libmosquitto without its own thread: Step makes the loop calls. The object's address goes
// to the library as user data and the static callbacks turn it back into the object, so it must
// not move while connected.
class LibraryClient : public Client {
 public:
  std::string Connect(const Plan &plan) override {
    plan_ = plan;
    mosquitto_lib_init();
    char clientId[64];
    std::snprintf(clientId, sizeof clientId, "kld7q-floor-%d", static_cast<int>(getpid()));
    mosq_ = mosquitto_new(clientId, true, this);
    if (mosq_ == nullptr) return std::string("cannot create the client: ") + std::strerror(errno);
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // The broker's receive maximum is the limit, not the library's own.
    mosquitto_max_inflight_messages_set(mosq_, 65535);
    // The callbacks are in place before any packet is read: the CONNACK is seen only through
    // OnConnect, and missing it would leave the wait below running to its end.
    mosquitto_connect_v5_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_v5_callback_set(mosq_, OnPublish);
    const int rc =
        mosquitto_connect_bind_v5(mosq_, plan.host.c_str(), plan.port, 60, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return "cannot connect: " + ErrorText(rc);
    // The call above opens the connection, but the broker's answer arrives through Step. A refusal
    // code is reported ahead of `trouble`, because the disconnect that may follow a refusal says
    // less about the cause.
    const Clock::time_point by = Clock::now() + std::chrono::seconds(5);
    std::string trouble;
    while (trouble.empty() && connack_ < 0 && Clock::now() < by && stopSignal == 0)
      trouble = Step(by);
    if (connack_ == 0) return "";
    if (connack_ > 0) return std::string("refused: ") + mosquitto_reason_string(connack_);
    return trouble.empty() ? "no answer in 5 s" : trouble;
  }

  std::string Hand(const std::string &topic) override {
    const int rc =
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(plan_.payload.size()),
                             plan_.payload.data(), plan_.qos, false, nullptr);
    return rc == MOSQ_ERR_SUCCESS ? "" : ErrorText(rc);
  }

  // One pass: write what is queued, wait for the socket or `until`, then read, write again and do
  // the library's upkeep.
  std::string Step(Clock::time_point until) override {
    int rc = MOSQ_ERR_SUCCESS;
    if (mosquitto_want_write(mosq_)) {
      // Corked, the library's write a packet still costs a call each, but the
      // kernel sends (and on loopback receives) the pass's packets as few segments.
      Cork(true);
      rc = mosquitto_loop_write(mosq_, 1);
      Cork(false);
    }
    if (rc != MOSQ_ERR_SUCCESS) return ErrorText(rc);
    // POLLOUT is asked for only with something left to write. A socket is writable most of the
    // time, so asking without need would end each wait at once and burn CPU.
    pollfd fd{mosquitto_socket(mosq_),
              static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
    // Rounded up so the last part of a millisecond is not spent spinning. The 1 s cap keeps
    // mosquitto_loop_misc, which looks after the keep-alive, running regularly even when messages
    // are rare.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ready = poll(&fd, 1, static_cast<int>(std::clamp<long long>(ms, 0, 1000)));
    if (ready < 0 && errno != EINTR) return std::strerror(errno);
    if (ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)))
      rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) return ErrorText(rc);
    // Before the CONNACK `connected_` is false as a matter of course, so only a false value after
    // it means the connection was lost.
    return connected_ || connack_ < 0 ? "" : "the broker disconnected";
  }

  // May be called twice: Publish calls it, then the destructor does, and the null pointer makes
  // the second call do nothing. The short loop call gives the DISCONNECT a chance to leave before
  // the client is destroyed.
  void Close() override {
    if (mosq_ == nullptr) return;
    if (connected_) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop(mosq_, 100, 1);
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    mosquitto_lib_cleanup();
  }
  ~LibraryClient() override { Close(); }

 private:
  // MOSQ_ERR_ERRNO means the cause is in errno, so this has to be called before anything else can
  // overwrite it.
  static std::string ErrorText(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  }
  static void OnConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *props) {
    LibraryClient &c = *static_cast<LibraryClient *>(self);
    c.connack_ = rc;
    c.connected_ = rc == 0;
    uint16_t maximum = 0;
    // Without the property the read leaves the base class default of 65535 in place.
    if (mosquitto_property_read_int16(props, MQTT_PROP_RECEIVE_MAXIMUM, &maximum, false))
      c.receiveMaximum = maximum;
  }
  static void OnDisconnect(mosquitto *, void *self, int) {
    static_cast<LibraryClient *>(self)->connected_ = false;
  }
  // QoS 0: written to the socket; QoS 1: its PUBACK came.
  static void OnPublish(mosquitto *, void *self, int, int reason, const mosquitto_property *) {
    // MQTT 5 reason codes from 0x80 up are failures. A lower nonzero one such as 0x10, no matching
    // subscribers, still means the message was accepted.
    static_cast<LibraryClient *>(self)->Acked(reason < 0x80);
  }

  // Setting the option holds back partly filled segments; clearing it pushes out whatever is left,
  // so each Cork(true) needs its Cork(false) or the end of a pass would be delayed.
  void Cork(bool on) {
    if (!plan_.cork) return;
    const int value = on ? 1 : 0;
    setsockopt(mosquitto_socket(mosq_), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  Plan plan_;
  mosquitto *mosq_ = nullptr;
  int connack_ = -1;  // the CONNACK's reason code once it came
  bool connected_ = false;
};

// Keeps two byte buffers: Packet appends to `out_` and Flush sends from it, while Step reads into
// `in_` and Take cuts whole packets from it. Nothing reaches the socket in Hand, so all the
// messages of a pass share one send.
class BareClient : public Client {
 public:
  std::string Connect(const Plan &plan) override {
    plan_ = plan;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(plan.port));
    if (inet_pton(AF_INET, plan.host.c_str(), &address.sin_addr) != 1)
      return "the bare client takes a numeric IPv4 address, not '" + plan.host + "'";
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bounds the blocking connect below to about 5 s. Later sends pass MSG_DONTWAIT and so do not
    // wait for it.
    const timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      return std::string("cannot connect: ") + std::strerror(errno);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char clientId[64];
    const int idLength =
        std::snprintf(clientId, sizeof clientId, "kld7q-floor-%d", static_cast<int>(getpid()));
    // Protocol "MQTT" level 5, clean start, keep-alive 60 s, no properties.
    std::string body("\x00\x04MQTT\x05\x02\x00\x3c\x00", 11);
    // MQTT strings carry a two-byte length, high byte first, ahead of their text.
    body += static_cast<char>(idLength >> 8);
    body += static_cast<char>(idLength & 0xFF);
    body.append(clientId, static_cast<size_t>(idLength));
    Packet(0x10, body);
    const Clock::time_point by = Clock::now() + std::chrono::seconds(5);
    std::string trouble;
    while (trouble.empty() && connack_ < 0 && Clock::now() < by && stopSignal == 0)
      trouble = Step(by);
    if (connack_ == 0) return "";
    if (connack_ > 0) {
      char reason[64];
      std::snprintf(reason, sizeof reason, "refused, reason code 0x%02x", connack_);
      return reason;
    }
    return trouble.empty() ? "no answer in 5 s" : trouble;
  }

  // Two brakes: at most about 8 MiB may wait unsent, so a slow broker cannot make the buffer grow
  // without end, and at QoS 1 no more messages may be open than the broker granted, as exceeding
  // that is a protocol error.
  bool Room() const override {
    return out_.size() - sent_ < (8u << 20) && (plan_.qos == 0 || inFlight_ < receiveMaximum);
  }

  // The body is the topic with its length, the packet id at QoS 1 only, the property length and
  // the payload, which runs to the end of the packet. A topic like "floor/s00000/frame" has 18
  // characters and so the length bytes 0x00 0x12.
  std::string Hand(const std::string &topic) override {
    std::string body;
    body.reserve(topic.size() + plan_.payload.size() + 8);
    body += static_cast<char>(topic.size() >> 8);
    body += static_cast<char>(topic.size() & 0xFF);
    body += topic;
    if (plan_.qos == 1) {
      nextId_ =
          nextId_ == 65535 ? 1 : nextId_ + 1;  // a receive maximum below 65535 keeps ids unique
      body += static_cast<char>(nextId_ >> 8);
      body += static_cast<char>(nextId_ & 0xFF);
      ++inFlight_;
    }
    body += '\0';  // no properties
    body += plan_.payload;
    // The QoS sits in bits 1 and 2 of the first byte: 0x30 for QoS 0, 0x32 for QoS 1.
    Packet(static_cast<unsigned char>(0x30 | (plan_.qos << 1)), body);
    // Notes at which total of bytes sent this message is complete. With 1000 bytes written so far
    // and 200 waiting, this message included, the mark is 1200; Flush counts the message once
    // `written_` gets there.
    if (plan_.qos == 0) writtenBy_.push_back(written_ + (out_.size() - sent_));
    return "";
  }

  // Flushes first, so what was just handed leaves before the wait, and again at the end for a ping
  // or for bytes the socket did not take earlier.
  std::string Step(Clock::time_point until) override {
    if (!Flush()) return std::strerror(errno);
    pollfd fd{fd_, static_cast<short>(POLLIN | (sent_ < out_.size() ? POLLOUT : 0)), 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ready = poll(&fd, 1, static_cast<int>(std::clamp<long long>(ms, 0, 1000)));
    if (ready < 0 && errno != EINTR) return std::strerror(errno);
    if (ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR))) {
      unsigned char scratch[65536];
      const ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0) return "the broker closed the connection";
      if (n < 0 && errno != EAGAIN && errno != EINTR) return std::strerror(errno);
      if (n > 0) {
        // A read may end in the middle of a packet, so bytes are collected here and Take leaves
        // the unfinished tail for the next pass.
        in_.insert(in_.end(), scratch, scratch + n);
        const std::string trouble = Take();
        if (!trouble.empty()) return trouble;
      }
    }
    // The CONNECT promised a keep-alive of 60 s. Pinging after 30 s without a send leaves a wide
    // margin, as Step returns at least about once a second.
    if (Clock::now() - lastSent_ > std::chrono::seconds(30)) Packet(0xC0, "");  // PINGREQ
    return Flush() ? "" : std::strerror(errno);
  }

  // Setting `fd_` to -1 makes a second call, such as the destructor's, do nothing. The goodbye
  // gets a single non-blocking send, and its failure is ignored.
  void Close() override {
    if (fd_ < 0) return;
    Packet(0xE0, "");  // DISCONNECT, normal
    Flush();
    close(fd_);
    fd_ = -1;
  }
  ~BareClient() override { Close(); }

 private:
  void Packet(unsigned char kind, const std::string &body) {
    out_ += static_cast<char>(kind);
    size_t n = body.size();
    // The length is written 7 bits a byte, lowest first, with the top bit set when more follow:
    // 200 becomes 0xC8 0x01. The do-while makes an empty body still write its one zero byte, which
    // PINGREQ and DISCONNECT need.
    do {
      const unsigned char byte = n % 128;
      n /= 128;
      out_ += static_cast<char>(byte | (n ? 0x80 : 0));
    } while (n);
    out_ += body;
  }

  // One send of all that is waiting; false when the connection failed.
  bool Flush() {
    if (sent_ == out_.size()) return true;
    const ssize_t n =
        send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full socket buffer or an interrupted call is no failure: the bytes stay in `out_`, and
    // Step asks poll for POLLOUT while any are left.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    sent_ += static_cast<size_t>(n);
    written_ += static_cast<size_t>(n);
    lastSent_ = Clock::now();
    // Marks are in rising order, so looking at the front is enough. With marks at 1200 and 1500
    // and 1300 bytes written, only the first message counts as sent.
    while (!writtenBy_.empty() && writtenBy_.front() <= written_) {
      writtenBy_.pop_front();
      Acked(true);
    }
    // The buffer is reused from its beginning once empty. `written_` is not reset, since the marks
    // in `writtenBy_` are measured against the running total.
    if (sent_ == out_.size()) {
      out_.clear();
      sent_ = 0;
    }
    return true;
  }

  // The broker's packets that are whole: CONNACK, PUBACK, DISCONNECT.
  std::string Take() {
    size_t at = 0;
    // A packet needs at least its type byte and one length byte. `at` is the start of the packet
    // being looked at and moves only past whole ones.
    while (in_.size() - at >= 2) {
      size_t length = 0, i = at + 1;
      for (int shift = 0;; shift += 7, ++i) {
        // The length itself is cut off, so the packet is kept from its first byte and decoded
        // afresh when more has come.
        if (i >= in_.size()) return Keep(at);
        // MQTT allows four length bytes, at shifts 0, 7, 14 and 21. A fifth means the stream is
        // not MQTT or the position in it is lost.
        if (shift > 21) return "a packet's length is malformed";
        length |= static_cast<size_t>(in_[i] & 0x7F) << shift;
        if ((in_[i] & 0x80) == 0) break;
      }
      ++i;
      // The answers expected here are small. The limit stops a huge announced length from making
      // `in_` collect bytes for a packet that may not end.
      if (length > (1u << 20)) return "a packet from the broker is larger than 1 MiB";
      if (in_.size() - i < length) return Keep(at);
      // `body` points into `in_`, so it is good only until Keep erases from that vector.
      const unsigned char kind = in_[at] >> 4, *body = in_.data() + i;
      if (kind == 2 && length >= 2) {  // CONNACK: flags, reason, properties
        connack_ = body[1];
        ReceiveMaximum(body + 2, length - 2);
      } else if (kind == 4 && length >= 2) {  // PUBACK: id, reason (0 when absent)
        // Frees a place under the receive maximum; Room lets the next message through because of
        // this.
        --inFlight_;
        Acked(length < 3 || body[2] < 0x80);
      } else if (kind == 14) {
        char why[64];
        std::snprintf(why, sizeof why, "the broker disconnected, reason code 0x%02x",
                      length > 0 ? body[0] : 0);
        return why;
      }
      // Kinds without a branch above, such as the answer to a ping, are stepped over here by their
      // length.
      at = i + length;
    }
    return Keep(at);
  }

  // Drops the packets dealt with and keeps the rest. The empty return value lets Take finish with
  // it in one statement, as "" means no trouble.
  std::string Keep(size_t consumed) {
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(consumed));
    return "";
  }

  // The Receive Maximum among a CONNACK's properties; others are skipped by type.
  void ReceiveMaximum(const unsigned char *p, size_t length) {
    // The property block begins with its own length in the same 7-bit form as a packet's. It is
    // cut to the bytes really there, so a wrong length cannot lead the loop past the packet.
    size_t total = 0, i = 0;
    for (int shift = 0; i < length && shift <= 21; shift += 7) {
      total |= static_cast<size_t>(p[i] & 0x7F) << shift;
      if ((p[i++] & 0x80) == 0) break;
    }
    const size_t end = std::min(length, i + total);
    while (i < end) {
      const unsigned char id = p[i++];
      // Reads a big-endian pair at `i`, which already stands behind the property id, or gives 0
      // when fewer than two bytes remain.
      auto two = [&] { return i + 2 <= end ? (p[i] << 8) | p[i + 1] : 0; };
      size_t skip = 0;
      switch (id) {
        // The cases are grouped by the size of their value: one byte, two bytes, four bytes, a
        // string with its length, and last a pair of strings. A wrong size would make the next
        // value byte pass for a property id.
        case 0x01:
        case 0x17:
        case 0x19:
        case 0x24:
        case 0x25:
        case 0x28:
        case 0x29:
        case 0x2A:
          skip = 1;
          break;
        case 0x13:
        case 0x21:
        case 0x22:
        case 0x23:
          if (id == 0x21) receiveMaximum = two();
          skip = 2;
          break;
        case 0x02:
        case 0x11:
        case 0x18:
        case 0x27:
          skip = 4;
          break;
        case 0x03:
        case 0x08:
        case 0x09:
        case 0x12:
        case 0x15:
        case 0x16:
        case 0x1A:
        case 0x1C:
        case 0x1F:
          // The two length bytes count as well: a string of 5 characters takes 7.
          skip = 2 + two();
          break;
        case 0x26:
          // A user property is a name and a value, each with its length. For "a" and "bc" the skip
          // is 3 at first, then 4 more, 7 in all. The value's length is read only if it lies
          // inside the block.
          skip = 2 + two();
          if (i + skip + 2 <= end) skip += 2 + ((p[i + skip] << 8) | p[i + skip + 1]);
          break;
        default:
          // A receive maximum found before this point stays in force.
          return;  // unknown to this client: the rest cannot be read
      }
      i += skip;
    }
  }

  Plan plan_;
  int fd_ = -1;
  int connack_ = -1;
  // Ids run from 1 to 65535, as MQTT forbids 0. `inFlight_` counts QoS 1 messages whose PUBACK has
  // not come yet.
  int nextId_ = 0, inFlight_ = 0;
  std::string out_;
  // `sent_` is a position in `out_` and goes back to 0 with it; `written_` is the total over the
  // connection's life.
  size_t sent_ = 0, written_ = 0;
  std::deque<size_t> writtenBy_;  // QoS 0: where each message ends in the byte count sent
  std::vector<unsigned char> in_;
  Clock::time_point lastSent_ = Clock::now();
};

}  // namespace

// Connects first and starts the clock afterwards, then keeps to the timetable through warm-up and
// window, lets stragglers in and reports. Exit code 2 stands for a wrong command line, 1 for a
// failed connection, an interrupted run, refused messages or an empty window.
int Publish(int argc, char **argv) {
  Arguments args;
  std::string error;
  double rate = 0, seconds = 0, qos = 0, payloadBytes = 0, topicCount = 0, warmUp = 0;
  if (!args.Parse(argc, argv,
                  {"--broker", "--rate", "--seconds", "--qos", "--payload-bytes", "--topics",
                   "--warm-up", "--client"},
                  {"--json", "--cork"}, &error) ||
      !args.Number("--rate", 1000, 1, 10000000, &rate, &error) ||
      !args.Number("--seconds", 10, 0.1, 3600, &seconds, &error) ||
      !args.Number("--qos", 1, 0, 1, &qos, &error) ||
      !args.Number("--payload-bytes", 160, 0, 1 << 20, &payloadBytes, &error) ||
      !args.Number("--topics", 1, 1, 100000, &topicCount, &error) ||
      !args.Number("--warm-up", 1, 0, 600, &warmUp, &error) ||
      (!args.Has("--broker") && !(error = "--broker HOST:PORT is needed").empty())) {
    std::fprintf(stderr, "kld7q-floor publish: %s\n", error.c_str());
    return 2;
  }
  const std::string kind = args.Text("--client", "libmosquitto");
  if (kind != "libmosquitto" && kind != "bare") {
    std::fprintf(stderr, "kld7q-floor publish: --client is libmosquitto or bare, not '%s'\n",
                 kind.c_str());
    return 2;
  }
  const std::string broker = args.Text("--broker", "");
  const size_t colon = broker.rfind(':');
  char *end = nullptr;
  const long port =
      colon == std::string::npos ? 0 : std::strtol(broker.c_str() + colon + 1, &end, 10);
  // A missing colon is tested first because `end` is null in that case. A colon at position 0
  // would mean an empty host.
  if (colon == std::string::npos || colon == 0 || *end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "kld7q-floor publish: --broker takes HOST:PORT, not '%s'\n",
                 broker.c_str());
    return 2;
  }
  Plan plan;
  plan.host = broker.substr(0, colon);
  plan.port = static_cast<int>(port);
  plan.qos = static_cast<int>(qos);
  // Number lets 0.5 through as being between 0 and 1; the cast makes it 0, and the comparison
  // catches the difference.
  if (plan.qos != qos) {
    std::fprintf(stderr, "kld7q-floor publish: --qos takes 0 or 1\n");
    return 2;
  }
  plan.cork = args.Has("--cork");
  if (plan.cork && kind != "libmosquitto") {
    std::fprintf(stderr, "kld7q-floor publish: --cork is for the libmosquitto client\n");
    return 2;
  }
  plan.payload.assign(static_cast<size_t>(payloadBytes), 'x');
  // Named as the monitor names its frames' topics.
  std::vector<std::string> topics;
  for (int i = 0; i < static_cast<int>(topicCount); ++i) {
    char topic[64];
    std::snprintf(topic, sizeof topic, "floor/s%05d/frame", i);
    topics.push_back(topic);
  }
  InstallSignals();

  std::unique_ptr<Client> client;
  if (kind == "bare")
    client = std::make_unique<BareClient>();
  else
    client = std::make_unique<LibraryClient>();
  std::string trouble = client->Connect(plan);
  if (!trouble.empty()) {
    std::fprintf(stderr, "kld7q-floor publish: %s: %s\n", broker.c_str(), trouble.c_str());
    return 1;
  }

  // Message k is due at start + k / rate; whatever is due goes in one pass.
  const auto toDuration = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const Clock::time_point start = Clock::now(), measureFrom = start + toDuration(warmUp),
                          stopAt = measureFrom + toDuration(seconds);
  long long handed = 0, handedAtWindow = 0, outstandingPeak = 0;
  double cpu0 = 0;
  Clock::time_point measuredEnd = stopAt;
  while (trouble.empty()) {
    const Clock::time_point now = Clock::now();
    if (now >= stopAt || stopSignal != 0) {
      measuredEnd = std::min(now, stopAt);
      break;
    }
    // Opens the window: from here acknowledgements count and CPU time is charged. One that comes
    // now for a message handed in the warm-up counts too, so slightly more can be acknowledged
    // than handed in the window.
    if (!client->measuring && now >= measureFrom) {
      client->measuring = true;
      cpu0 = ProcessCpuSeconds();
      handedAtWindow = handed;
    }
    // The 1 stands for message 0, which is due at the start itself. At 1000 a second, 2.5 ms in, 2
    // + 1 = 3 messages are due, those of 0, 1 and 2 ms. After a delay the difference to `handed`
    // is made up in one go, as far as the limits allow.
    const long long due = static_cast<long long>(Seconds(now - start) * rate) + 1;
    while (trouble.empty() && handed < due && handed - client->acked < kOutstandingLimit &&
           client->Room()) {
      trouble = client->Hand(topics[static_cast<size_t>(handed % topics.size())]);
      if (trouble.empty()) ++handed;
    }
    // Taken before Step, while this pass's messages are all still counted as out, so that the peak
    // is not missed.
    outstandingPeak = std::max(outstandingPeak, handed - client->acked);
    // Held back by a limit: only an acknowledgement can wake it.
    const Clock::time_point next =
        handed < due ? stopAt : start + toDuration(static_cast<double>(due) / rate);
    if (trouble.empty())
      trouble = client->Step(std::min({next, client->measuring ? stopAt : measureFrom}));
  }
  if (!trouble.empty()) {
    std::fprintf(stderr, "kld7q-floor publish: the connection to %s failed: %s\n", broker.c_str(),
                 trouble.c_str());
    return 1;
  }
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double measured = Seconds(measuredEnd - measureFrom);
  const long long window = client->ackedInWindow, handedInWindow = handed - handedAtWindow;
  // Acknowledgements from the drain still raise `acked` and `refused` but no longer the window's
  // count, whose CPU time has already been read.
  client->measuring = false;
  // What is still out is let in before the goodbye; it no longer counts.
  const Clock::time_point drainBy = Clock::now() + std::chrono::seconds(2);
  while (trouble.empty() && client->acked < handed && Clock::now() < drainBy && stopSignal == 0)
    trouble = client->Step(drainBy);
  // Read before Close, so that the figures show the state at the end of the drain.
  const long long unacknowledged = handed - client->acked, refused = client->refused;
  const int receiveMaximum = client->receiveMaximum;
  client->Close();

  // `measured` is not positive when a signal came during the warm-up; the rate is then given as 0
  // and the CPU share as NAN.
  const double perSecond = measured > 0 ? window / measured : 0;
  const double usEach = window > 0 ? 1e6 * cpu / window : NAN;
  const double cpuPercent = measured > 0 ? 100 * cpu / measured : NAN;
  char text[2048];
  if (args.Has("--json")) {
    std::snprintf(text, sizeof text,
                  "{\"client\":\"%s\",\"qos\":%d,\"rate\":%g,\"topics\":%zu,"
                  "\"payload_bytes\":%zu,\"seconds\":%.3f,\"receive_maximum\":%d,"
                  "\"messages\":%lld,\"messages_per_s\":%.1f,\"handed\":%lld,"
                  "\"outstanding_peak\":%lld,\"unacknowledged_at_end\":%lld,\"refused\":%lld,"
                  "\"cpu_percent\":%.2f,\"us_per_message\":%.2f,\"interrupted\":%s}\n",
                  kind.c_str(), plan.qos, rate, topics.size(), plan.payload.size(), measured,
                  receiveMaximum, window, perSecond, handedInWindow, outstandingPeak,
                  unacknowledged, refused, cpuPercent, usEach, stopSignal != 0 ? "true" : "false");
  } else {
    std::snprintf(text, sizeof text,
                  "publish (%s): QoS %d, %g msgs/s asked, %zu topic(s), %zu-byte payloads, "
                  "%.1f s measured%s; the broker grants a receive maximum of %d\n"
                  "  %.0f msgs/s %s (%lld handed); at most %lld outstanding, %lld refused by "
                  "the broker, %lld not acknowledged at the end\n"
                  "  CPU %.1f %% of a core, %.2f us of CPU per message\n",
                  kind.c_str(), plan.qos, rate, topics.size(), plan.payload.size(), measured,
                  stopSignal != 0 ? " (interrupted)" : "", receiveMaximum, perSecond,
                  plan.qos == 0 ? "written" : "acknowledged", handedInWindow, outstandingPeak,
                  refused, unacknowledged, cpuPercent, usEach);
  }
  // The report goes out before the last checks, so the figures are visible even when the run
  // counts as failed.
  if (!Finish(text)) return 1;
  if (window == 0) {
    std::fprintf(stderr, "kld7q-floor publish: no message went through in the measured window\n");
    return 1;
  }
  return stopSignal != 0 || refused > 0 ? 1 : 0;
}

}  // namespace floorbench
