// See mqtt_codec.h. Writers check every field before the first byte goes out,
// so a refusal leaves the output as it was; readers take each length from a
// Reader that knows how many bytes are left.
#include "mqtt_codec.h"

#include <cstddef>

namespace mqtt {
namespace {

// Builds the MQTT 5 packets a client sends and reads those a server sends, with no I/O and no
// state between calls. Each writer works out the exact remaining length, reserves room and appends
// the fields in wire order, so the length sums and the Put calls must be changed together. For
// input, NextPacket cuts one packet out of a byte buffer and the Read function for its type parses
// the body through a Reader. Properties go through ReadProperties, which applies one shared rule
// table and passes each value to the caller's lambda. Packet bodies and the views taken from them
// point into the caller's buffer, which must outlive them.
constexpr size_t kMaxString = 65535;

// --- Writing ---------------------------------------------------------------

size_t VarIntSize(size_t value) {
  if (value < 128) return 1;
  if (value < 16384) return 2;
  if (value < 2097152) return 3;
  if (value <= kMaxRemainingLength) return 4;
  return 5;  // not encodable; only sizes ever see it
}

// Lowest 7 bits first, with the top bit set while more follow. 300 is 2 * 128 + 44 and goes out as
// AC 02. The do loop makes zero one byte, 00, as the format requires.
void PutVarInt(std::string *out, size_t value) {
  do {
    const auto byte = static_cast<unsigned char>(value % 128);
    value /= 128;
    out->push_back(static_cast<char>(byte | (value != 0 ? 0x80 : 0)));
  } while (value != 0);
}

void PutByte(std::string *out, unsigned value) { out->push_back(static_cast<char>(value & 0xFF)); }

// High byte first, as in all MQTT integers of fixed size. Bits above the sixteenth are lost, so
// callers must pass values that fit.
void PutTwo(std::string *out, unsigned value) {
  PutByte(out, value >> 8);
  PutByte(out, value);
}

void PutFour(std::string *out, uint32_t value) {
  PutTwo(out, value >> 16);
  PutTwo(out, value & 0xFFFF);
}

// A UTF-8 string or binary data: two bytes of length, then the bytes.
void PutString(std::string *out, std::string_view text) {
  PutTwo(out, static_cast<unsigned>(text.size()));
  out->append(text);
}

void PutFixedHeader(std::string *out, unsigned first, size_t remaining) {
  PutByte(out, first);
  PutVarInt(out, remaining);
}

// Binary fields such as the password, will payload and correlation data need only fit their
// two-byte length; text fields must also pass ValidUtf8.
bool FitsString(std::string_view text) { return text.size() <= kMaxString; }
bool ValidString(std::string_view text) { return FitsString(text) && ValidUtf8(text); }

// --- Reading ---------------------------------------------------------------

// The bytes not yet read of one packet body (or of a part of it); every call
// checks what is left before it takes anything.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool Done() const { return rest_.empty(); }
  size_t Left() const { return rest_.size(); }
  // Takes whatever is left without a length, for the fields that run to the end of a packet: a
  // PUBLISH payload and the SUBACK reason codes.
  std::string_view Rest() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }

  bool Take(size_t n, std::string_view *bytes) {
    if (rest_.size() < n) return false;
    *bytes = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  bool Byte(uint8_t *value) {
    if (rest_.empty()) return false;
    *value = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool Two(uint16_t *value) {
    uint8_t high = 0, low = 0;
    // The size is tested first, so a lone leftover byte is not consumed by a read that fails.
    if (rest_.size() < 2 || !Byte(&high) || !Byte(&low)) return false;
    *value = static_cast<uint16_t>(high << 8 | low);
    return true;
  }
  bool Four(uint32_t *value) {
    uint16_t high = 0, low = 0;
    if (rest_.size() < 4 || !Two(&high) || !Two(&low)) return false;
    *value = static_cast<uint32_t>(high) << 16 | low;
    return true;
  }
  // At most four bytes; a fourth with its continuation bit set is malformed.
  bool VarInt(uint32_t *value) {
    uint32_t total = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t byte = 0;
      if (!Byte(&byte)) return false;
      total |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) {
        *value = total;
        return true;
      }
    }
    return false;
  }
  // The length is checked against the bytes left, so a string that claims more than the packet
  // holds fails here.
  bool Binary(std::string_view *bytes) {
    uint16_t length = 0;
    return Two(&length) && Take(length, bytes);
  }
  bool Utf8(std::string_view *text) { return Binary(text) && ValidUtf8(*text); }

 private:
  std::string_view rest_;
};

// Where a property may stand: one bit per packet kind (and the will's).
enum Where : uint32_t {
  kInConnect = 1u << 0,
  kInConnack = 1u << 1,
  kInPublish = 1u << 2,
  kInAck = 1u << 3,  // PUBACK, PUBREC, PUBREL, PUBCOMP
  kInSubscribe = 1u << 4,
  kInSuback = 1u << 5,
  kInUnsubscribe = 1u << 6,
  kInUnsuback = 1u << 7,
  kInDisconnect = 1u << 8,
  kInAuth = 1u << 9,
  kInWill = 1u << 10,
  kInAll = (1u << 11) - 1,
};

// The wire form of a property's value. ReadProperties has one case for each; kPair is a user
// property's name and value, two strings in a row.
enum class Kind { kByte, kTwo, kFour, kVarInt, kUtf8, kBinary, kPair };

struct PropertyRule {
  uint8_t id;
  Kind kind;
  uint32_t where;
};

// Every property identifier of MQTT 5, its value's type and the packets that may carry it.
constexpr PropertyRule kRules[] = {
    {0x01, Kind::kByte, kInPublish | kInWill},                     // payload format indicator
    {0x02, Kind::kFour, kInPublish | kInWill},                     // message expiry interval
    {0x03, Kind::kUtf8, kInPublish | kInWill},                     // content type
    {0x08, Kind::kUtf8, kInPublish | kInWill},                     // response topic
    {0x09, Kind::kBinary, kInPublish | kInWill},                   // correlation data
    {0x0B, Kind::kVarInt, kInPublish | kInSubscribe},              // subscription identifier
    {0x11, Kind::kFour, kInConnect | kInConnack | kInDisconnect},  // session expiry interval
    {0x12, Kind::kUtf8, kInConnack},                               // assigned client identifier
    {0x13, Kind::kTwo, kInConnack},                                // server keep alive
    {0x15, Kind::kUtf8, kInConnect | kInConnack | kInAuth},        // authentication method
    {0x16, Kind::kBinary, kInConnect | kInConnack | kInAuth},      // authentication data
    {0x17, Kind::kByte, kInConnect},                               // request problem information
    {0x18, Kind::kFour, kInWill},                                  // will delay interval
    {0x19, Kind::kByte, kInConnect},                               // request response information
    {0x1A, Kind::kUtf8, kInConnack},                               // response information
    {0x1C, Kind::kUtf8, kInConnack | kInDisconnect},               // server reference
    {0x1F, Kind::kUtf8,
     kInConnack | kInAck | kInSuback | kInUnsuback | kInDisconnect | kInAuth},  // reason string
    {0x21, Kind::kTwo, kInConnect | kInConnack},                                // receive maximum
    {0x22, Kind::kTwo, kInConnect | kInConnack},   // topic alias maximum
    {0x23, Kind::kTwo, kInPublish},                // topic alias
    {0x24, Kind::kByte, kInConnack},               // maximum QoS
    {0x25, Kind::kByte, kInConnack},               // retain available
    {0x26, Kind::kPair, kInAll},                   // user property
    {0x27, Kind::kFour, kInConnect | kInConnack},  // maximum packet size
    {0x28, Kind::kByte, kInConnack},               // wildcard subscription available
    {0x29, Kind::kByte, kInConnack},               // subscription identifiers available
    {0x2A, Kind::kByte, kInConnack},               // shared subscription available
};

const PropertyRule *RuleOf(uint32_t id) {
  for (const PropertyRule &rule : kRules)
    if (rule.id == id) return &rule;
  return nullptr;
}

// One of number and bytes is filled, depending on the rule's kind. bytes is a view into the
// packet, so a caller that keeps it must copy it or keep the packet.
struct Property {
  uint8_t id = 0;
  uint32_t number = 0;     // byte, two, four and variable byte integers
  std::string_view bytes;  // strings and binary data (a pair's name)
};

// Reads a property length and the properties it covers, each checked against
// the rules for `where` and handed to take, which may refuse its value. Only
// a user property, and a subscription identifier in a PUBLISH, may repeat.
template <class Take>
bool ReadProperties(Reader *reader, uint32_t where, Take take) {
  uint32_t length = 0;
  std::string_view block;
  if (!reader->VarInt(&length) || !reader->Take(length, &block)) return false;
  // A second Reader limited to the declared block. A property that runs past the block fails here
  // and cannot eat into the payload or reason codes behind it.
  Reader properties(block);
  uint64_t seen = 0;
  while (!properties.Done()) {
    uint32_t id = 0;
    if (!properties.VarInt(&id)) return false;
    // An unknown identifier has to end the parse: without its type, the length of its value and so
    // the start of the next property cannot be known.
    const PropertyRule *rule = RuleOf(id);
    if (rule == nullptr || (rule->where & where) == 0) return false;
    const bool repeats = id == 0x26 || (id == 0x0B && where == kInPublish);
    // Safe to shift because the rule lookup has already passed: the highest identifier in the
    // table is 0x2A, or 42, below the 64 bits of seen.
    const uint64_t bit = uint64_t{1} << id;
    if ((seen & bit) != 0 && !repeats) return false;
    seen |= bit;
    Property property;
    property.id = rule->id;
    bool read = false;
    switch (rule->kind) {
      case Kind::kByte: {
        uint8_t value = 0;
        read = properties.Byte(&value);
        property.number = value;
        break;
      }
      case Kind::kTwo: {
        uint16_t value = 0;
        read = properties.Two(&value);
        property.number = value;
        break;
      }
      case Kind::kFour:
        read = properties.Four(&property.number);
        break;
      case Kind::kVarInt:
        read = properties.VarInt(&property.number);
        break;
      case Kind::kUtf8:
        read = properties.Utf8(&property.bytes);
        break;
      case Kind::kBinary:
        read = properties.Binary(&property.bytes);
        break;
      // Both strings must be read and valid, or the next property would start in the wrong place.
      // The value is then dropped; callers see only the name.
      case Kind::kPair: {
        std::string_view value;
        read = properties.Utf8(&property.bytes) && properties.Utf8(&value);
        break;
      }
    }
    if (!read || !take(property)) return false;
  }
  return true;
}

bool IsFlag(uint32_t value) { return value <= 1; }

template <size_t N>
bool OneOf(uint8_t code, const uint8_t (&codes)[N]) {
  for (uint8_t c : codes)
    if (c == code) return true;
  return false;
}

// The reason codes accepted for each packet type. A code missing from its list makes the reader
// refuse the whole packet, so the caller never has to deal with an unlisted one.
constexpr uint8_t kConnackReasons[] = {0x00, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86,
                                       0x87, 0x88, 0x89, 0x8A, 0x8C, 0x90, 0x95, 0x97,
                                       0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9F};
constexpr uint8_t kPubackReasons[] = {0x00, 0x10, 0x80, 0x83, 0x87, 0x90, 0x91, 0x97, 0x99};
constexpr uint8_t kSubackReasons[] = {0x00, 0x01, 0x02, 0x80, 0x83, 0x87,
                                      0x8F, 0x91, 0x97, 0x9E, 0xA1, 0xA2};
// A server's: 0x04 (disconnect with will message) is a client's alone.
constexpr uint8_t kServerDisconnectReasons[] = {
    0x00, 0x80, 0x81, 0x82, 0x83, 0x87, 0x89, 0x8B, 0x8D, 0x8E, 0x8F, 0x90, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2};

// The first byte of a fixed header as an MQTT 5 server may send it.
bool ServerFixedHeader(uint8_t first) {
  const unsigned type = first >> 4, flags = first & 0x0F;
  switch (type) {
    case kPublish: {
      const unsigned qos = (flags >> 1) & 0x03;
      return qos != 3 && !(qos == 0 && (flags & 0x08) != 0);
    }
    case kPubrel:
      return flags == 0x02;
    case kConnack:
    case kPuback:
    case kPubrec:
    case kPubcomp:
    case kSuback:
    case kUnsuback:
    case kPingresp:
    case kDisconnect:
    case kAuth:
      return flags == 0;
    default:  // reserved 0, and what only a client sends
      return false;
  }
}

}  // namespace

// --- Validation ------------------------------------------------------------

bool ValidUtf8(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const unsigned char *const end = p + text.size();
  while (p < end) {
    const unsigned lead = *p;
    if (lead < 0x80) {
      if (lead == 0) return false;
      ++p;
      continue;
    }
    size_t more = 0;
    uint32_t code = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
      // more is the number of continuation bytes, code the bits from the lead byte, and least the
      // smallest value that needs this length. C3 A9 starts with code 3 and ends as 3 << 6 | 0x29
      // = 0xE9, above its least of 0x80.
      more = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;  // a continuation byte first, or 0xF8..0xFF
    }
    // Needs the lead byte and more bytes behind it, so the loop below cannot read past the end of
    // a cut-off character.
    if (static_cast<size_t>(end - p) <= more) return false;
    for (size_t i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3F);
    }
    // The test against least catches overlong forms: C0 80 decodes to 0, which is below 0x80. The
    // last range is the surrogates, which have no place in UTF-8.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += more + 1;
  }
  return true;
}

// A name to publish to, so wildcards are refused; a subscription goes through ValidTopicFilter
// instead.
bool ValidTopicName(std::string_view topic) {
  return !topic.empty() && ValidString(topic) &&
         topic.find_first_of("+#") == std::string_view::npos;
}

bool ValidTopicFilter(std::string_view filter) {
  if (filter.empty() || !ValidString(filter)) return false;
  constexpr std::string_view kShare = "$share/";
  if (filter.substr(0, kShare.size()) == kShare) {
    // A shared subscription reads $share/GROUP/FILTER. Group and filter must not be empty and the
    // group may hold no wildcard. "$share/g/a/#" leaves "a/#" for the level check below.
    const std::string_view rest = filter.substr(kShare.size());
    const size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == rest.size()) return false;
    if (rest.substr(0, slash).find_first_of("+#") != std::string_view::npos) return false;
    filter = rest.substr(slash + 1);
  }
  size_t start = 0;
  while (true) {
    const size_t slash = filter.find('/', start);
    const std::string_view level = filter.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A wildcard must fill its level, and # must also be the last one: "a/+/b" and "a/#" pass,
    // "a+/b" and "a/#/b" do not. Empty levels, as in "a//b", are allowed.
    if (level.find_first_of("+#") != std::string_view::npos) {
      if (level.size() != 1) return false;
      if (level == "#" && slash != std::string_view::npos) return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// --- Writers ---------------------------------------------------------------

bool AppendConnect(std::string *out, const ConnectOptions &options) {
  if (!ValidString(options.clientId)) return false;
  if (options.hasUser && !ValidString(options.user)) return false;
  if (options.hasPassword && !FitsString(options.password)) return false;
  if (options.hasWill && (options.willQos < 0 || options.willQos > 1 ||
                          !ValidTopicName(options.willTopic) || !FitsString(options.willPayload)))
    return false;

  // An identifier byte plus a two-byte value makes 3, plus a four-byte value 5. Zero stands for
  // not set, and the property is then left out.
  const size_t properties =
      (options.receiveMaximum != 0 ? 3 : 0) + (options.maximumPacketSize != 0 ? 5 : 0);
  // The fixed 10 bytes are the protocol name with its length (6), version (1), flags (1) and
  // keep-alive (2). A 5-byte client id and nothing else gives 10 + 1 + 0 + 2 + 5 = 18.
  size_t remaining = 10 + VarIntSize(properties) + properties + 2 + options.clientId.size();
  if (options.hasWill)
    remaining += 1 + 2 + options.willTopic.size() + 2 + options.willPayload.size();
  if (options.hasUser) remaining += 2 + options.user.size();
  if (options.hasPassword) remaining += 2 + options.password.size();

  // The flags announce which fields follow, so they must match the hasWill, hasUser and
  // hasPassword tests below. A will at QoS 1 with retain gives 0x04 | 0x08 | 0x20 = 0x2C.
  unsigned flags = options.cleanStart ? 0x02 : 0;
  if (options.hasWill)
    flags |= 0x04 | static_cast<unsigned>(options.willQos) << 3 | (options.willRetain ? 0x20 : 0);
  if (options.hasPassword) flags |= 0x40;
  if (options.hasUser) flags |= 0x80;

  out->reserve(out->size() + 1 + VarIntSize(remaining) + remaining);
  PutFixedHeader(out, kConnect << 4, remaining);
  PutString(out, "MQTT");
  PutByte(out, 5);
  PutByte(out, flags);
  PutTwo(out, options.keepAliveSeconds);
  PutVarInt(out, properties);
  if (options.receiveMaximum != 0) {
    PutByte(out, 0x21);
    PutTwo(out, options.receiveMaximum);
  }
  if (options.maximumPacketSize != 0) {
    PutByte(out, 0x27);
    PutFour(out, options.maximumPacketSize);
  }
  // From here MQTT fixes the order: client id, will, user name, password. The server tells the
  // fields apart only by this order and the flags.
  PutString(out, options.clientId);
  if (options.hasWill) {
    PutVarInt(out, 0);  // no will properties
    PutString(out, options.willTopic);
    PutString(out, options.willPayload);
  }
  if (options.hasUser) PutString(out, options.user);
  if (options.hasPassword) PutString(out, options.password);
  return true;
}

namespace {

// Shared by PublishSize and AppendPublish, so that the size foretold is the size written. A 5-byte
// topic and 10-byte payload at QoS 1 without correlation data give 2 + 5 + 2 + 1 + 0 + 10 = 20.
size_t PublishRemaining(std::string_view topic, std::string_view payload, int qos,
                        std::string_view correlation) {
  const size_t properties = correlation.empty() ? 0 : 1 + 2 + correlation.size();
  return 2 + topic.size() + (qos > 0 ? 2 : 0) + VarIntSize(properties) + properties +
         payload.size();
}

}  // namespace

// The whole packet with its fixed header, so it can be compared with a packet size limit before
// anything is built. The example of 20 remaining bytes gives 22.
size_t PublishSize(std::string_view topic, std::string_view payload, int qos,
                   std::string_view correlation) {
  const size_t remaining = PublishRemaining(topic, payload, qos, correlation);
  return 1 + VarIntSize(remaining) + remaining;
}

// Refuses combinations MQTT forbids: packet id 0 at QoS 1 and a repeat flag at QoS 0. At QoS 0 the
// packet id is ignored. The payload is taken as raw bytes and is not checked as UTF-8.
bool AppendPublish(std::string *out, std::string_view topic, std::string_view payload, int qos,
                   bool retain, bool dup, uint16_t packetId, std::string_view correlation) {
  if (qos < 0 || qos > 1 || (qos == 1 && packetId == 0) || (qos == 0 && dup)) return false;
  if (!ValidTopicName(topic) || !FitsString(correlation)) return false;
  const size_t remaining = PublishRemaining(topic, payload, qos, correlation);
  if (remaining > kMaxRemainingLength) return false;

  const unsigned first =
      kPublish << 4 | (dup ? 0x08 : 0) | static_cast<unsigned>(qos) << 1 | (retain ? 0x01 : 0);
  out->reserve(out->size() + 1 + VarIntSize(remaining) + remaining);
  PutFixedHeader(out, first, remaining);
  PutString(out, topic);
  if (qos > 0) PutTwo(out, packetId);
  // Without correlation data a single zero stands for no properties. Otherwise the length covers
  // the identifier, the two-byte length and the data: 8 bytes of data make 11.
  if (correlation.empty()) {
    PutByte(out, 0);
  } else {
    PutVarInt(out, 1 + 2 + correlation.size());
    PutByte(out, 0x09);
    PutString(out, correlation);
  }
  out->append(payload);
  return true;
}

// A success goes out as four bytes, the two of the fixed header and the packet id; any other
// reason adds a fifth.
void AppendPuback(std::string *out, uint16_t packetId, uint8_t reason) {
  // The reason code may be left off when it is success and no property follows.
  PutFixedHeader(out, kPuback << 4, reason == 0 ? 2 : 3);
  PutTwo(out, packetId);
  if (reason != 0) PutByte(out, reason);
}

bool AppendSubscribe(std::string *out, uint16_t packetId, const std::vector<std::string> &filters,
                     int qos) {
  if (packetId == 0 || filters.empty() || qos < 0 || qos > 1) return false;
  size_t remaining = 2 + 1;  // packet id, no properties
  // Checks and adds up all filters before writing, so one bad filter leaves out untouched. Each
  // takes its two-byte length, its text and one options byte: a single 10-byte filter makes 3 + 13
  // = 16.
  for (const std::string &filter : filters) {
    if (!ValidTopicFilter(filter)) return false;
    remaining += 2 + filter.size() + 1;
    if (remaining > kMaxRemainingLength) return false;
  }
  out->reserve(out->size() + 1 + VarIntSize(remaining) + remaining);
  // MQTT prescribes the flag value 2 for SUBSCRIBE; a server must treat any other as malformed.
  PutFixedHeader(out, kSubscribe << 4 | 0x02, remaining);
  PutTwo(out, packetId);
  PutByte(out, 0);
  for (const std::string &filter : filters) {
    PutString(out, filter);
    PutByte(out, static_cast<unsigned>(qos));  // no local, retain as published, handling: 0
  }
  return true;
}

void AppendPingreq(std::string *out) { PutFixedHeader(out, kPingreq << 4, 0); }

void AppendDisconnect(std::string *out, uint8_t reason) {
  // Normal disconnection without properties may leave off its reason code.
  PutFixedHeader(out, kDisconnect << 4, reason == 0 ? 0 : 1);
  if (reason != 0) PutByte(out, reason);
}

// --- Splitting -------------------------------------------------------------

Split NextPacket(std::string_view bytes, size_t limit, Packet *packet) {
  if (bytes.empty()) return Split::kNeedMore;
  const auto first = static_cast<uint8_t>(bytes[0]);
  if (!ServerFixedHeader(first)) return Split::kMalformed;
  size_t remaining = 0, header = 1;
  // Reads the remaining length as it arrives. 30 AC 02 gives 44 + 2 * 128 = 300 with header at 3,
  // so the packet takes 303 bytes. A fourth byte that still announces another is malformed, and
  // this is said without waiting for a fifth.
  for (int i = 0;; ++i) {
    if (i == 4) return Split::kMalformed;
    if (header >= bytes.size()) return Split::kNeedMore;
    const auto byte = static_cast<uint8_t>(bytes[header++]);
    remaining |= static_cast<size_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  const size_t size = header + remaining;
  // Stands before the test for missing bytes, so an oversized packet is refused as soon as its
  // header is in and the caller need not buffer up to its size. The limit covers the fixed header
  // too.
  if (size > limit) return Split::kTooLarge;
  if (bytes.size() < size) return Split::kNeedMore;
  packet->type = first >> 4;
  packet->flags = first & 0x0F;
  packet->body = bytes.substr(header, remaining);
  packet->size = size;
  return Split::kPacket;
}

// --- Readers ---------------------------------------------------------------

bool ReadConnack(const Packet &packet, Connack *connack) {
  *connack = Connack{};
  if (packet.type != kConnack || packet.flags != 0) return false;
  Reader reader(packet.body);
  uint8_t acknowledge = 0;
  if (!reader.Byte(&acknowledge) || !reader.Byte(&connack->reason)) return false;
  if ((acknowledge & 0xFE) != 0 || !OneOf(connack->reason, kConnackReasons)) return false;
  connack->sessionPresent = (acknowledge & 0x01) != 0;
  // A server that refuses the connection has no session to resume, so the two together are a
  // protocol error.
  if (connack->sessionPresent && connack->reason != 0) return false;
  // The lambda stores what the client must respect and refuses values out of range. Zero is no
  // valid receive maximum or packet size, and the one-byte switches may be only 0 or 1.
  const bool read = ReadProperties(&reader, kInConnack, [&](const Property &p) {
    switch (p.id) {
      case 0x21:
        connack->receiveMaximum = static_cast<uint16_t>(p.number);
        return p.number != 0;
      case 0x27:
        connack->maximumPacketSize = p.number;
        return p.number != 0;
      case 0x24:
        connack->maximumQos = static_cast<uint8_t>(p.number);
        return IsFlag(p.number);
      case 0x25:
        connack->retainAvailable = p.number != 0;
        return IsFlag(p.number);
      case 0x28:
      case 0x29:
      case 0x2A:
        return IsFlag(p.number);
      case 0x13:
        connack->serverKeepAlive = static_cast<int>(p.number);
        return true;
      case 0x12:
        // Copied into a string, unlike the views in Publish, so the Connack can outlive the
        // receive buffer.
        connack->assignedClientId = std::string(p.bytes);
        return true;
      case 0x1F:
        connack->reasonString = std::string(p.bytes);
        return true;
      default:
        return true;
    }
  });
  return read && reader.Done();
}

bool ReadPuback(const Packet &packet, Ack *ack) {
  *ack = Ack{};
  if (packet.type != kPuback || packet.flags != 0) return false;
  Reader reader(packet.body);
  // Packet id 0 is never valid in an acknowledgement. A body of just these two bytes means
  // success, so the read may end right after.
  if (!reader.Two(&ack->packetId) || ack->packetId == 0) return false;
  if (reader.Done()) return true;
  if (!reader.Byte(&ack->reason) || !OneOf(ack->reason, kPubackReasons)) return false;
  // Without a property length (a body of three bytes) there are no properties.
  if (reader.Done()) return true;
  return ReadProperties(&reader, kInAck, [](const Property &) { return true; }) && reader.Done();
}

bool ReadSuback(const Packet &packet, Suback *suback) {
  *suback = Suback{};
  if (packet.type != kSuback || packet.flags != 0) return false;
  Reader reader(packet.body);
  if (!reader.Two(&suback->packetId) || suback->packetId == 0) return false;
  if (!ReadProperties(&reader, kInSuback, [](const Property &) { return true; })) return false;
  // The reason codes stand in the order of the filters in the SUBSCRIBE. Their number is not
  // compared with the filters here, since this function does not know the request.
  if (reader.Done()) return false;  // a reason code for each filter, and there is one at least
  const std::string_view reasons = reader.Rest();
  suback->reasons.assign(reasons.begin(), reasons.end());
  for (uint8_t reason : suback->reasons)
    if (!OneOf(reason, kSubackReasons)) return false;
  return true;
}

bool ReadPublish(const Packet &packet, Publish *publish) {
  *publish = Publish{};
  if (packet.type != kPublish || !ServerFixedHeader(kPublish << 4 | (packet.flags & 0x0F)) ||
      packet.flags > 0x0F)
    return false;
  // The topic, response topic, correlation data and payload set below are views into the packet's
  // body; copy them before the receive buffer is reused.
  publish->qos = (packet.flags >> 1) & 0x03;
  publish->retain = (packet.flags & 0x01) != 0;
  publish->dup = (packet.flags & 0x08) != 0;
  Reader reader(packet.body);
  // Empty, the topic would stand for an alias, and we grant the broker none.
  if (!reader.Utf8(&publish->topic) || !ValidTopicName(publish->topic)) return false;
  // The packet id is on the wire only above QoS 0. Reading it at QoS 0 would take the first two
  // bytes of the properties or payload instead.
  if (publish->qos > 0 && (!reader.Two(&publish->packetId) || publish->packetId == 0)) return false;
  const bool read = ReadProperties(&reader, kInPublish, [&](const Property &p) {
    switch (p.id) {
      // The response topic is checked as a topic name, so one with a wildcard makes the whole
      // PUBLISH malformed. Presence is kept in a flag of its own because correlation data may be
      // present and empty.
      case 0x08:
        publish->hasResponseTopic = true;
        publish->responseTopic = p.bytes;
        return ValidTopicName(p.bytes);
      case 0x09:
        publish->hasCorrelation = true;
        publish->correlation = p.bytes;
        return true;
      case 0x0B:  // subscription identifier
      case 0x23:  // topic alias
        return p.number != 0;
      default:
        return true;
    }
  });
  if (!read) return false;
  // Whatever follows the properties is payload, so there is no Done() check as in the other
  // readers; it may be empty.
  publish->payload = reader.Rest();
  return true;
}

bool ReadDisconnect(const Packet &packet, Disconnect *disconnect) {
  *disconnect = Disconnect{};
  if (packet.type != kDisconnect || packet.flags != 0) return false;
  Reader reader(packet.body);
  if (reader.Done()) return true;  // normal disconnection
  // The list holds only reasons a server may give, so 0x04 is refused here. A reason without a
  // property length ends the packet properly.
  if (!reader.Byte(&disconnect->reason) || !OneOf(disconnect->reason, kServerDisconnectReasons))
    return false;
  if (reader.Done()) return true;
  const bool read = ReadProperties(&reader, kInDisconnect, [&](const Property &p) {
    if (p.id == 0x11) return false;  // a server never sends a session expiry here
    if (p.id == 0x1F) disconnect->reasonString = std::string(p.bytes);
    return true;
  });
  return read && reader.Done();
}

bool ReadPingresp(const Packet &packet) {
  return packet.type == kPingresp && packet.flags == 0 && packet.body.empty();
}

}  // namespace mqtt
