// The MQTT 5 codec of the publisher's own connection: packets byte for byte as
// the standard lays them out, sizes across the remaining length's steps, a
// stream split at every byte, every malformed body refused, and a real
// mosquitto speaking with it over a plain socket.
#include "mqtt_codec.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "broker.h"
#include "temp_dir.h"

namespace mqtt {
// Tests the codec in both directions: the Append functions build packets at the end of a string,
// NextPacket cuts a byte stream into packets, and the Read functions decode one packet's body.
// Hex, VarInt, Str, Props and Whole put bytes together without the codec, so expected and
// malformed packets do not depend on the code under test. Packet and Publish hold views into the
// bytes given, which must outlive them. Most suites are tables of named cases, and the PrintTo
// overloads make gtest show names. The last tests send the same packets to a real broker over a
// socket.
void PrintTo(Split split, std::ostream *out) {
  // Indexed by the enumerator's value, so the names must stand in the order in which Split
  // declares them, and a new enumerator needs its name here.
  static const char *const kNames[] = {"kNeedMore", "kPacket", "kMalformed", "kTooLarge"};
  *out << kNames[static_cast<int>(split)];
}
}  // namespace mqtt

namespace {

using namespace std::string_literals;

// "20 03 00 00 00" as bytes.
std::string Hex(const std::string &text) {
  std::string bytes;
  // Spaces are skipped between pairs of digits only; a byte takes exactly two digits, so "0a"
  // cannot be shortened to "a". Text that is not hexadecimal makes stoi throw.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

// Failures compare as text like "6b 65 70 74", in which NUL and bytes over 0x7f can be seen. The
// loop variable is unsigned because a negative char shifted right would index before kDigits.
std::string Printable(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 0x0F];
  }
  return text;
}

// MQTT's variable byte integer: seven bits to a byte, lowest first, the high bit set while more
// follow. 200 gives 200 % 128 = 72 with the high bit, c8, then 01. The do loop lets 0 come out as
// one byte 00.
std::string VarInt(size_t value) {
  std::string bytes;
  do {
    const unsigned char byte = value % 128;
    value /= 128;
    bytes += static_cast<char>(byte | (value != 0 ? 0x80 : 0));
  } while (value != 0);
  return bytes;
}

// A whole packet around a body, and a property block around properties: the
// malformed cases below keep their lengths right unless the case is the length.
std::string Whole(unsigned char first, const std::string &body) {
  // The first byte is packet type and flags. The cast is needed because a std::string can only be
  // joined with its own char type. Whole(0x20, three bytes) starts with 20 03.
  return static_cast<char>(first) + VarInt(body.size()) + body;
}
// No properties still cost one byte: Props("") is 00, and Props of 24 01 is 02 24 01.
std::string Props(const std::string &properties) { return VarInt(properties.size()) + properties; }
// A two-byte length before bytes.
std::string Str(const std::string &text) {
  // High byte first: 300 characters get 01 2c. The one-character string in the middle makes the
  // plus signs join text; two chars would be added as numbers.
  return static_cast<char>(text.size() >> 8) + std::string(1, static_cast<char>(text.size())) +
         text;
}

// Expects the bytes to be exactly one packet of at most 1 MiB. The body of the result points into
// the argument, so a test that looks at views after the statement keeps the bytes in a variable
// instead of passing a temporary.
mqtt::Packet Split(const std::string &bytes) {
  mqtt::Packet packet;
  EXPECT_EQ(mqtt::NextPacket(bytes, 1 << 20, &packet), mqtt::Split::kPacket) << Printable(bytes);
  // Catches a case that carries bytes beyond the length it announces.
  EXPECT_EQ(packet.size, bytes.size());
  return packet;
}

// --- Encodings --------------------------------------------------------------

struct Encoding {
  // Becomes the end of the test's name, so it must be unique within the suite and made of letters,
  // digits and underscores.
  const char *name;
  // Returns whether the packet was built. Where a case does not use the append call's own result,
  // a comma and true stand in for it.
  std::function<bool(std::string *)> build;
  std::string bytes;
};
void PrintTo(const Encoding &c, std::ostream *out) { *out << c.name; }

class Encodings : public testing::TestWithParam<Encoding> {};

TEST_P(Encodings, AreTheStandardsBytesAppendedAfterWhatWasThere) {
  // The text already there shows that the packet is appended and nothing before it is changed.
  std::string out = "kept";
  ASSERT_TRUE(GetParam().build(&out));
  EXPECT_EQ(Printable(out), Printable("kept" + GetParam().bytes));
}

// A CONNECT with each part in use. It is the first case of the encodings and the base of the
// refused ones, which spoil one field at a time, so it must stay a set that AppendConnect accepts.
mqtt::ConnectOptions AllFields() {
  mqtt::ConnectOptions o;
  o.clientId = "kld7q-1";
  o.keepAliveSeconds = 60;
  o.cleanStart = true;
  o.maximumPacketSize = 65536;
  o.receiveMaximum = 20;
  o.hasUser = true;
  o.user = "op";
  o.hasPassword = true;
  // A password is binary data in MQTT. The s suffix keeps all three bytes; a plain literal would
  // end at the NUL.
  o.password = "p\0w"s;
  o.hasWill = true;
  o.willTopic = "kld7q/m1/status";
  o.willPayload = "offline";
  o.willQos = 1;
  o.willRetain = true;
  return o;
}

// The lengths can be added up by hand. For the first CONNECT: 10 bytes up to the keep-alive, 9 of
// properties, 9 of client id, 1 for the empty will properties, 17 of will topic, 9 of will
// payload, 4 of user and 5 of password make 64, the 40 after the first byte. Its flags ee are 80 +
// 40 + 20 + 08 + 04 + 02.
INSTANTIATE_TEST_SUITE_P(
    Packets, Encodings,
    testing::Values(
        Encoding{"ConnectWithAllFields",
                 [](std::string *o) { return mqtt::AppendConnect(o, AllFields()); },
                 // protocol name, level 5, flags user|password|will retain|will qos 1|will|clean
                 Hex("10 40 00 04") + "MQTT" + Hex("05 ee 00 3c") +
                     // receive maximum 20, maximum packet size 65536
                     Hex("08 21 00 14 27 00 01 00 00") + Hex("00 07") + "kld7q-1" +
                     // no will properties, will topic, will payload
                     Hex("00 00 0f") + "kld7q/m1/status" + Hex("00 07") + "offline" + Hex("00 02") +
                     "op" + Hex("00 03 70 00 77")},
        Encoding{"ConnectWithEmptyClientIdAndNothingElse",
                 [](std::string *o) {
                   mqtt::ConnectOptions options;
                   // Both differ from the defaults, which the next case shows on the wire: a
                   // keep-alive of 00 1e, 30 seconds, and clean start, the 02 in its flags 42.
                   options.keepAliveSeconds = 0;
                   options.cleanStart = false;
                   // Without hasWill nothing of the will is looked at.
                   options.willQos = 7;
                   options.willTopic = "#";
                   return mqtt::AppendConnect(o, options);
                 },
                 Hex("10 0d 00 04") + "MQTT" + Hex("05 00 00 00 00 00 00")},
        Encoding{
            "ConnectWithPasswordWithoutUser",
            [](std::string *o) {
              mqtt::ConnectOptions options;
              options.clientId = "a";
              // MQTT 5 allows a password without a user name; flag 40 is then set without 80.
              options.hasPassword = true;
              options.password = "pw";
              return mqtt::AppendConnect(o, options);
            },
            Hex("10 12 00 04") + "MQTT" + Hex("05 42 00 1e 00 00 01") + "a" + Hex("00 02") + "pw"},
        Encoding{"PublishQos0",
                 [](std::string *o) {
                   // After topic and payload the arguments are QoS, retain, dup, packet id and
                   // correlation. At QoS 0 no packet id is written: 2 + 3 for the topic, 1 for the
                   // empty properties and 2 of payload make 8.
                   return mqtt::AppendPublish(o, "a/b", "hi", 0, false, false, 0, "");
                 },
                 Hex("30 08 00 03") + "a/b" + Hex("00") + "hi"},
        Encoding{"PublishQos0RetainedWithCorrelation",
                 [](std::string *o) {
                   // Retain is the lowest bit of the first byte. The correlation is property 09
                   // with a two-byte length, five bytes in all for "c1".
                   return mqtt::AppendPublish(o, "a/b", "hi", 0, true, false, 0, "c1");
                 },
                 Hex("31 0d 00 03") + "a/b" + Hex("05 09 00 02") + "c1" + "hi"},
        Encoding{"PublishQos1",
                 [](std::string *o) {
                   // QoS 1 adds 02 to the first byte and puts the packet id, high byte first,
                   // between topic and properties.
                   return mqtt::AppendPublish(o, "a/b", "hi", 1, false, false, 0x1234, "");
                 },
                 Hex("32 0a 00 03") + "a/b" + Hex("12 34 00") + "hi"},
        Encoding{"PublishQos1DupWithCorrelation",
                 [](std::string *o) {
                   // The low half of 3a is dup, 08, plus QoS 1, 02.
                   return mqtt::AppendPublish(o, "a/b", "hi", 1, false, true, 1, "c1");
                 },
                 Hex("3a 0f 00 03") + "a/b" + Hex("00 01 05 09 00 02") + "c1" + "hi"},
        Encoding{"PubackSuccess",
                 [](std::string *o) { return mqtt::AppendPuback(o, 0x1234, 0), true; },
                 Hex("40 02 12 34")},
        Encoding{"PubackWithReason",
                 [](std::string *o) { return mqtt::AppendPuback(o, 0x1234, 0x80), true; },
                 Hex("40 03 12 34 80")},
        Encoding{"SubscribeTwoFilters",
                 [](std::string *o) {
                   // The low half of 82 is fixed by the standard. Each filter is followed by an
                   // options byte holding the QoS: 2 + 1 + (2 + 13 + 1) + (2 + 7 + 1) = 29, which
                   // is 1d.
                   return mqtt::AppendSubscribe(o, 10, {"kld7q/+/frame", "kld7q/#"}, 1);
                 },
                 Hex("82 1d 00 0a 00 00 0d") + "kld7q/+/frame" + Hex("01 00 07") + "kld7q/#" +
                     Hex("01")},
        Encoding{"Pingreq", [](std::string *o) { return mqtt::AppendPingreq(o), true; },
                 Hex("c0 00")},
        Encoding{"DisconnectNormal",
                 [](std::string *o) { return mqtt::AppendDisconnect(o, 0), true; }, Hex("e0 00")},
        Encoding{"DisconnectWithWill",
                 [](std::string *o) { return mqtt::AppendDisconnect(o, 0x04), true; },
                 Hex("e0 01 04")}),
    [](const auto &info) { return std::string(info.param.name); });

// --- What MQTT cannot carry ---------------------------------------------------

struct Refusal {
  const char *name;
  // Must return false and leave the string alone.
  std::function<bool(std::string *)> build;
};
void PrintTo(const Refusal &c, std::ostream *out) { *out << c.name; }

class Refusals : public testing::TestWithParam<Refusal> {};

// A half-written packet left in a buffer that collects several would put everything after it out
// of step, so a refusal has to leave the buffer byte for byte as it was.
TEST_P(Refusals, LeaveTheOutputAsItWas) {
  std::string out = "kept";
  EXPECT_FALSE(GetParam().build(&out));
  EXPECT_EQ(out, "kept");
}

// One more than a two-byte length can say, so it is refused wherever MQTT puts such a length
// before a field.
const std::string kLong(65536, 'a');

// Starts from a set that is accepted, so that a refusal can only come from the field changed.
mqtt::ConnectOptions With(const std::function<void(mqtt::ConnectOptions &)> &change) {
  mqtt::ConnectOptions o = AllFields();
  change(o);
  return o;
}

bool Connect(std::string *out, const std::function<void(mqtt::ConnectOptions &)> &change) {
  return mqtt::AppendConnect(out, With(change));
}

// The defaults make a valid QoS 1 publish, and a case overrides just what it spoils. The topic
// stands alone in front because most of the cases are about it.
bool Publish(std::string *out, std::string_view topic, int qos = 1, bool dup = false,
             uint16_t id = 1, std::string_view correlation = "", std::string_view payload = "p") {
  return mqtt::AppendPublish(out, topic, payload, qos, false, dup, id, correlation);
}

// QoS 2 is refused for sending, although ReadPublish takes it from a server. Packet id 0 is not
// allowed by MQTT, and dup has no meaning at QoS 0. In SubscribeSecondFilterBad the first filter
// is good, so the refusal comes after part of the packet has been looked at and must still leave
// nothing behind.
INSTANTIATE_TEST_SUITE_P(
    Fields, Refusals,
    testing::Values(
        Refusal{"ConnectClientIdOver65535",
                [](std::string *o) { return Connect(o, [](auto &c) { c.clientId = kLong; }); }},
        Refusal{
            "ConnectClientIdNotUtf8",
            [](std::string *o) { return Connect(o, [](auto &c) { c.clientId = "\xc0\x80"; }); }},
        Refusal{"ConnectUserOver65535",
                [](std::string *o) { return Connect(o, [](auto &c) { c.user = kLong; }); }},
        Refusal{"ConnectUserWithNul",
                [](std::string *o) { return Connect(o, [](auto &c) { c.user = "a\0b"s; }); }},
        Refusal{"ConnectPasswordOver65535",
                [](std::string *o) { return Connect(o, [](auto &c) { c.password = kLong; }); }},
        Refusal{"ConnectWillQos2",
                [](std::string *o) { return Connect(o, [](auto &c) { c.willQos = 2; }); }},
        Refusal{"ConnectWillQosNegative",
                [](std::string *o) { return Connect(o, [](auto &c) { c.willQos = -1; }); }},
        Refusal{"ConnectWillTopicEmpty",
                [](std::string *o) { return Connect(o, [](auto &c) { c.willTopic = ""; }); }},
        Refusal{"ConnectWillTopicWildcard",
                [](std::string *o) { return Connect(o, [](auto &c) { c.willTopic = "a/+"; }); }},
        Refusal{"ConnectWillPayloadOver65535",
                [](std::string *o) { return Connect(o, [](auto &c) { c.willPayload = kLong; }); }},
        Refusal{"PublishQos2", [](std::string *o) { return Publish(o, "t", 2); }},
        Refusal{"PublishQosNegative", [](std::string *o) { return Publish(o, "t", -1); }},
        Refusal{"PublishQos1PacketIdZero",
                [](std::string *o) { return Publish(o, "t", 1, false, 0); }},
        Refusal{"PublishQos0Dup", [](std::string *o) { return Publish(o, "t", 0, true, 0); }},
        Refusal{"PublishTopicEmpty", [](std::string *o) { return Publish(o, ""); }},
        Refusal{"PublishTopicPlus", [](std::string *o) { return Publish(o, "a/+/b"); }},
        Refusal{"PublishTopicHash", [](std::string *o) { return Publish(o, "a/#"); }},
        Refusal{"PublishTopicOver65535", [](std::string *o) { return Publish(o, kLong); }},
        Refusal{"PublishTopicSurrogate", [](std::string *o) { return Publish(o, "\xed\xa0\x80"); }},
        Refusal{"PublishCorrelationOver65535",
                [](std::string *o) { return Publish(o, "t", 1, false, 1, kLong); }},
        Refusal{"SubscribePacketIdZero",
                [](std::string *o) { return mqtt::AppendSubscribe(o, 0, {"a"}, 1); }},
        Refusal{"SubscribeNoFilter",
                [](std::string *o) { return mqtt::AppendSubscribe(o, 1, {}, 1); }},
        Refusal{"SubscribeQos2",
                [](std::string *o) { return mqtt::AppendSubscribe(o, 1, {"a"}, 2); }},
        Refusal{"SubscribeSecondFilterBad",
                [](std::string *o) { return mqtt::AppendSubscribe(o, 1, {"a/#", "a/#/b"}, 0); }},
        Refusal{"SubscribeFilterEmpty",
                [](std::string *o) { return mqtt::AppendSubscribe(o, 1, {""}, 0); }}),
    [](const auto &info) { return std::string(info.param.name); });

// A payload that takes the remaining length one past what four bytes carry:
// mapped, never touched, so it costs no memory.
TEST(PublishLimits, APacketOverTheLargestRemainingLengthIsRefused) {
  // Topic length, the topic's one byte, packet id and the zero property length: 6 bytes besides
  // the payload.
  const size_t overhead = 2 + 1 + 2 + 1;  // topic "t", packet id, no properties
  // With the 6 bytes of overhead the remaining length becomes kMaxRemainingLength + 1, the
  // smallest value that no longer fits.
  const size_t length = mqtt::kMaxRemainingLength - overhead + 1;
  void *mapped =
      mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const std::string_view payload(static_cast<const char *>(mapped), length);
  // The 5 is the first byte and four length bytes. One payload byte less, in the next check, lands
  // exactly on the largest packet there is.
  EXPECT_GT(mqtt::PublishSize("t", payload, 1, ""), mqtt::kMaxRemainingLength + 5);
  EXPECT_EQ(mqtt::PublishSize("t", payload.substr(1), 1, ""), mqtt::kMaxRemainingLength + 5);
  std::string out = "kept";
  // The refusal has to come from the sizes, before the payload is copied; otherwise the whole
  // mapping would be read and duplicated.
  EXPECT_FALSE(mqtt::AppendPublish(&out, "t", payload, 1, false, false, 1, ""));
  EXPECT_EQ(out, "kept");
  munmap(mapped, length);
}

// --- Sizes ----------------------------------------------------------------------

struct SizeCase {
  const char *name;
  // Counts everything after the fixed header; the payload is sized to fill it up.
  size_t remaining;  // the remaining length aimed at
  int qos;
  const char *correlation;
};
void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.name; }

class PublishSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(PublishSizes, AreWhatAppendPublishWrites) {
  const SizeCase &c = GetParam();
  const std::string topic = "kld7q/m/s1/frame";
  const std::string correlation = c.correlation;
  // One byte for the property's id and two for its length. The byte for the length of the whole
  // property block is the 1 in the overhead.
  const size_t properties = correlation.empty() ? 0 : 3 + correlation.size();
  const size_t overhead = 2 + topic.size() + (c.qos ? 2 : 0) + 1 + properties;
  // With 127, QoS 1 and "req-1" the overhead is 2 + 16 + 2 + 1 + 8 = 29, leaving 98 bytes of
  // payload. A case must aim at no less than its overhead, as the subtraction is unsigned.
  const std::string payload(c.remaining - overhead, 'x');
  std::string out;
  ASSERT_TRUE(mqtt::AppendPublish(&out, topic, payload, c.qos, false, false, 7, correlation));
  // A sender compares PublishSize with the broker's limit before building, so it must agree with
  // what is built to the byte.
  EXPECT_EQ(mqtt::PublishSize(topic, payload, c.qos, correlation), out.size());
  // The remaining length takes its minimal number of bytes.
  const size_t lengthBytes = c.remaining < 128       ? 1
                             : c.remaining < 16384   ? 2
                             : c.remaining < 2097152 ? 3
                                                     : 4;
  EXPECT_EQ(out.size(), 1 + lengthBytes + c.remaining);
  // Compared with this test's own encoder: 127 is 7f, 128 is 80 01.
  EXPECT_EQ(out.substr(1, lengthBytes), VarInt(c.remaining));
}

// The cases lie on both sides of the points where the length grows by a byte: 127 and 128, 16383
// and 16384, 2097151 and 2097152.
INSTANTIATE_TEST_SUITE_P(AcrossLengthSteps, PublishSizes,
                         testing::Values(SizeCase{"Remaining127Qos0", 127, 0, ""},
                                         SizeCase{"Remaining128Qos0", 128, 0, ""},
                                         SizeCase{"Remaining127Qos1Correlation", 127, 1, "req-1"},
                                         SizeCase{"Remaining128Qos1Correlation", 128, 1, "req-1"},
                                         SizeCase{"Remaining16383Qos1", 16383, 1, ""},
                                         SizeCase{"Remaining16384Qos1", 16384, 1, ""},
                                         SizeCase{"Remaining16383Qos0Correlation", 16383, 0, "c"},
                                         SizeCase{"Remaining16384Qos0Correlation", 16384, 0, "c"},
                                         SizeCase{"Remaining2097151Qos1", 2097151, 1, ""},
                                         SizeCase{"Remaining2097152Qos1", 2097152, 1, "c"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A correlation over 127 bytes takes two bytes of property length.
TEST(PublishSizes, CountALongCorrelationsPropertyLength) {
  // The property takes 3 + 200 = 203 bytes, whose length is written as cb 01.
  const std::string correlation(200, 'c');
  std::string out;
  ASSERT_TRUE(mqtt::AppendPublish(&out, "t", "p", 1, false, false, 1, correlation));
  EXPECT_EQ(mqtt::PublishSize("t", "p", 1, correlation), out.size());
  mqtt::Publish publish;
  // Reads from the named string, since the correlation compared below is a view into it.
  ASSERT_TRUE(mqtt::ReadPublish(Split(out), &publish));
  EXPECT_EQ(publish.correlation, correlation);
}

// --- Round trip -------------------------------------------------------------------

struct RoundTrip {
  const char *name;
  std::string topic, payload;
  int qos;
  bool retain, dup;
  uint16_t packetId;
  std::string correlation;
};
void PrintTo(const RoundTrip &c, std::ostream *out) { *out << c.name; }

class RoundTrips : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, ReadBackWhatWasBuilt) {
  const RoundTrip &c = GetParam();
  std::string bytes;
  ASSERT_TRUE(mqtt::AppendPublish(&bytes, c.topic, c.payload, c.qos, c.retain, c.dup, c.packetId,
                                  c.correlation));
  mqtt::Packet packet;
  // The limit is the packet's own size, so this also shows that a packet exactly at the limit is
  // taken.
  ASSERT_EQ(mqtt::NextPacket(bytes, bytes.size(), &packet), mqtt::Split::kPacket);
  EXPECT_EQ(packet.size, bytes.size());
  EXPECT_EQ(packet.type, mqtt::kPublish);
  mqtt::Publish publish;
  ASSERT_TRUE(mqtt::ReadPublish(packet, &publish));
  EXPECT_EQ(publish.topic, c.topic);
  EXPECT_EQ(publish.payload, c.payload);
  EXPECT_EQ(publish.qos, c.qos);
  EXPECT_EQ(publish.retain, c.retain);
  EXPECT_EQ(publish.dup, c.dup);
  // At QoS 0 the id has no place in the packet: the case that passes 99 reads back 0.
  EXPECT_EQ(publish.packetId, c.qos ? c.packetId : 0);
  // An empty correlation is left out by AppendPublish, so it reads back as absent and not as
  // present and empty.
  EXPECT_EQ(publish.hasCorrelation, !c.correlation.empty());
  EXPECT_EQ(publish.correlation, c.correlation);
  EXPECT_FALSE(publish.hasResponseTopic);
  // The views point into the packet's body.
  EXPECT_GE(publish.payload.data(), packet.body.data());
  // The payload has no length of its own. It is what remains after the properties, so it must end
  // where the body ends, also when it is empty.
  EXPECT_EQ(publish.payload.data() + publish.payload.size(),
            packet.body.data() + packet.body.size());
}

// 300000 bytes need three length bytes. The strings with \0 carry the s suffix, without which they
// would be cut at the NUL and the case would test less than its name says.
INSTANTIATE_TEST_SUITE_P(
    Publishes, RoundTrips,
    testing::Values(
        RoundTrip{"Qos0", "kld7q/m/s1/frame", "{\"seq\":1}", 0, false, false, 0, ""},
        RoundTrip{"Qos0IdNotWritten", "t", "p", 0, false, false, 99, ""},
        RoundTrip{"Qos1RetainedWithCorrelation", "kld7q/m/s1/state", "online", 1, true, false,
                  65535, "tx-42"},
        RoundTrip{"Qos1DupBinaryCorrelation", "t", "p", 1, false, true, 1, "\0\xff\x01"s},
        RoundTrip{"EmptyPayload", "t", "", 1, false, false, 5, ""},
        RoundTrip{"BinaryPayload", "t", "\0\x80\xff\0"s, 0, false, false, 0, ""},
        RoundTrip{"Utf8Topic", "kld7q/Öl/€/𝄞", "p", 1, false, false, 3, ""},
        RoundTrip{"LargePayload", "t", std::string(300000, 'z'), 1, false, false, 8, "c"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Splitting ---------------------------------------------------------------------

TEST(NextPacket, WaitsForEachWholePacketOfAStreamCutAtEveryByte) {
  // One packet each of CONNACK, PUBACK, PUBLISH, PINGRESP, SUBACK and DISCONNECT. The empty entry
  // is filled below with a PUBLISH whose 212 bytes after the fixed header need a second length
  // byte.
  std::vector<std::string> packets = {
      Hex("20 03 00 00 00"), Hex("40 02 00 01"),       "",
      Hex("d0 00"),          Hex("90 04 00 02 00 01"), Hex("e0 01 8e"),
  };
  ASSERT_TRUE(
      mqtt::AppendPublish(&packets[2], "a/b", std::string(200, 'x'), 1, false, false, 3, "c"));
  std::string stream;
  for (const std::string &p : packets) stream += p;

  // Runs from nothing received up to the whole stream, so a cut falls inside each fixed header and
  // each body as well as between packets.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string_view given(stream.data(), cut);
    size_t at = 0;
    for (const std::string &expected : packets) {
      mqtt::Packet packet;
      const mqtt::Split split = mqtt::NextPacket(given.substr(at), 1024, &packet);
      // This packet is not whole yet. With a cut at 6 the first packet takes 5 bytes, the second
      // would end at 9, and its single byte must give kNeedMore. Nothing after it can be there, so
      // the walk ends.
      if (at + expected.size() > cut) {
        ASSERT_EQ(split, mqtt::Split::kNeedMore);
        break;
      }
      ASSERT_EQ(split, mqtt::Split::kPacket);
      ASSERT_EQ(packet.size, expected.size());
      EXPECT_EQ(packet.type, static_cast<uint8_t>(expected[0]) >> 4);
      EXPECT_EQ(packet.flags, static_cast<uint8_t>(expected[0]) & 0x0F);
      // The body is the end of the packet after the fixed header, whose length is packet.size less
      // the body's size: 3 for the PUBLISH, 2 for the others.
      EXPECT_EQ(packet.body, std::string_view(expected).substr(packet.size - packet.body.size()));
      // Compares addresses: the body must be a view into the bytes given, not a copy.
      EXPECT_EQ(packet.body.data() + packet.body.size(), given.data() + at + packet.size);
      at += packet.size;
    }
  }
}

TEST(NextPacket, DecidesTooLargeFromTheFixedHeaderAlone) {
  mqtt::Packet packet;
  // A PUBLISH announcing 16384 bytes, of which none is there yet.
  EXPECT_EQ(mqtt::NextPacket(Hex("30 80 80 01"), 16387, &packet), mqtt::Split::kTooLarge);
  // One first byte, three length bytes and 16384 of body make 16388. At that limit the packet is
  // waited for; one less refuses it before any of the body is read.
  EXPECT_EQ(mqtt::NextPacket(Hex("30 80 80 01"), 16388, &packet), mqtt::Split::kNeedMore);
  // The second byte says that the length goes on, so the size is still unknown and even a limit of
  // 10 cannot decide.
  EXPECT_EQ(mqtt::NextPacket(Hex("30 80"), 10, &packet), mqtt::Split::kNeedMore);
  // The limit counts the whole packet, fixed header included.
  EXPECT_EQ(mqtt::NextPacket(Hex("e0 01 8e"), 3, &packet), mqtt::Split::kPacket);
  // Although the packet is complete, three bytes are over a limit of two.
  EXPECT_EQ(mqtt::NextPacket(Hex("e0 01 8e"), 2, &packet), mqtt::Split::kTooLarge);
}

TEST(NextPacket, RefusesARemainingLengthOverFourBytes) {
  mqtt::Packet packet;
  // SIZE_MAX as the limit leaves the length's form as the only reason to refuse.
  EXPECT_EQ(mqtt::NextPacket(Hex("30 ff ff ff ff 01"), SIZE_MAX, &packet), mqtt::Split::kMalformed);
  // Known before a fifth byte comes.
  EXPECT_EQ(mqtt::NextPacket(Hex("30 ff ff ff ff"), SIZE_MAX, &packet), mqtt::Split::kMalformed);
  // Four bytes carry the largest remaining length.
  EXPECT_EQ(mqtt::NextPacket(Hex("30 ff ff ff 7f"), SIZE_MAX, &packet), mqtt::Split::kNeedMore);
  // The largest packet has kMaxRemainingLength + 5 bytes, one more than this limit.
  EXPECT_EQ(mqtt::NextPacket(Hex("30 ff ff ff 7f"), mqtt::kMaxRemainingLength + 4, &packet),
            mqtt::Split::kTooLarge);
  // A remaining length need not be minimal.
  ASSERT_EQ(mqtt::NextPacket(Hex("d0 80 80 00"), 100, &packet), mqtt::Split::kPacket);
  // 80 80 00 is a zero spread over three bytes. The size must count the bytes really there, or the
  // next packet would be looked for in the wrong place.
  EXPECT_EQ(packet.size, 4u);
  EXPECT_TRUE(mqtt::ReadPingresp(packet));
}

// Every first byte: what a server sends is taken, all else is malformed at once.
TEST(NextPacket, TakesOnlyTheFixedHeadersAServerSends) {
  std::vector<int> taken;
  for (int first = 0; first < 256; ++first) {
    mqtt::Packet packet;
    // The zero announces an empty body. NextPacket does not look into bodies, so 20 00 is taken
    // here although ReadConnack refuses it.
    const std::string bytes = std::string(1, static_cast<char>(first)) + Hex("00");
    const mqtt::Split split = mqtt::NextPacket(bytes, 100, &packet);
    // The first byte by itself must settle it: a wrong one is refused without waiting for its
    // length.
    const mqtt::Split alone = mqtt::NextPacket(bytes.substr(0, 1), 100, &packet);
    if (split == mqtt::Split::kPacket) {
      taken.push_back(first);
      EXPECT_EQ(alone, mqtt::Split::kNeedMore);
    } else {
      EXPECT_EQ(split, mqtt::Split::kMalformed) << first;
      EXPECT_EQ(alone, mqtt::Split::kMalformed) << first;
    }
  }
  // In rising order, as the loop finds them. PUBREL has the fixed flags 2, hence 62. Types that
  // only a client sends, such as CONNECT 10, SUBSCRIBE 82 and PINGREQ c0, are missing on purpose
  // of the direction.
  const std::vector<int> expected = {
      0x20,                                                        // CONNACK
      0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x3a, 0x3b, 0x3c, 0x3d,  // PUBLISH but QoS 3, DUP at 0
      0x40, 0x50, 0x62, 0x70,         // PUBACK, PUBREC, PUBREL, PUBCOMP
      0x90, 0xb0, 0xd0, 0xe0, 0xf0};  // SUBACK, UNSUBACK, PINGRESP, DISCONNECT, AUTH
  EXPECT_EQ(taken, expected);
}

// --- Reading valid packets ----------------------------------------------------------

TEST(ReadConnack, TakesEveryPropertyAServerMaySend) {
  // Each property is an id byte and its value: 21 is the receive maximum, 00 14 being 20, and 27
  // the maximum packet size, 00 10 00 00 being 1048576. 26, the user property, comes twice with
  // the same key, which MQTT allows for it. Those not compared below must be stepped over at their
  // right length, or the ones after them would be misread.
  const std::string properties =
      Hex("21 00 14") + Hex("27 00 10 00 00") + Hex("24 01") + Hex("25 00") + Hex("13 00 3c") +
      Hex("12") + Str("auto-1") + Hex("1f") + Str("welcome") + Hex("26") + Str("k") + Str("v") +
      Hex("26") + Str("k") + Str("w") + Hex("22 00 0a 28 01 29 00 2a 01 11 00 00 00 0a") +
      Hex("1a") + Str("info") + Hex("1c") + Str("other") + Hex("15") + Str("method") + Hex("16") +
      Str("\0\1"s);
  mqtt::Connack connack;
  // The packet is a temporary gone after this statement, so the strings compared below must be
  // held by connack itself.
  ASSERT_TRUE(mqtt::ReadConnack(Split(Whole(0x20, Hex("01 00") + Props(properties))), &connack));
  EXPECT_TRUE(connack.sessionPresent);
  EXPECT_EQ(connack.reason, 0);
  EXPECT_EQ(connack.receiveMaximum, 20);
  EXPECT_EQ(connack.maximumPacketSize, 1048576u);
  EXPECT_EQ(connack.maximumQos, 1);
  EXPECT_FALSE(connack.retainAvailable);
  EXPECT_EQ(connack.serverKeepAlive, 60);
  EXPECT_EQ(connack.assignedClientId, "auto-1");
  EXPECT_EQ(connack.reasonString, "welcome");
}

TEST(ReadConnack, GivesTheDefaultsWithoutProperties) {
  mqtt::Connack connack;
  connack.receiveMaximum = 1;  // what an earlier read left
  // A refused connection is still a well-formed packet: the read succeeds and the refusal is in
  // the reason.
  ASSERT_TRUE(mqtt::ReadConnack(Split(Hex("20 03 00 87 00")), &connack));
  EXPECT_FALSE(connack.sessionPresent);
  EXPECT_EQ(connack.reason, 0x87);
  EXPECT_EQ(connack.receiveMaximum, 65535);
  // Zero stands for no limit given, since a server may not send zero itself. In the same way a
  // keep-alive of -1 means that the server left the client's own in force.
  EXPECT_EQ(connack.maximumPacketSize, 0u);
  EXPECT_EQ(connack.maximumQos, 2);
  EXPECT_TRUE(connack.retainAvailable);
  EXPECT_EQ(connack.serverKeepAlive, -1);
  EXPECT_EQ(connack.assignedClientId, "");
}

TEST(ReadPuback, TakesEachOfItsThreeForms) {
  mqtt::Ack ack;
  // The shortest form, an id and nothing else, means reason 0.
  ASSERT_TRUE(mqtt::ReadPuback(Split(Hex("40 02 12 34")), &ack));
  EXPECT_EQ(ack.packetId, 0x1234);
  EXPECT_EQ(ack.reason, 0);
  // 10 is a success all the same: nobody was subscribed. Failures start at 80.
  ASSERT_TRUE(mqtt::ReadPuback(Split(Hex("40 03 00 01 10")), &ack));
  EXPECT_EQ(ack.packetId, 1);
  EXPECT_EQ(ack.reason, 0x10);
  ASSERT_TRUE(mqtt::ReadPuback(
      Split(Whole(0x40, Hex("ff ff 97") +
                            Props(Hex("1f") + Str("quota") + Hex("26") + Str("a") + Str("b")))),
      &ack));
  EXPECT_EQ(ack.packetId, 0xffff);
  EXPECT_EQ(ack.reason, 0x97);
}

TEST(ReadSuback, TakesAReasonForEachFilter) {
  mqtt::Suback suback;
  // After the properties the rest of the body is one reason for each filter, in the order asked.
  // The 80 in the middle refuses one filter without touching the others.
  ASSERT_TRUE(mqtt::ReadSuback(
      Split(Whole(0x90, Hex("00 0a") + Props(Hex("1f") + Str("partly")) + Hex("01 80 00"))),
      &suback));
  EXPECT_EQ(suback.packetId, 10);
  EXPECT_EQ(suback.reasons, (std::vector<uint8_t>{0x01, 0x80, 0x00}));
}

TEST(ReadPublish, SkipsThePropertiesItDoesNotUse) {
  // Most values here are not kept but must be stepped over. The subscription identifier 0b may
  // come more than once and has a variable length: 05 is 5, ff 7f is 16383.
  const std::string properties = Hex("01 01 02 00 00 00 3c 03") + Str("application/json") +
                                 Hex("08") + Str("reply/here") + Hex("09") + Str("\0c"s) +
                                 Hex("0b 05 0b ff 7f 23 00 02") + Hex("26") + Str("u") + Str("") +
                                 Hex("26") + Str("u") + Str("again");
  // The low half of 3b is dup 08, QoS 1 as 02 and retain 01.
  const std::string bytes = Whole(0x3b, Str("a/b") + Hex("00 09") + Props(properties) + "payload");
  mqtt::Publish publish;
  ASSERT_TRUE(mqtt::ReadPublish(Split(bytes), &publish));
  EXPECT_EQ(publish.topic, "a/b");
  EXPECT_EQ(publish.qos, 1);
  EXPECT_TRUE(publish.retain);
  EXPECT_TRUE(publish.dup);
  EXPECT_EQ(publish.packetId, 9);
  EXPECT_TRUE(publish.hasResponseTopic);
  EXPECT_EQ(publish.responseTopic, "reply/here");
  EXPECT_TRUE(publish.hasCorrelation);
  EXPECT_EQ(publish.correlation, "\0c"s);
  EXPECT_EQ(publish.payload, "payload");
}

TEST(ReadPublish, TakesQos2AndAnEmptyCorrelation) {
  // 34 is QoS 2. The correlation is present with length zero, which hasCorrelation tells apart
  // from none at all.
  const std::string bytes = Whole(0x34, Str("t") + Hex("00 01") + Props(Hex("09 00 00")));
  mqtt::Publish publish;
  ASSERT_TRUE(mqtt::ReadPublish(Split(bytes), &publish));
  EXPECT_EQ(publish.qos, 2);
  EXPECT_TRUE(publish.hasCorrelation);
  EXPECT_EQ(publish.correlation, "");
  EXPECT_EQ(publish.payload, "");
}

TEST(ReadDisconnect, TakesEachOfItsForms) {
  mqtt::Disconnect disconnect;
  // An empty body is a normal disconnect, the same as reason 0.
  ASSERT_TRUE(mqtt::ReadDisconnect(Split(Hex("e0 00")), &disconnect));
  EXPECT_EQ(disconnect.reason, 0);
  ASSERT_TRUE(mqtt::ReadDisconnect(Split(Hex("e0 01 8e")), &disconnect));
  EXPECT_EQ(disconnect.reason, 0x8e);
  EXPECT_EQ(disconnect.reasonString, "");
  ASSERT_TRUE(mqtt::ReadDisconnect(
      Split(Whole(0xe0,
                  Hex("9c") + Props(Hex("1c") + Str("elsewhere:1883") + Hex("1f") + Str("moved")))),
      &disconnect));
  EXPECT_EQ(disconnect.reason, 0x9c);
  EXPECT_EQ(disconnect.reasonString, "moved");
  // The same object again: the "moved" of the read before must be gone, since this packet has an
  // empty property block.
  ASSERT_TRUE(mqtt::ReadDisconnect(Split(Hex("e0 02 95 00")), &disconnect));
  EXPECT_EQ(disconnect.reason, 0x95);
  EXPECT_EQ(disconnect.reasonString, "");
}

// --- Malformed bodies -----------------------------------------------------------------

enum class Read { kConnack, kPuback, kSuback, kPublish, kDisconnect, kPingresp };

// Picks the reader for a case. The decoded values are dropped because only the verdict counts
// here.
bool ReadAs(Read which, const mqtt::Packet &packet) {
  mqtt::Connack connack;
  mqtt::Ack ack;
  mqtt::Suback suback;
  mqtt::Publish publish;
  mqtt::Disconnect disconnect;
  switch (which) {
    case Read::kConnack:
      return mqtt::ReadConnack(packet, &connack);
    case Read::kPuback:
      return mqtt::ReadPuback(packet, &ack);
    case Read::kSuback:
      return mqtt::ReadSuback(packet, &suback);
    case Read::kPublish:
      return mqtt::ReadPublish(packet, &publish);
    case Read::kDisconnect:
      return mqtt::ReadDisconnect(packet, &disconnect);
    case Read::kPingresp:
      return mqtt::ReadPingresp(packet);
  }
  // Reached by no enumerator, as each case returns; it gives the function a result for any other
  // value.
  return false;
}

struct Malformed {
  const char *name;
  Read read;
  std::string bytes;  // a whole packet that NextPacket takes
};
void PrintTo(const Malformed &c, std::ostream *out) { *out << c.name; }

class MalformedBodies : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedBodies, AreRefused) {
  // Split expects NextPacket to take the bytes, so a case with a broken fixed header fails there
  // and cannot pass for a refused body.
  EXPECT_FALSE(ReadAs(GetParam().read, Split(GetParam().bytes)));
}

// No session present and reason 0, so that what follows in a case is the sole cause of its
// refusal.
const std::string kConnackHead = Hex("00 00");
std::string ConnackWith(const std::string &properties) {
  return Whole(0x20, kConnackHead + Props(properties));
}
// QoS 0, which needs no packet id, so the properties follow the topic directly.
std::string PublishWith(const std::string &topic, const std::string &properties) {
  return Whole(0x30, Str(topic) + Props(properties) + "p");
}
std::string DisconnectWith(const std::string &properties) {
  return Whole(0xe0, Hex("00") + Props(properties));
}

// Each case breaks one rule. ConnackPropertyLengthPastBody announces five bytes of properties and
// has one. Names with "Of" give a reader a well-formed packet of another type. An empty topic is
// refused even with an alias, as the CONNECT built here announces no alias maximum and a server
// may then send none. Reason 04 is one a client sends, so from a server it is malformed.
INSTANTIATE_TEST_SUITE_P(
    Packets, MalformedBodies,
    testing::Values(
        Malformed{"ConnackWithoutPropertyLength", Read::kConnack, Hex("20 02 00 00")},
        Malformed{"ConnackEmpty", Read::kConnack, Hex("20 00")},
        Malformed{"ConnackReservedAcknowledgeFlag", Read::kConnack, Hex("20 03 02 00 00")},
        Malformed{"ConnackReasonOfMqtt3", Read::kConnack, Hex("20 03 00 01 00")},
        Malformed{"ConnackSessionPresentWithRefusal", Read::kConnack, Hex("20 03 01 87 00")},
        Malformed{"ConnackTrailingByte", Read::kConnack, Hex("20 04 00 00 00 00")},
        Malformed{"ConnackPropertyLengthPastBody", Read::kConnack, Hex("20 04 00 00 05 24")},
        Malformed{"ConnackPropertyLengthFiveBytes", Read::kConnack,
                  Hex("20 07 00 00 ff ff ff ff 01")},
        Malformed{"ConnackPropertyIdFiveBytes", Read::kConnack, ConnackWith(Hex("ff ff ff ff 01"))},
        Malformed{"ConnackUnknownProperty", Read::kConnack, ConnackWith(Hex("05 00"))},
        Malformed{"ConnackCorrelationNotAllowed", Read::kConnack, ConnackWith(Hex("09 00 00"))},
        Malformed{"ConnackReceiveMaximumTwice", Read::kConnack,
                  ConnackWith(Hex("21 00 0a 21 00 0a"))},
        Malformed{"ConnackReasonStringTwice", Read::kConnack,
                  ConnackWith(Hex("1f") + Str("a") + Hex("1f") + Str("b"))},
        Malformed{"ConnackReceiveMaximumZero", Read::kConnack, ConnackWith(Hex("21 00 00"))},
        Malformed{"ConnackMaximumPacketSizeZero", Read::kConnack,
                  ConnackWith(Hex("27 00 00 00 00"))},
        Malformed{"ConnackMaximumQos2", Read::kConnack, ConnackWith(Hex("24 02"))},
        Malformed{"ConnackRetainAvailable2", Read::kConnack, ConnackWith(Hex("25 02"))},
        Malformed{"ConnackSharedAvailable2", Read::kConnack, ConnackWith(Hex("2a 02"))},
        Malformed{"ConnackReceiveMaximumCut", Read::kConnack, ConnackWith(Hex("21 00"))},
        Malformed{"ConnackSessionExpiryCut", Read::kConnack, ConnackWith(Hex("11 00 00 00"))},
        Malformed{"ConnackReasonStringOverlongNul", Read::kConnack,
                  ConnackWith(Hex("1f 00 02 c0 80"))},
        Malformed{"ConnackAssignedIdWithNul", Read::kConnack, ConnackWith(Hex("12 00 01 00"))},
        Malformed{"ConnackReasonStringPastProperties", Read::kConnack,
                  ConnackWith(Hex("1f 00 05 61"))},
        Malformed{"ConnackUserPropertyWithoutValue", Read::kConnack,
                  ConnackWith(Hex("26") + Str("k"))},
        Malformed{"ConnackUserPropertyValueNotUtf8", Read::kConnack,
                  ConnackWith(Hex("26") + Str("k") + Str("\xff"))},
        Malformed{"ConnackOfAPingresp", Read::kConnack, Hex("d0 00")},

        Malformed{"PubackEmpty", Read::kPuback, Hex("40 00")},
        Malformed{"PubackHalfAnId", Read::kPuback, Hex("40 01 12")},
        Malformed{"PubackPacketIdZero", Read::kPuback, Hex("40 02 00 00")},
        Malformed{"PubackUnknownReason", Read::kPuback, Hex("40 03 12 34 01")},
        Malformed{"PubackPropertyLengthPastBody", Read::kPuback, Hex("40 04 12 34 00 05")},
        Malformed{"PubackTrailingAfterProperties", Read::kPuback, Hex("40 05 12 34 00 00 00")},
        Malformed{"PubackReceiveMaximumNotAllowed", Read::kPuback,
                  Whole(0x40, Hex("12 34 00") + Props(Hex("21 00 01")))},
        Malformed{
            "PubackReasonStringTwice", Read::kPuback,
            Whole(0x40, Hex("12 34 00") + Props(Hex("1f") + Str("a") + Hex("1f") + Str("b")))},
        Malformed{"PubackOfAPubrec", Read::kPuback, Hex("50 02 12 34")},

        Malformed{"SubackWithoutReasons", Read::kSuback, Hex("90 03 00 01 00")},
        Malformed{"SubackWithoutPropertyLength", Read::kSuback, Hex("90 02 00 01")},
        Malformed{"SubackPacketIdZero", Read::kSuback, Hex("90 04 00 00 00 00")},
        Malformed{"SubackPropertyLengthPastBody", Read::kSuback, Hex("90 04 00 01 02 00")},
        Malformed{"SubackUnknownReason", Read::kSuback, Hex("90 05 00 01 00 00 03")},
        Malformed{"SubackCorrelationNotAllowed", Read::kSuback,
                  Whole(0x90, Hex("00 01") + Props(Hex("09 00 00")) + Hex("00"))},
        Malformed{"SubackOfAnUnsuback", Read::kSuback, Hex("b0 04 00 01 00 00")},

        Malformed{"PublishEmptyBody", Read::kPublish, Hex("30 00")},
        Malformed{"PublishEmptyTopic", Read::kPublish, PublishWith("", "")},
        Malformed{"PublishEmptyTopicWithAlias", Read::kPublish, PublishWith("", Hex("23 00 01"))},
        Malformed{"PublishTopicPlus", Read::kPublish, PublishWith("a/+", "")},
        Malformed{"PublishTopicHash", Read::kPublish, PublishWith("#", "")},
        Malformed{"PublishTopicSurrogate", Read::kPublish, PublishWith("\xed\xa0\x80", "")},
        Malformed{"PublishTopicOverlong", Read::kPublish, PublishWith("\xe0\x80\xaf", "")},
        Malformed{"PublishTopicWithNul", Read::kPublish, PublishWith("a\0b"s, "")},
        Malformed{"PublishTopicCutShort", Read::kPublish, Hex("30 04 00 05 61 62")},
        Malformed{"PublishWithoutPropertyLength", Read::kPublish, Hex("30 03 00 01 61")},
        Malformed{"PublishQos1WithoutPacketId", Read::kPublish, Hex("32 04 00 01 61 00")},
        Malformed{"PublishQos1PacketIdZero", Read::kPublish,
                  Whole(0x32, Str("a") + Hex("00 00 00"))},
        Malformed{"PublishPropertyLengthPastBody", Read::kPublish,
                  Whole(0x30, Str("a") + Hex("09 09 00"))},
        Malformed{"PublishCorrelationTwice", Read::kPublish,
                  PublishWith("a", Hex("09") + Str("x") + Hex("09") + Str("y"))},
        Malformed{"PublishCorrelationPastProperties", Read::kPublish,
                  PublishWith("a", Hex("09 00 04 78"))},
        Malformed{"PublishResponseTopicWithWildcard", Read::kPublish,
                  PublishWith("a", Hex("08") + Str("r/#"))},
        Malformed{"PublishResponseTopicEmpty", Read::kPublish,
                  PublishWith("a", Hex("08") + Str(""))},
        Malformed{"PublishResponseTopicTwice", Read::kPublish,
                  PublishWith("a", Hex("08") + Str("r") + Hex("08") + Str("r"))},
        Malformed{"PublishContentTypeNotUtf8", Read::kPublish,
                  PublishWith("a", Hex("03") + Str("\x80"))},
        Malformed{"PublishTopicAliasZero", Read::kPublish, PublishWith("a", Hex("23 00 00"))},
        Malformed{"PublishTopicAliasTwice", Read::kPublish,
                  PublishWith("a", Hex("23 00 01 23 00 01"))},
        Malformed{"PublishSubscriptionIdZero", Read::kPublish, PublishWith("a", Hex("0b 00"))},
        Malformed{"PublishSubscriptionIdFiveBytes", Read::kPublish,
                  PublishWith("a", Hex("0b ff ff ff ff 01"))},
        Malformed{"PublishExpiryTwice", Read::kPublish,
                  PublishWith("a", Hex("02 00 00 00 01 02 00 00 00 01"))},
        Malformed{"PublishReasonStringNotAllowed", Read::kPublish,
                  PublishWith("a", Hex("1f") + Str("r"))},

        Malformed{"DisconnectUnknownReason", Read::kDisconnect, Hex("e0 01 01")},
        Malformed{"DisconnectClientOnlyReason", Read::kDisconnect, Hex("e0 01 04")},
        Malformed{"DisconnectSessionExpiryFromServer", Read::kDisconnect,
                  DisconnectWith(Hex("11 00 00 00 00"))},
        Malformed{"DisconnectPropertyLengthPastBody", Read::kDisconnect, Hex("e0 02 00 05")},
        Malformed{"DisconnectTrailingByte", Read::kDisconnect, Hex("e0 03 8e 00 00")},
        Malformed{"DisconnectReceiveMaximumNotAllowed", Read::kDisconnect,
                  DisconnectWith(Hex("21 00 01"))},
        Malformed{"DisconnectReasonStringNotUtf8", Read::kDisconnect,
                  DisconnectWith(Hex("1f") + Str("\xed\xbf\xbf"))},

        Malformed{"PingrespWithBody", Read::kPingresp, Hex("d0 01 00")},
        Malformed{"PingrespOfADisconnect", Read::kPingresp, Hex("e0 00")}),
    [](const auto &info) { return std::string(info.param.name); });

// A Packet made by hand (not by NextPacket) with flags a server never sends.
TEST(MalformedBodies, AreRefusedWithFlagsNextPacketWouldNotGive) {
  // Kept in variables because the packets below are views into them and the first is read five
  // times.
  const std::string bytes = Whole(0x32, Str("a") + Hex("00 01 00")), pingBytes = Hex("d0 00");
  mqtt::Packet packet = Split(bytes);
  mqtt::Publish publish;
  // Accepted as it stands, so the refusals below are due to the flags.
  ASSERT_TRUE(mqtt::ReadPublish(packet, &publish));
  // 06 and 07 are QoS 3, 08 is dup at QoS 0, and 10 lies outside the four flag bits. Under the
  // last two the body still reads as a valid QoS 0 publish with payload 01 00, so a reader looking
  // at the body alone would accept it.
  for (uint8_t flags : {0x06, 0x07, 0x08, 0x10}) {
    packet.flags = flags;
    // Cast to int because a uint8_t would be printed as a character.
    EXPECT_FALSE(mqtt::ReadPublish(packet, &publish)) << int(flags);
  }
  mqtt::Packet ping = Split(pingBytes);
  ping.flags = 1;
  EXPECT_FALSE(mqtt::ReadPingresp(ping));
}

// --- Strings and topics ----------------------------------------------------------

struct Text {
  const char *name;
  // A std::string and not a char pointer, so that a case can hold a NUL.
  std::string text;
  bool valid;
};
void PrintTo(const Text &c, std::ostream *out) { *out << c.name; }

class Utf8Strings : public testing::TestWithParam<Text> {};
TEST_P(Utf8Strings, AreValidOnlyWhenWellFormed) {
  EXPECT_EQ(mqtt::ValidUtf8(GetParam().text), GetParam().valid);
}
// Many cases sit on a boundary: ed 9f bf is U+D7FF and ee 80 80 is U+E000, the neighbours of the
// surrogates; f4 8f bf bf is U+10FFFF and f4 90 80 80 one past it. The overlong forms write a
// character in more bytes than it needs, as c1 bf does for 7f. NUL would be valid UTF-8 but MQTT
// forbids it in strings, while other control characters pass.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Strings,
    testing::Values(
        Text{"Empty", "", true}, Text{"Ascii", "kld7q/line-1", true},
        Text{"TwoBytes", "\xc3\xa4", true}, Text{"ThreeBytes", "\xe2\x82\xac", true},
        Text{"FourBytes", "\xf0\x9d\x84\x9e", true},
        Text{"LastBeforeSurrogates", "\xed\x9f\xbf", true},
        Text{"FirstAfterSurrogates", "\xee\x80\x80", true},
        Text{"LargestCodePoint", "\xf4\x8f\xbf\xbf", true},
        Text{"ControlCharacter", "\x01\x7f", true}, Text{"Nul", "a\0"s, false},
        Text{"OverlongNul", "\xc0\x80", false}, Text{"OverlongTwoBytes", "\xc1\xbf", false},
        Text{"OverlongThreeBytes", "\xe0\x80\xaf", false},
        Text{"OverlongFourBytes", "\xf0\x80\x80\xaf", false},
        Text{"HighSurrogate", "\xed\xa0\x80", false}, Text{"LowSurrogate", "\xed\xbf\xbf", false},
        Text{"PastLargestCodePoint", "\xf4\x90\x80\x80", false},
        Text{"LeadF5", "\xf5\x80\x80\x80", false}, Text{"LoneContinuation", "a\x80", false},
        Text{"CutShort", "\xe2\x82", false}, Text{"ContinuationMissing", "\xc3\x41", false},
        Text{"ByteFE", "\xfe", false}, Text{"ByteFF", "\xff", false}),
    [](const auto &info) { return std::string(info.param.name); });

class TopicFilters : public testing::TestWithParam<Text> {};
TEST_P(TopicFilters, PlaceTheirWildcardsAsMqttAllows) {
  EXPECT_EQ(mqtt::ValidTopicFilter(GetParam().text), GetParam().valid);
}
// A # must fill the last level by itself and a + must fill its level. After $share come a name,
// not empty and without wildcards, and then a filter that is not empty. Empty levels such as in
// "a//b" are allowed.
INSTANTIATE_TEST_SUITE_P(
    Filters, TopicFilters,
    testing::Values(Text{"Hash", "#", true}, Text{"Plus", "+", true}, Text{"HashLast", "a/#", true},
                    Text{"PlusInside", "a/+/b", true}, Text{"PlusPlus", "+/+", true},
                    Text{"Slash", "/", true}, Text{"EmptyLevel", "a//b", true},
                    Text{"Shared", "$share/group/a/#", true}, Text{"Empty", "", false},
                    Text{"HashInLevel", "a#", false}, Text{"HashNotLast", "a/#/b", false},
                    Text{"PlusInLevel", "a+", false}, Text{"PlusBeforeText", "a/+b", false},
                    Text{"SharedEmptyName", "$share//a", false},
                    Text{"SharedWithoutFilter", "$share/group", false},
                    Text{"SharedEmptyFilter", "$share/group/", false},
                    Text{"SharedNameWildcard", "$share/g+/a", false},
                    Text{"NotUtf8", "a/\xff", false}, Text{"Nul", "a\0b"s, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Against mosquitto -------------------------------------------------------------

// A blocking TCP connection to 127.0.0.1 that hands out whole packets.
class PlainConnection {
 public:
  ~PlainConnection() {
    // Also closes when an ASSERT leaves the test early. After Close the descriptor is -1 and is
    // not closed twice.
    if (fd_ >= 0) close(fd_);
  }
  bool Open(int port) {
    // SOCK_CLOEXEC keeps a program started later from inheriting the socket, which would hold the
    // connection open after Close.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const timeval limit{10, 0};  // a test that waits longer fails instead
    // Makes a recv without data return -1 after ten seconds, which Next reports as false.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  bool Send(const std::string &bytes) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error; without it SIGPIPE would
    // end the whole test program. A partly sent packet counts as a failure.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The next whole packet (its bytes stay valid until the next call), or false
  // when the broker closed, the wait ran out or the bytes are not MQTT.
  bool Next(mqtt::Packet *packet) {
    // The previous packet is removed now and not when it was handed out, because its body is a
    // view into this buffer.
    in_.erase(0, consumed_);
    consumed_ = 0;
    while (true) {
      switch (mqtt::NextPacket(in_, 1 << 20, packet)) {
        case mqtt::Split::kPacket:
          consumed_ = packet->size;
          return true;
        case mqtt::Split::kNeedMore:
          // Leaves the switch, not the loop: more bytes are read below and the buffer is cut again
          // from its start.
          break;
        default:
          return false;
      }
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // 0 is the broker closing, a negative value an error or the time limit.
      if (n <= 0) return false;
      in_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Whether the broker closed the connection (rather than said more).
  bool ClosedByPeer() {
    char byte;
    // Bytes already buffered beyond the last packet mean that the broker did say more. Only a recv
    // of 0 is an orderly end; running into the time limit gives -1 and thus false.
    return in_.size() == consumed_ && recv(fd_, &byte, 1, 0) == 0;
  }
  void Close() {
    // Drops the connection without a DISCONNECT, which is what makes a broker send the will.
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  // Bytes received and not yet given up, starting with the packet handed out last.
  std::string in_;
  // Size of that packet at the front of in_, removed by the next call of Next.
  size_t consumed_ = 0;
};

class AgainstMosquitto : public testing::Test {
 protected:
  // The extra text is the broker's configuration. Port 0 leaves the choice open, and the port is
  // then asked for with broker_.port().
  void Start(const std::string &extra) {
    ASSERT_TRUE(broker_.Start(dir_.path().string(), 0, extra));
  }
  void TearDown() override { broker_.Stop(); }

  // CONNECT and its CONNACK on a new connection.
  mqtt::Connack Connect(PlainConnection *connection, const mqtt::ConnectOptions &options) {
    mqtt::Connack connack;
    std::string bytes;
    // EXPECT and not ASSERT, since this helper returns a value. The reason is left to the caller,
    // so a refused connection goes through here as well.
    EXPECT_TRUE(connection->Open(broker_.port()));
    EXPECT_TRUE(mqtt::AppendConnect(&bytes, options));
    EXPECT_TRUE(connection->Send(bytes));
    mqtt::Packet packet;
    EXPECT_TRUE(connection->Next(&packet));
    EXPECT_EQ(packet.type, mqtt::kConnack);
    EXPECT_TRUE(mqtt::ReadConnack(packet, &connack));
    return connack;
  }
  void Subscribe(PlainConnection *connection, const std::string &filter) {
    std::string bytes;
    // Uses packet id 1, which is why the publish in the first test takes 2. Returning after the
    // SUBACK means that a message sent later is sure to meet the subscription.
    ASSERT_TRUE(mqtt::AppendSubscribe(&bytes, 1, {filter}, 1));
    ASSERT_TRUE(connection->Send(bytes));
    mqtt::Packet packet;
    ASSERT_TRUE(connection->Next(&packet));
    mqtt::Suback suback;
    ASSERT_TRUE(mqtt::ReadSuback(packet, &suback));
    EXPECT_EQ(suback.packetId, 1);
    EXPECT_EQ(suback.reasons, std::vector<uint8_t>{1});  // granted QoS 1
  }

  TempDir dir_;
  PrivateBroker broker_;
};

mqtt::ConnectOptions Client(const std::string &id) {
  mqtt::ConnectOptions options;
  options.clientId = id;
  options.receiveMaximum = 50;
  // The same 1 MiB that Next accepts, so the broker is told not to send what Next would refuse.
  options.maximumPacketSize = 1 << 20;
  return options;
}

TEST_F(AgainstMosquitto, PublishedMessageComesBackWithItsCorrelation) {
  // The broker announces these in its CONNACK: 12 as the receive maximum and 40 as the keep-alive
  // to use.
  Start("allow_anonymous true\nmax_inflight_messages 12\nmax_keepalive 40\n");
  PlainConnection connection;
  mqtt::ConnectOptions options = Client("kld7q-codec-" + std::to_string(getpid()));
  options.keepAliveSeconds = 60;
  const mqtt::Connack connack = Connect(&connection, options);
  EXPECT_EQ(connack.reason, 0);
  EXPECT_FALSE(connack.sessionPresent);
  EXPECT_EQ(connack.receiveMaximum, 12);
  EXPECT_EQ(connack.serverKeepAlive, 40);  // it lowers what was asked
  Subscribe(&connection, "kld7q/codec/+/frame");

  // Begins with NUL and ends with ff to show that the broker carries correlation data as plain
  // bytes.
  const std::string correlation = "\0\x01tx-7\xff"s, payload = "{\"seq\":1}";
  std::string bytes;
  ASSERT_TRUE(mqtt::AppendPublish(&bytes, "kld7q/codec/s1/frame", payload, 1, false, false, 2,
                                  correlation));
  ASSERT_TRUE(connection.Send(bytes));
  bool acked = false, received = false;
  // The acknowledgement and the message itself may come in either order. Should one of them stay
  // away, Next runs into its time limit and the ASSERT ends the loop.
  while (!acked || !received) {
    mqtt::Packet packet;
    ASSERT_TRUE(connection.Next(&packet));
    if (packet.type == mqtt::kPuback) {
      mqtt::Ack ack;
      ASSERT_TRUE(mqtt::ReadPuback(packet, &ack));
      EXPECT_EQ(ack.packetId, 2);
      EXPECT_EQ(ack.reason, 0);
      acked = true;
    } else {
      ASSERT_EQ(packet.type, mqtt::kPublish);
      mqtt::Publish publish;
      ASSERT_TRUE(mqtt::ReadPublish(packet, &publish));
      EXPECT_EQ(publish.topic, "kld7q/codec/s1/frame");
      EXPECT_EQ(publish.payload, payload);
      EXPECT_EQ(publish.qos, 1);
      EXPECT_TRUE(publish.hasCorrelation);
      EXPECT_EQ(publish.correlation, correlation);
      std::string ack;
      // Answers with the id the broker gave its own delivery, which is counted apart from the 2
      // chosen above.
      mqtt::AppendPuback(&ack, publish.packetId, 0);
      ASSERT_TRUE(connection.Send(ack));
      received = true;
    }
  }

  // The Append functions add to what is there, so without this the publish would be sent a second
  // time.
  bytes.clear();
  mqtt::AppendPingreq(&bytes);
  ASSERT_TRUE(connection.Send(bytes));
  mqtt::Packet packet;
  // The very next packet must be the PINGRESP, so this also shows that nothing else was on its
  // way.
  ASSERT_TRUE(connection.Next(&packet));
  EXPECT_TRUE(mqtt::ReadPingresp(packet));

  bytes.clear();
  mqtt::AppendDisconnect(&bytes, 0);
  ASSERT_TRUE(connection.Send(bytes));
  EXPECT_TRUE(connection.ClosedByPeer());
}

// Every field of a CONNECT as the broker takes it: the user and password let in,
// the will sent on when the connection drops without a DISCONNECT.
TEST_F(AgainstMosquitto, WillOfAConnectWithAllFieldsReachesASubscriber) {
  Start("allow_anonymous true\n");
  PlainConnection watcher, dropped;
  ASSERT_EQ(Connect(&watcher, Client("kld7q-codec-watcher")).reason, 0);
  // Subscribed before the other connection drops. The will is not retained here, so a later
  // subscriber would not get it.
  Subscribe(&watcher, "kld7q/codec/+/status");

  // The client id differs from the watcher's; with the same one the broker would end the first
  // connection in favour of the second.
  mqtt::ConnectOptions options = AllFields();
  options.willTopic = "kld7q/codec/m1/status";
  options.willRetain = false;
  ASSERT_EQ(Connect(&dropped, options).reason, 0);
  dropped.Close();

  mqtt::Packet packet;
  ASSERT_TRUE(watcher.Next(&packet));
  mqtt::Publish publish;
  ASSERT_TRUE(mqtt::ReadPublish(packet, &publish));
  EXPECT_EQ(publish.topic, "kld7q/codec/m1/status");
  EXPECT_EQ(publish.payload, "offline");
  // QoS 1 since both the will and the subscription have it; a broker delivers at the lower of the
  // two.
  EXPECT_EQ(publish.qos, 1);
}

TEST_F(AgainstMosquitto, RefusedConnectReadsAsItsReason) {
  Start("allow_anonymous false\n");
  PlainConnection connection;
  const mqtt::Connack connack = Connect(&connection, Client("kld7q-codec-refused"));
  EXPECT_EQ(connack.reason, 0x87);  // not authorized
  EXPECT_TRUE(connection.ClosedByPeer());
}

// Over the broker's maximum packet size, the broker says why it hangs up.
TEST_F(AgainstMosquitto, PacketOverTheBrokersMaximumEndsInItsDisconnect) {
  Start("allow_anonymous true\nmax_packet_size 2000\n");
  PlainConnection connection;
  const mqtt::Connack connack = Connect(&connection, Client("kld7q-codec-large"));
  ASSERT_EQ(connack.reason, 0);
  EXPECT_EQ(connack.maximumPacketSize, 2000u);
  const std::string payload(3000, 'x');
  // The packet has 1 + 2 + 2 + 1 + 2 + 1 + 3000 = 3009 bytes. AppendPublish knows nothing of the
  // broker's limit and builds it, so the comparison is up to the caller.
  ASSERT_GT(mqtt::PublishSize("t", payload, 1, ""), connack.maximumPacketSize);
  std::string bytes;
  ASSERT_TRUE(mqtt::AppendPublish(&bytes, "t", payload, 1, false, false, 1, ""));
  // The result is not checked because the broker may hang up while the packet is still being sent.
  connection.Send(bytes);
  mqtt::Packet packet;
  ASSERT_TRUE(connection.Next(&packet));
  mqtt::Disconnect disconnect;
  ASSERT_TRUE(mqtt::ReadDisconnect(packet, &disconnect));
  EXPECT_EQ(disconnect.reason, 0x95);  // packet too large
}

}  // namespace
