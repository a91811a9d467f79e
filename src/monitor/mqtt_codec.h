// MQTT 5 packets as the monitor's publisher writes and reads them on a plain
// connection of its own: building into a byte string, reading out of one. No
// I/O here; every read is bounded by the bytes given and the limit asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mqtt {

// The largest remaining length a fixed header can carry (four bytes of seven bits).
constexpr size_t kMaxRemainingLength = 268435455;

struct ConnectOptions {
  std::string clientId;
  uint16_t keepAliveSeconds = 30;
  bool cleanStart = true;
  uint32_t maximumPacketSize = 0;  // property 0x27 when not 0
  uint16_t receiveMaximum = 0;     // property 0x21 when not 0
  bool hasUser = false;
  std::string user;
  bool hasPassword = false;
  std::string password;
  bool hasWill = false;  // will topic and payload, its QoS and retain
  std::string willTopic;
  std::string willPayload;
  int willQos = 0;
  bool willRetain = false;
};

// Each Append* adds one whole packet to *out and returns true, or returns false
// and leaves *out as it was when a field is over what MQTT can carry (a string
// over 65535 bytes, a packet over 268,435,455 bytes, a QoS not 0..1, ...).
// Strings MQTT carries as UTF-8 (client id, user name, topics, filters) must be
// valid UTF-8 without U+0000; a topic must not be empty nor hold a wildcard; a
// filter must place its wildcards as MQTT allows. Without hasWill the will's
// fields are neither checked nor written. No field may point into *out.
bool AppendConnect(std::string *out, const ConnectOptions &options);
// qos 0 or 1; packetId is written only for qos 1 and must then not be 0.
// correlation: property 0x09 when not empty. dup only with qos 1.
bool AppendPublish(std::string *out, std::string_view topic, std::string_view payload, int qos,
                   bool retain, bool dup, uint16_t packetId, std::string_view correlation);
// The whole size AppendPublish would write (to hold against the broker's
// maximum packet size before building it). Over kMaxRemainingLength + 5 when
// the packet is too large for MQTT; the fields are not checked.
size_t PublishSize(std::string_view topic, std::string_view payload, int qos,
                   std::string_view correlation);
void AppendPuback(std::string *out, uint16_t packetId, uint8_t reason);  // 4 bytes when reason 0
// Every filter at the same maximum QoS (0..1), no other subscription options.
bool AppendSubscribe(std::string *out, uint16_t packetId, const std::vector<std::string> &filters,
                     int qos);
void AppendPingreq(std::string *out);
void AppendDisconnect(std::string *out, uint8_t reason);  // 2 bytes when reason 0

// Packet types (the fixed header's high nibble).
enum Type : uint8_t {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kPubrec = 5,
  kPubrel = 6,
  kPubcomp = 7,
  kSubscribe = 8,
  kSuback = 9,
  kUnsubscribe = 10,
  kUnsuback = 11,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14,
  kAuth = 15
};

struct Packet {
  uint8_t type = 0;
  uint8_t flags = 0;      // the fixed header's low nibble
  std::string_view body;  // after the fixed header; points into the bytes given
  size_t size = 0;        // fixed header and body: what to consume
};

enum class Split {
  kNeedMore,   // no whole packet yet: read more
  kPacket,     // *packet holds the first packet
  kMalformed,  // a remaining length over 4 bytes or a fixed header no MQTT 5 server sends
  kTooLarge,   // the packet's size is over limit (the decision needs only the fixed header)
};
// The first packet in bytes. limit: the largest whole packet accepted.
// Malformed from the first byte alone: a type only clients send (CONNECT,
// SUBSCRIBE, UNSUBSCRIBE, PINGREQ) or the reserved type 0, flags other than
// 0010 for PUBREL and 0000 for the others but PUBLISH, and a PUBLISH at QoS 3
// or with DUP at QoS 0. Remaining lengths need not be minimally encoded.
Split NextPacket(std::string_view bytes, size_t limit, Packet *packet);

struct Connack {
  bool sessionPresent = false;
  uint8_t reason = 0;
  uint16_t receiveMaximum = 65535;  // 0x21
  uint32_t maximumPacketSize = 0;   // 0x27, 0 when not given
  uint8_t maximumQos = 2;           // 0x24
  bool retainAvailable = true;      // 0x25
  int serverKeepAlive = -1;         // 0x13, -1 when not given
  std::string assignedClientId;     // 0x12
  std::string reasonString;         // 0x1F
};
struct Ack {  // PUBACK
  uint16_t packetId = 0;
  uint8_t reason = 0;  // 0 when the packet ends after the id
};
struct Suback {
  uint16_t packetId = 0;
  std::vector<uint8_t> reasons;
};
struct Publish {
  std::string_view topic;
  std::string_view payload;
  int qos = 0;
  bool retain = false;
  bool dup = false;
  uint16_t packetId = 0;  // qos > 0 only
  bool hasResponseTopic = false;
  std::string_view responseTopic;  // 0x08
  bool hasCorrelation = false;
  std::string_view correlation;  // 0x09
};
struct Disconnect {
  uint8_t reason = 0;
  std::string reasonString;
};

// Each Read* takes a Packet of its type from NextPacket and returns false for a
// body that is not a valid one of that type (short, trailing bytes, a property
// not allowed in it or given twice where MQTT forbids it, a property length past
// the body, a bad variable byte integer, invalid UTF-8 in a string that must be
// UTF-8, a topic with wildcards, qos 3, packet id 0 where one is required...).
// string_views in the results point into packet.body.
// Also refused: a reason code the packet's table does not hold (for DISCONNECT,
// those only a client sends), a property value MQTT calls a protocol error (a
// receive maximum, maximum packet size, topic alias or subscription identifier
// of 0; a maximum QoS or an availability flag other than 0 or 1), a session
// expiry in a server's DISCONNECT, a session present with a refusal, and an
// empty topic (we allow the broker no topic aliases). Properties we do not use
// are checked and skipped. On false the result holds nothing to rely on.
bool ReadConnack(const Packet &packet, Connack *connack);
bool ReadPuback(const Packet &packet, Ack *ack);
bool ReadSuback(const Packet &packet, Suback *suback);
bool ReadPublish(const Packet &packet, Publish *publish);
bool ReadDisconnect(const Packet &packet, Disconnect *disconnect);
bool ReadPingresp(const Packet &packet);

// Well-formed UTF-8 as MQTT takes it: no overlong form, no surrogate, nothing
// past U+10FFFF, no U+0000.
bool ValidUtf8(std::string_view text);
// A topic name one may publish to: 1..65535 bytes of valid UTF-8, no wildcard.
bool ValidTopicName(std::string_view topic);
// A topic filter one may subscribe to: as a name, but '+' alone in its level
// and '#' alone in the last; a shared subscription's share name without them.
bool ValidTopicFilter(std::string_view filter);

}  // namespace mqtt
