// Fault injection: how a reply is spoiled, for which requests, and how often.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"
#include "sensor.h"

namespace sim {

enum class FaultKind {
  kNone,
  kNoReply,          // say nothing
  kLateReply,        // answer after the late delay
  kBadHeaderCrc,     // header CRC byte wrong
  kBadPayloadCrc,    // payload CRC field wrong (header resealed, so only the payload fails)
  kError1,           // error reply, argument 1
  kError2,           // error reply, argument 2
  kShortPayload,     // right length announced, half of the payload sent
  kHugeLength,       // header announcing 5000 payload bytes, nothing after it
  kDrop,             // close the TCP connection instead of answering
  kShortFirmware,    // firmware text of 71 bytes
  kOtherType,        // firmware text of another sensor type
  kPieces,           // reply sent in small pieces with short pauses
  kShortFrame,       // measurement reply with 10 payload bytes, correctly framed
  kZeroLengthParam,  // parameter read replied with a 4-byte payload, correctly framed
};

struct Fault {
  FaultKind kind = FaultKind::kNone;
  int remaining = -1;  // replies left to spoil; negative means every one
  int code = -1;       // only requests with this code; negative means any

  bool active() const { return kind != FaultKind::kNone && remaining != 0; }
  // Whether a reply to `code` is spoiled by this fault.
  bool Matches(uint8_t code) const;
  // Counts one spoiled reply; the fault ends when its count runs out.
  void Consume();
};

bool ParseFaultKind(const std::string &name, FaultKind &kind);
const char *FaultKindName(FaultKind kind);
// Every kind's name, for the help text.
std::string FaultKindList();

constexpr size_t kPieceSize = 7;  // splits the header too
constexpr double kPieceGapSeconds = 0.005;
constexpr uint16_t kHugeLength = 5000;

// What goes on the line for one request.
struct ReplyPlan {
  bool send = true;
  bool dropConnection = false;
  double extraDelay = 0;      // seconds before the first byte
  std::vector<Bytes> pieces;  // sent one after another
  double pieceGap = 0;        // seconds between pieces
  int switchBaudTo = -1;      // after the last piece is out
};

// Frames `reply` and spoils it as `fault` says (kNone: a plain reply).
ReplyPlan PlanReply(Reply reply, FaultKind fault, double lateSeconds);

}  // namespace sim
