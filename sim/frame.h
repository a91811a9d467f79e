// Frames of the sensor protocol as the sensor sees them: the CRC-8, reply frames,
// and a parser that finds requests in a byte stream that may hold noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSync = 0x55;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxPayload = 4088;  // the tool's receive buffer less the header

// CRC-8 of the 1-Wire family (reflected polynomial 0x8C), register starting at 0xAA.
// Computed here from the polynomial so the simulator checks the tool independently.
uint8_t Crc8(const uint8_t *data, size_t length);
inline uint8_t Crc8(const Bytes &data) { return Crc8(data.data(), data.size()); }

// Header (sync, order, argument, length, payload CRC, header CRC) and payload.
Bytes BuildFrame(uint8_t order, uint16_t argument, const Bytes &payload);
// Recomputes byte 7 after a header field was changed on purpose.
void ResealHeader(Bytes &frame);

struct Request {
  uint8_t code = 0;
  uint16_t argument = 0;
  Bytes payload;
  bool payloadCrcOk = true;
};

// Collects bytes from one line and hands out complete requests. A candidate header
// whose CRC fails, or that announces more than kMaxPayload bytes, is noise: the
// parser skips one byte and looks for the next sync byte. A half frame that gets
// no further byte for kStaleSeconds is dropped, so a broken request cannot swallow
// the next good one.
class RequestParser {
 public:
  static constexpr double kStaleSeconds = 0.5;

  void Feed(const uint8_t *data, size_t length, double now);
  bool Next(Request &request);
  // Drops a half frame that went stale; true when one was dropped.
  bool DropStale(double now);
  // When a half frame will go stale, or a negative value when none is pending.
  double StaleDeadline() const;
  void Reset() { buffer_.clear(); }

 private:
  Bytes buffer_;
  double lastByteAt_ = 0;
};

}  // namespace sim
