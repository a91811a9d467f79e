// Reply reception: wait for the header, then the payload, each within its budget,
// and check both with the CRC-8. Works on whichever channel is in use.
#include <algorithm>
#include <cstring>

#include "channel.h"
#include "com232.h"
#include "link_internal.h"
#include "utility.h"

namespace {

struct ReplyHeader {
  unsigned char order;
  unsigned short argument;
  unsigned short length;
  unsigned char payloadCrc;
};

// A header is sound when its CRC over all 8 bytes is 0, it starts with the sync
// byte and announces no more payload than the buffer holds.
bool DecodeHeader(const unsigned char *bytes, ReplyHeader *header) {
  const unsigned short length = static_cast<unsigned short>(bytes[4] | (bytes[5] << 8));
  if (crc8Update(bytes, 0, LINK_HEADER_SIZE, crc8Array) != 0 || bytes[0] != 0x55 ||
      length > LINK_MAX_PAYLOAD)
    return false;
  header->order = bytes[1];
  header->argument = static_cast<unsigned short>(bytes[2] | (bytes[3] << 8));
  header->length = length;
  header->payloadCrc = bytes[6];
  return true;
}

// Runs events until count bytes wait on the channel or the deadline has passed.
// True when they did in time (also in the pass in which the time ran out).
bool WaitForBytes(int count, double deadline, int alreadyTaken) {
  const LinkChannel &channel = *CurrentLinkChannel();
  const LinkClock &clock = *CurrentLinkClock();
  for (;;) {
    const int waiting = channel.bytesWaiting();
    dataSizeRec = alreadyTaken + waiting;
    if (waiting >= count) return true;
    if (clock.now() > deadline) return false;
    // Blocks until data, another event or just past the deadline: never spins.
    clock.waitUntil(deadline + 0.001);
  }
}

// One stage: waits for count bytes until the deadline and takes them to target.
// A stage that ran out of time still takes what comes within the channel's
// drain time (a serial port's read time-out), in the event loop, and fails.
// True when every byte came in time and the line reported no fault.
bool TakeBytes(unsigned char *target, int count, double deadline, int alreadyTaken) {
  const LinkChannel &channel = *CurrentLinkChannel();
  const LinkClock &clock = *CurrentLinkClock();
  const bool arrived = WaitForBytes(count, deadline, alreadyTaken);
  const int fault = channel.lineFault ? channel.lineFault() : 0;
  int got = channel.read(target, count);
  if (!arrived && channel.drainSeconds > 0) {
    const double drainEnd = clock.now() + channel.drainSeconds;
    while (got < count) {
      if (channel.bytesWaiting() > 0) {
        got += channel.read(target + got, count - got);
        continue;
      }
      if (clock.now() > drainEnd) break;
      clock.waitUntil(drainEnd + 0.001);
    }
  }
  return arrived && fault <= 0;
}

// Takes and drops the payload of a stale reply; false when it did not come in time.
bool SkipBytes(int count, double deadline) {
  const LinkChannel &channel = *CurrentLinkChannel();
  unsigned char scrap[256];
  while (count > 0) {
    if (!WaitForBytes(1, deadline, 0)) return false;
    count -= channel.read(scrap, std::min(count, static_cast<int>(sizeof scrap)));
  }
  return true;
}

}  // namespace

int CheckHeaderCRC(void) {
  ReplyHeader header;
  // A payload longer than the buffer holds can never be taken: refused here.
  if (!DecodeHeader(szReadBuf, &header)) {
    CopyText(szStatus, sizeof szStatus, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!");
    return -1;
  }
  orderN = header.order;
  headArg = header.argument;
  rxLen = header.length;
  dataCRC = header.payloadCrc;
  return 1;
}

int GetHeaderFrame(void) {
  const double deadline = CurrentLinkClock()->now() + TIMEOUT;
  for (;;) {
    if (!TakeBytes(szReadBuf, LINK_HEADER_SIZE, deadline, 0)) {
      CopyText(szStatus, sizeof szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
      return -1;
    }
    // The late answer to an earlier request: dropped whole, the wait goes on.
    ReplyHeader header;
    if (!DecodeHeader(szReadBuf, &header) || !StaleReply(header.order)) break;
    memset(szReadBuf, 0, LINK_HEADER_SIZE);
    if (!SkipBytes(header.length, deadline)) {
      CopyText(szStatus, sizeof szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
      return -1;
    }
  }
  int result = CheckHeaderCRC();
  if (result == 1 && orderN == ORDER_ERROR_REPLY) {
    if (headArg == 1) CopyText(szStatus, sizeof szStatus, "INVALIDE ORDER NUMBER!");
    if (headArg == 2)
      CopyText(szStatus, sizeof szStatus, "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!");
  }
  return result;
}

int GetDataFrame(unsigned short length) {
  if (length > LINK_MAX_PAYLOAD) {
    CopyText(szStatus, sizeof szStatus, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!");
    return -1;
  }
  const double deadline = CurrentLinkClock()->now() + CurrentLinkChannel()->payloadBudget;
  if (!TakeBytes(szReadBuf + LINK_HEADER_SIZE, length, deadline, LINK_HEADER_SIZE)) {
    CopyText(szStatus, sizeof szStatus, "TIMEOUT! NO DATA RECEIVED! TRY TO CONNECT AGAIN!");
    return -1;
  }
  if (crc8Update(szReadBuf, LINK_HEADER_SIZE, length, crc8Array) != dataCRC) {
    CopyText(szStatus, sizeof szStatus, "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!");
    return -1;
  }
  return 1;
}
