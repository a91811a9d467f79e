/*
 * Turns a good sensor reply into the bytes to send, spoiled by at most one fault. PlanReply works
 * in two stages: faults of content change the reply before BuildFrame, so its length and CRCs
 * still agree, and faults of the line damage the finished frame. It does not look at a Fault's
 * filters or count, so Matches has to be asked first and Consume called for each reply spoiled.
 * Parsing, naming and listing the kinds share one table.
 */
#include "faults.h"

#include <algorithm>

namespace sim {

namespace {

struct KindName {
  FaultKind kind;
  const char *name;
};

// kNone has no entry, so "none" cannot be parsed and FaultKindName falls back to it. The order
// here is the order in FaultKindList.
const KindName kKindNames[] = {
    {FaultKind::kNoReply, "no-reply"},
    {FaultKind::kLateReply, "late-reply"},
    {FaultKind::kBadHeaderCrc, "bad-header-crc"},
    {FaultKind::kBadPayloadCrc, "bad-payload-crc"},
    {FaultKind::kError1, "error-1"},
    {FaultKind::kError2, "error-2"},
    {FaultKind::kShortPayload, "short-payload"},
    {FaultKind::kHugeLength, "huge-length"},
    {FaultKind::kDrop, "drop"},
    {FaultKind::kShortFirmware, "short-firmware"},
    {FaultKind::kOtherType, "other-type"},
    {FaultKind::kPieces, "pieces"},
    {FaultKind::kShortFrame, "short-frame"},
    {FaultKind::kZeroLengthParam, "zero-length-param"},
};

const char kOtherTypeText[] = "X-TEC-LMS-2 light barrier  FW 1.02  2019-04-17  SN 11873";

bool CarriesPayload(uint8_t code) {
  return code == kReadRam || code == kReadEeprom || code == kFirmware || code == kMeasurement ||
         code == kTriggerCurve;
}

// Faults that change a particular payload only touch replies that have it, so a
// count is not used up by requests the fault cannot show on.
bool KindAppliesTo(FaultKind kind, uint8_t code) {
  switch (kind) {
    case FaultKind::kShortFirmware:
    case FaultKind::kOtherType:
      return code == kFirmware;
    case FaultKind::kShortFrame:
      return code == kMeasurement;
    case FaultKind::kZeroLengthParam:
      return code == kReadRam || code == kReadEeprom;
    case FaultKind::kBadPayloadCrc:
    case FaultKind::kShortPayload:
      return CarriesPayload(code);
    default:
      return true;
  }
}

}  // namespace

bool Fault::Matches(uint8_t requestCode) const {
  // Both filters must pass: kShortFrame with code set to kFirmware matches nothing.
  return active() && (code < 0 || code == requestCode) && KindAppliesTo(kind, requestCode);
}

void Fault::Consume() {
  // A count of 2 goes to 1, then to 0, which clears the kind; a negative count is left alone and
  // never ends.
  if (remaining > 0 && --remaining == 0) kind = FaultKind::kNone;
}

bool ParseFaultKind(const std::string &name, FaultKind &kind) {
  for (const KindName &entry : kKindNames) {
    if (name == entry.name) {
      kind = entry.kind;
      return true;
    }
  }
  return false;
}

const char *FaultKindName(FaultKind kind) {
  for (const KindName &entry : kKindNames)
    if (entry.kind == kind) return entry.name;
  return "none";
}

std::string FaultKindList() {
  std::string list;
  for (const KindName &entry : kKindNames) {
    if (!list.empty()) list += ", ";
    list += entry.name;
  }
  return list;
}

ReplyPlan PlanReply(Reply reply, FaultKind fault, double lateSeconds) {
  ReplyPlan plan;
  plan.switchBaudTo = reply.switchBaudTo;

  // Faults that change what the sensor says.
  switch (fault) {
    case FaultKind::kNoReply:
    case FaultKind::kDrop:
      plan.send = false;
      plan.dropConnection = fault == FaultKind::kDrop;
      plan.switchBaudTo = -1;  // an unanswered baud change does not happen
      return plan;
    case FaultKind::kError1:
    case FaultKind::kError2:
      reply = Reply{0, static_cast<uint16_t>(fault == FaultKind::kError1 ? 1 : 2), {}, -1};
      plan.switchBaudTo = -1;
      break;
    case FaultKind::kShortFirmware:
      reply.payload.resize(71, 0);
      break;
    case FaultKind::kOtherType:
      // The - 1 leaves out the literal's terminator.
      reply.payload.assign(kOtherTypeText, kOtherTypeText + sizeof kOtherTypeText - 1);
      reply.payload.resize(kFirmwareBytes, 0);
      break;
    case FaultKind::kShortFrame:
      reply.payload.resize(10);
      break;
    case FaultKind::kZeroLengthParam:
      reply.payload.resize(4);
      break;
    case FaultKind::kLateReply:
      plan.extraDelay = lateSeconds;
      break;
    default:
      break;
  }

  Bytes frame = BuildFrame(reply.order, reply.argument, reply.payload);

  // Faults that spoil the frame on the line.
  switch (fault) {
    case FaultKind::kBadHeaderCrc:
      // XOR with a non-zero value always changes the byte, so the CRC cannot come out right by
      // chance.
      frame[7] ^= 0x5A;
      break;
    case FaultKind::kBadPayloadCrc:
      frame[6] ^= 0x5A;
      // Byte 6 is covered by the header CRC; without a new one the header would fail first.
      ResealHeader(frame);
      break;
    case FaultKind::kShortPayload:
      // A 38-byte payload leaves 8 + 19 = 27 bytes while the header still says 38.
      frame.resize(kHeaderSize + reply.payload.size() / 2);
      break;
    case FaultKind::kHugeLength:
      frame.resize(kHeaderSize);
      // 5000 is 0x1388: 0x88 goes into byte 4, 0x13 into byte 5.
      frame[4] = kHugeLength & 0xFF;
      frame[5] = kHugeLength >> 8;
      ResealHeader(frame);
      break;
    default:
      break;
  }

  if (fault == FaultKind::kPieces) {
    for (size_t at = 0; at < frame.size(); at += kPieceSize) {
      // The last piece may be short: a 46-byte frame gives six pieces of 7 and one of 4.
      const size_t end = std::min(frame.size(), at + kPieceSize);
      plan.pieces.emplace_back(frame.begin() + at, frame.begin() + end);
    }
    plan.pieceGap = kPieceGapSeconds;
  } else {
    plan.pieces.push_back(std::move(frame));
  }
  return plan;
}

}  // namespace sim
