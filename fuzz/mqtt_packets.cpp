// What a broker sends the publisher's own connection: whatever the bytes, the
// split never reaches past them nor beyond the limit, a packet is only taken
// whole, only the reader of its type accepts it, and a PUBLISH read is one
// AppendPublish writes back to the same fields.
//
// Input: [limit: 1 byte][stream]; the limit is 2 + 8 x that byte, 255 for 1 MiB.
#include <string>
#include <string_view>

#include "mqtt_codec.h"
#include "targets.h"

namespace {

const char kName[] = "mqtt_packets";

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void CheckPublishWritesBack(const mqtt::Publish &read) {
  FUZZ_CHECK(kName, mqtt::ValidTopicName(read.topic));
  FUZZ_CHECK(kName, read.qos >= 0 && read.qos <= 2);
  FUZZ_CHECK(kName, (read.qos == 0) == (read.packetId == 0));
  if (read.qos > 1) return;  // we never write QoS 2
  std::string bytes;
  FUZZ_CHECK(kName, mqtt::AppendPublish(&bytes, read.topic, read.payload, read.qos, read.retain,
                                        read.dup, read.packetId, read.correlation));
  FUZZ_CHECK(kName, bytes.size() ==
                        mqtt::PublishSize(read.topic, read.payload, read.qos, read.correlation));
  mqtt::Packet packet;
  FUZZ_CHECK(kName, mqtt::NextPacket(bytes, bytes.size(), &packet) == mqtt::Split::kPacket);
  mqtt::Publish again;
  FUZZ_CHECK(kName, mqtt::ReadPublish(packet, &again));
  FUZZ_CHECK(kName, again.topic == read.topic && again.payload == read.payload &&
                        again.qos == read.qos && again.retain == read.retain &&
                        again.dup == read.dup && again.packetId == read.packetId &&
                        again.correlation == read.correlation);
}

// Each reader on the packet; only its type's may accept it.
void ReadEveryWay(const mqtt::Packet &packet) {
  mqtt::Connack connack;
  mqtt::Ack ack;
  mqtt::Suback suback;
  mqtt::Publish publish;
  mqtt::Disconnect disconnect;
  const bool asConnack = mqtt::ReadConnack(packet, &connack);
  const bool asPuback = mqtt::ReadPuback(packet, &ack);
  const bool asSuback = mqtt::ReadSuback(packet, &suback);
  const bool asPublish = mqtt::ReadPublish(packet, &publish);
  const bool asDisconnect = mqtt::ReadDisconnect(packet, &disconnect);
  const bool asPingresp = mqtt::ReadPingresp(packet);
  FUZZ_CHECK(kName, !asConnack || packet.type == mqtt::kConnack);
  FUZZ_CHECK(kName, !asPuback || packet.type == mqtt::kPuback);
  FUZZ_CHECK(kName, !asSuback || packet.type == mqtt::kSuback);
  FUZZ_CHECK(kName, !asPublish || packet.type == mqtt::kPublish);
  FUZZ_CHECK(kName, !asDisconnect || packet.type == mqtt::kDisconnect);
  FUZZ_CHECK(kName, !asPingresp || packet.type == mqtt::kPingresp);
  if (asConnack) {
    FUZZ_CHECK(kName, connack.receiveMaximum != 0 && connack.maximumQos <= 2);
    FUZZ_CHECK(kName, mqtt::ValidUtf8(connack.assignedClientId));
    FUZZ_CHECK(kName, mqtt::ValidUtf8(connack.reasonString));
  }
  if (asPuback) FUZZ_CHECK(kName, ack.packetId != 0);
  if (asSuback) FUZZ_CHECK(kName, suback.packetId != 0 && !suback.reasons.empty());
  if (asDisconnect) FUZZ_CHECK(kName, mqtt::ValidUtf8(disconnect.reasonString));
  if (asPublish) {
    FUZZ_CHECK(kName, Inside(publish.topic, packet.body) && Inside(publish.payload, packet.body) &&
                          Inside(publish.correlation, packet.body) &&
                          Inside(publish.responseTopic, packet.body));
    FUZZ_CHECK(kName, !publish.hasResponseTopic || mqtt::ValidTopicName(publish.responseTopic));
    CheckPublishWritesBack(publish);
  }
}

}  // namespace

int FuzzMqttPackets(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t limit = data[0] == 0xFF ? size_t{1} << 20 : 2 + size_t{8} * data[0];
  const std::string copy(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string_view rest(copy);
  while (true) {
    mqtt::Packet packet;
    const mqtt::Split split = mqtt::NextPacket(rest, limit, &packet);
    if (split != mqtt::Split::kPacket) break;
    FUZZ_CHECK(kName, packet.size >= 2 && packet.size <= limit && packet.size <= rest.size());
    FUZZ_CHECK(kName, packet.body.data() + packet.body.size() == rest.data() + packet.size);
    FUZZ_CHECK(kName, packet.type == static_cast<uint8_t>(rest[0]) >> 4);
    FUZZ_CHECK(kName, packet.flags == (static_cast<uint8_t>(rest[0]) & 0x0F));
    // One byte short, the same packet is not whole yet.
    mqtt::Packet shorter;
    FUZZ_CHECK(kName, mqtt::NextPacket(rest.substr(0, packet.size - 1), limit, &shorter) ==
                          mqtt::Split::kNeedMore);
    ReadEveryWay(packet);
    rest.remove_prefix(packet.size);
  }
  return 0;
}
