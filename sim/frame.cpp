/*
 * Builds reply frames and cuts requests out of a byte stream, with two-byte fields low byte first.
 * Feed appends to one buffer and notes the time; Next takes out one request per call, so it is
 * called until it returns false. DropStale empties the whole buffer, so it belongs after that,
 * when only an unfinished frame is left.
 */
#include "frame.h"

#include <array>

namespace sim {

namespace {

std::array<uint8_t, 256> MakeCrcTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t value = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0x8C : value >> 1;
    table[i] = value;
  }
  return table;
}

}  // namespace

uint8_t Crc8(const uint8_t *data, size_t length) {
  static const std::array<uint8_t, 256> table = MakeCrcTable();
  uint8_t crc = 0xAA;
  for (size_t i = 0; i < length; ++i) crc = table[crc ^ data[i]];
  return crc;
}

Bytes BuildFrame(uint8_t order, uint16_t argument, const Bytes &payload) {
  Bytes frame(kHeaderSize);
  frame[0] = kSync;
  frame[1] = order;
  frame[2] = argument & 0xFF;
  frame[3] = argument >> 8;
  frame[4] = payload.size() & 0xFF;
  frame[5] = (payload.size() >> 8) & 0xFF;
  frame[6] = Crc8(payload);
  // Comes after bytes 0 to 6 are set, since the header CRC covers them.
  ResealHeader(frame);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void ResealHeader(Bytes &frame) { frame[7] = Crc8(frame.data(), 7); }

void RequestParser::Feed(const uint8_t *data, size_t length, double now) {
  // An empty read must not push the stale deadline back.
  if (length == 0) return;
  buffer_.insert(buffer_.end(), data, data + length);
  lastByteAt_ = now;
}

bool RequestParser::Next(Request &request) {
  // Scan with an index and trim once, so a flood of sync bytes stays linear.
  size_t pos = 0;
  bool found = false;
  for (;;) {
    while (pos < buffer_.size() && buffer_[pos] != kSync) ++pos;
    if (buffer_.size() - pos < kHeaderSize) break;

    const uint8_t *header = buffer_.data() + pos;
    const size_t length = header[4] | (header[5] << 8);
    // Run over all 8 bytes, its own CRC included, an intact header gives 0.
    if (Crc8(header, kHeaderSize) != 0 || length > kMaxPayload) {
      ++pos;
      continue;
    }
    // The rest is still to come; pos stays on the header, so the erase below keeps it.
    if (buffer_.size() - pos < kHeaderSize + length) break;

    request.code = header[1];
    request.argument = header[2] | (header[3] << 8);
    request.payload.assign(header + kHeaderSize, header + kHeaderSize + length);
    // A bad payload CRC does not make it noise: the request is handed out with the flag false.
    request.payloadCrcOk = length == 0 || Crc8(request.payload) == header[6];
    pos += kHeaderSize + length;
    found = true;
    break;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + pos);
  return found;
}

bool RequestParser::DropStale(double now) {
  if (buffer_.empty() || now - lastByteAt_ < kStaleSeconds) return false;
  buffer_.clear();
  return true;
}

double RequestParser::StaleDeadline() const {
  return buffer_.empty() ? -1.0 : lastByteAt_ + kStaleSeconds;
}

}  // namespace sim
