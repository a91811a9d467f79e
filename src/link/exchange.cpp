// One request/reply exchange over the channel in use, and closing the link.
#include <algorithm>
#include <cstring>

#include "channel.h"
#include "com232.h"
#include "link_internal.h"
#include "utility.h"

namespace {

const LinkChannel *channelInUse = nullptr;
int exchangeInProgress = 0;
ExchangeObserver exchangeObserver = nullptr;

void ReportExchange(int requestLength, const LinkReply &reply) {
  // The reply's bytes in szReadBuf: all of a sound one, else what arrived.
  int held = reply.status == 1 ? LINK_HEADER_SIZE + reply.length : dataSizeRec;
  held = std::clamp(held, 0, static_cast<int>(LINK_BUFFER_SIZE));
  ExchangeTrace trace{szWriteBuf, requestLength, szReadBuf, held, reply.status};
  exchangeObserver(&trace);
}

}  // namespace

unsigned char expectedOrder = 0;

void UseLinkChannel(const LinkChannel *channel) { channelInUse = channel; }

const LinkChannel *CurrentLinkChannel(void) {
  return channelInUse ? channelInUse : SerialLinkChannel();
}

const char *TransferTimeoutText(void) { return CurrentLinkChannel()->transferTimeoutText; }

const char *TransferEndTimeoutText(void) { return CurrentLinkChannel()->transferEndTimeoutText; }

void CloseLink(void) {
  SerialLinkChannel()->close();
  TcpLinkChannel()->close();
}

int LinkBusy(void) { return exchangeInProgress; }

void SetExchangeObserver(ExchangeObserver observer) { exchangeObserver = observer; }

LinkReply LinkExchange(int count) {
  LinkReply reply;
  // A callback run inside the wait must not reuse the buffers or the line.
  if (exchangeInProgress) {
    CopyText(szStatus, sizeof szStatus, "Link busy - command not sent!");
    return reply;
  }
  count = std::clamp(count, 0, static_cast<int>(LINK_BUFFER_SIZE));
  exchangeInProgress = 1;
  const LinkChannel *channel = CurrentLinkChannel();

  memset(szReadBuf, 0, sizeof szReadBuf);
  channel->discardInput();
  dataSizeRec = 0;
  // A failed write shows as a reply time-out.
  channel->write(szWriteBuf, count);
  expectedOrder = count >= LINK_HEADER_SIZE ? szWriteBuf[1] : 0;

  reply.status = GetHeaderFrame();
  if (reply.status == 1) {
    reply.order = orderN;
    reply.argument = headArg;
    reply.length = rxLen;
    reply.payload = szReadBuf + LINK_HEADER_SIZE;
    if (rxLen > 0) reply.status = GetDataFrame(rxLen);
  }
  expectedOrder = 0;
  exchangeInProgress = 0;
  if (exchangeObserver != nullptr) ReportExchange(count, reply);
  return reply;
}

int DataExchange(int count) { return LinkExchange(count).status; }

LinkReply LinkRequest(OrderCode code, unsigned short argument, unsigned short payloadLength) {
  orderN = code;
  FillTxBuf(orderN, argument, payloadLength);
  return LinkExchange(LINK_HEADER_SIZE + payloadLength);
}

namespace {

void WaitInEventLoop(double deadline) { WaitForSystemEvents(deadline); }

const LinkClock runTimeClock = {Timer, WaitInEventLoop};
const LinkClock *clockInUse = &runTimeClock;

}  // namespace

void UseLinkClock(const LinkClock *clock) { clockInUse = clock ? clock : &runTimeClock; }

const LinkClock *CurrentLinkClock(void) { return clockInUse; }
