// Reply reception: wait for the header, then the payload, each within its budget,
// and check both with the CRC-8. Works on whichever channel the session has.
#include <algorithm>
#include <cstring>

#include "channel.h"
#include "link_internal.h"
#include "process.h"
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
  unsigned short length = 0;
  if (!FrameHeaderSound(bytes, &length)) return false;
  header->order = bytes[1];
  header->argument = static_cast<unsigned short>(bytes[2] | (bytes[3] << 8));
  header->length = length;
  header->payloadCrc = bytes[6];
  return true;
}

// Nothing more can come for this wait: the peer closed the link, or a stop was
// requested (kld7q and the monitor stop at once, not after the time-out).
bool WaitCutShort(LinkChannel &channel) { return channel.PeerClosed() || StopRequested() != 0; }

// Runs events until count bytes wait on the channel or the deadline has passed.
// True when they did in time (also in the pass in which the time ran out).
bool WaitForBytes(LinkSession &session, int count, double deadline, int alreadyTaken) {
  LinkChannel &channel = *session.channel;
  for (;;) {
    const int waiting = channel.BytesWaiting();
    session.received = alreadyTaken + waiting;
    if (waiting >= count) return true;
    if (channel.Now() > deadline || WaitCutShort(channel)) return false;
    // Blocks until the owed bytes, another event or just past the deadline: never spins.
    channel.WaitForOwed(count - waiting, deadline + 0.001);
  }
}

// One stage: waits for count bytes until the deadline and takes them to target.
// A stage that ran out of time still takes what comes within the channel's
// drain time (a serial port's read time-out), in the event loop, and fails.
// True when every byte came in time and the line reported no fault.
bool TakeBytes(LinkSession &session, unsigned char *target, int count, double deadline,
               int alreadyTaken) {
  LinkChannel &channel = *session.channel;
  if (target >= session.readBuf && target < session.readBuf + LINK_BUFFER_SIZE)
    session.readBufUsed =
        std::max(session.readBufUsed, static_cast<int>(target - session.readBuf) + count);
  const bool arrived = WaitForBytes(session, count, deadline, alreadyTaken);
  const int fault = channel.LineFault();
  int got = channel.Read(target, count);
  if (!arrived && channel.drainSeconds > 0 && !WaitCutShort(channel)) {
    const double drainEnd = channel.Now() + channel.drainSeconds;
    while (got < count) {
      if (channel.BytesWaiting() > 0) {
        got += channel.Read(target + got, count - got);
        continue;
      }
      if (channel.Now() > drainEnd || WaitCutShort(channel)) break;
      channel.WaitUntil(drainEnd + 0.001);
    }
  }
  return arrived && fault <= 0;
}

// Takes and drops the payload of a stale reply; false when it did not come in time.
bool SkipBytes(LinkSession &session, int count, double deadline) {
  LinkChannel &channel = *session.channel;
  unsigned char scrap[256];
  while (count > 0) {
    if (!WaitForBytes(session, 1, deadline, 0)) return false;
    count -= channel.Read(scrap, std::min(count, static_cast<int>(sizeof scrap)));
  }
  return true;
}

// A stage that did not get its bytes: its time-out, or why the wait ended early.
void StageFailed(LinkSession &session, LinkStatus timeout) {
  if (session.channel->PeerClosed())
    SetLinkStatus(session, LINK_CONNECTION_CLOSED, timeout);
  else if (StopRequested() != 0)
    SetLinkStatus(session, LINK_STOPPED, timeout);
  else
    SetLinkStatus(session, timeout);
}

}  // namespace

int CheckHeaderCRC(LinkSession &session) {
  ReplyHeader header;
  // A payload longer than the buffer holds can never be taken: refused here.
  if (!DecodeHeader(session.readBuf, &header)) {
    SetLinkStatus(session, LINK_BAD_HEADER);
    return -1;
  }
  session.order = header.order;
  session.argument = header.argument;
  session.length = header.length;
  session.payloadCrc = header.payloadCrc;
  return 1;
}

int GetHeaderFrame(LinkSession &session) {
  // An exchange begun by LinkSendRequest set its deadline when the request went out.
  const double deadline = session.headerDeadline > 0
                              ? session.headerDeadline
                              : session.channel->Now() + session.replyTimeout;
  for (;;) {
    if (!TakeBytes(session, session.readBuf, LINK_HEADER_SIZE, deadline, 0)) {
      StageFailed(session, LINK_HEADER_TIMEOUT);
      return -1;
    }
    // The late answer to an earlier request: dropped whole, the wait goes on.
    ReplyHeader header;
    if (!DecodeHeader(session.readBuf, &header) ||
        !StaleReply(session, header.order, header.argument))
      break;
    memset(session.readBuf, 0, LINK_HEADER_SIZE);
    if (!SkipBytes(session, header.length, deadline)) {
      StageFailed(session, LINK_HEADER_TIMEOUT);
      return -1;
    }
  }
  int result = CheckHeaderCRC(session);
  if (result == 1 && session.order == ORDER_ERROR_REPLY) {
    if (session.argument == 1)
      SetLinkStatus(session, LINK_SENSOR_BAD_ORDER);
    else if (session.argument == 2)
      SetLinkStatus(session, LINK_SENSOR_LINE_ERROR);
    else
      SetLinkStatus(session, LINK_SENSOR_REFUSED, session.argument);
  }
  return result;
}

int GetDataFrame(LinkSession &session, unsigned short length) {
  if (length > LINK_MAX_PAYLOAD) {
    SetLinkStatus(session, LINK_BAD_HEADER);
    return -1;
  }
  const double deadline = session.payloadDeadline > 0
                              ? session.payloadDeadline
                              : session.channel->Now() + session.channel->payloadBudget;
  if (!TakeBytes(session, session.readBuf + LINK_HEADER_SIZE, length, deadline, LINK_HEADER_SIZE)) {
    StageFailed(session, LINK_PAYLOAD_TIMEOUT);
    return -1;
  }
  if (crc8Update(session.readBuf, LINK_HEADER_SIZE, length, crc8Array) != session.payloadCrc) {
    SetLinkStatus(session, LINK_BAD_PAYLOAD);
    return -1;
  }
  return 1;
}
