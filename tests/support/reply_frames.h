// A sound reply frame as a sensor sends it: header with its CRC-8, the payload
// and the payload's CRC in the header.
#pragma once

#include <vector>

#include "session.h"

inline std::vector<unsigned char> ReplyFrame(unsigned char order, unsigned short argument,
                                             const std::vector<unsigned char> &payload = {}) {
  const auto length = static_cast<unsigned short>(payload.size());
  std::vector<unsigned char> frame = {0x55,
                                      order,
                                      static_cast<unsigned char>(argument & 0xFF),
                                      static_cast<unsigned char>(argument >> 8),
                                      static_cast<unsigned char>(length & 0xFF),
                                      static_cast<unsigned char>(length >> 8),
                                      0xAA,
                                      0};
  frame.insert(frame.end(), payload.begin(), payload.end());
  if (length > 0) frame[6] = crc8Update(frame.data(), 8, length, crc8Array);
  frame[7] = crc8Update(frame.data(), 0, 7, crc8Array);
  return frame;
}
