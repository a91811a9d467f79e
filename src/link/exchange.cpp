// One request/reply exchange on a session, and the session's status.
#include <algorithm>
#include <cstring>

#include "channel.h"
#include "link_internal.h"
#include "utility.h"

namespace {

void ReportExchange(LinkSession &session, int requestLength, const LinkReply &reply) {
  // The reply's bytes in readBuf: all of a sound one, else what arrived.
  int held = reply.Received() ? LINK_HEADER_SIZE + reply.length : session.received;
  held = std::clamp(held, 0, static_cast<int>(LINK_BUFFER_SIZE));
  ExchangeTrace trace{session.writeBuf,          requestLength, session.readBuf, held,
                      reply.Received() ? 1 : -1, reply.status,  reply.detail};
  session.exchangeObserver(session, session.exchangeObserverContext, &trace);
}

// A reply may still be on its way after these: the next exchange drops it.
bool ReplyMayFollow(LinkStatus status) {
  return status == LINK_HEADER_TIMEOUT || status == LINK_PAYLOAD_TIMEOUT || status == LINK_STOPPED;
}

// A conversation the sensor closed opens again before the request goes out,
// where the session wants it; false when it cannot (the status says why).
bool ReopenIfClosed(LinkSession &session) {
  LinkChannel &channel = *session.channel;
  if (!session.reopenClosedLink || !channel.PeerClosed()) return true;
  const int result = channel.Reopen();
  if (result < 0) {
    SetLinkStatus(session, LINK_TCP_CONNECT_FAILED, result);
    return false;
  }
  session.replyOwed = false;  // a new conversation carries nothing old
  return true;
}

// Orders whose reply carries the request's argument back (on sensors that do).
bool ArgumentAnswered(unsigned char order) {
  return order == ORDER_TRIGGER_CURVE || order == ORDER_CHANGE_BAUDRATE;
}

// The reply takes the status that the stage which ended it recorded.
void TakeStatus(const LinkSession &session, LinkReply *reply) {
  reply->status = session.lastStatus;
  reply->detail = session.lastDetail;
}

}  // namespace

void SetLinkStatus(LinkSession &session, LinkStatus status, int detail) {
  session.lastStatus = status;
  session.lastDetail = detail;
  CopyText(session.status, sizeof session.status,
           status == LINK_IDENTIFIED ? session.version : LinkStatusText(status, detail));
}

void SetOperationStatus(LinkSession &session, int code, const char *text) {
  session.lastStatus = LINK_OPERATION_STATUS;
  session.lastDetail = code;
  CopyText(session.status, sizeof session.status, text);
}

std::string LinkFailureWords(const LinkSession &session, LinkStatus status, int detail) {
  const bool opening = status == LINK_SERIAL_OPEN_FAILED || status == LINK_TCP_CONNECT_FAILED;
  if (opening && !session.channel->openFailure.empty()) return session.channel->openFailure;
  return LinkStatusWords(status, detail);
}

int LinkBusy(const LinkSession &session) { return session.busy; }

void SetExchangeObserver(LinkSession &session, ExchangeObserver observer, void *context) {
  session.exchangeObserver = observer;
  session.exchangeObserverContext = context;
}

void SetStatusObserver(LinkSession &session, StatusObserver observer, void *context) {
  session.statusObserver = observer;
  session.statusObserverContext = context;
}

LinkStatus TransferTimeoutStatus(const LinkSession &session) {
  return session.channel->transferTimeout;
}

LinkStatus TransferEndTimeoutStatus(const LinkSession &session) {
  return session.channel->transferEndTimeout;
}

bool StaleReply(const LinkSession &session, unsigned char replyCode, unsigned short replyArgument) {
  // An error reply carries its own code instead of the request's, so it counts as an answer to the
  // current request. An expectedOrder of 0 means there is nothing to compare with.
  if (!session.repliesEchoOrder || session.expectedOrder == 0 || replyCode == ORDER_ERROR_REPLY)
    return false;
  if (replyCode != session.expectedOrder) return true;
  // With a learned argument echo, a curve trigger sent with argument 5 rejects a reply of the same
  // order carrying 4.
  return session.repliesEchoArgument && ArgumentAnswered(replyCode) &&
         replyArgument != session.expectedArgument;
}

namespace {

// The request goes out; the reply's wait starts now.
void SendRequest(LinkSession &session, int count) {
  LinkChannel &channel = *session.channel;
  memset(session.readBuf, 0, static_cast<size_t>(session.readBufUsed));
  session.readBufUsed = 0;
  channel.DiscardInput();
  session.received = 0;
  // A failed write shows as a reply time-out.
  channel.Write(session.writeBuf, count);
  const bool framed = count >= LINK_HEADER_SIZE;
  session.expectedOrder = framed ? session.writeBuf[1] : 0;
  session.expectedArgument =
      framed ? static_cast<unsigned short>(session.writeBuf[2] | (session.writeBuf[3] << 8)) : 0;
}

LinkReply FinishExchange(LinkSession &session, int count) {
  LinkReply reply;
  // A sound reply leaves the status text as it was (the caller writes its own);
  // a refusal and every failure record theirs.
  if (GetHeaderFrame(session) == 1) {
    reply.order = session.order;
    reply.argument = session.argument;
    reply.length = session.length;
    reply.payload = session.readBuf + LINK_HEADER_SIZE;
    reply.status = LINK_OK;
    if (reply.order == ORDER_ERROR_REPLY) TakeStatus(session, &reply);
    if (session.length > 0 && GetDataFrame(session, session.length) != 1)
      TakeStatus(session, &reply);
  } else {
    TakeStatus(session, &reply);
  }
  if (reply.status == LINK_OK && reply.order == session.expectedOrder &&
      ArgumentAnswered(reply.order) && session.expectedArgument != 0 &&
      reply.argument == session.expectedArgument)
    session.repliesEchoArgument = 1;
  if (ReplyMayFollow(reply.status)) session.replyOwed = true;
  session.expectedOrder = 0;
  session.expectedArgument = 0;
  session.headerDeadline = session.payloadDeadline = 0;
  session.busy = 0;
  if (session.exchangeObserver != nullptr) ReportExchange(session, count, reply);
  return reply;
}

}  // namespace

LinkReply LinkExchange(LinkSession &session, int count) {
  LinkReply reply;
  // A callback run inside the wait must not reuse the buffers or the line.
  if (session.busy) {
    SetLinkStatus(session, LINK_BUSY);
    TakeStatus(session, &reply);
    return reply;
  }
  count = std::clamp(count, 0, static_cast<int>(LINK_BUFFER_SIZE));
  session.busy = 1;
  LinkChannel &channel = *session.channel;
  if (!ReopenIfClosed(session)) {
    TakeStatus(session, &reply);
    session.received = 0;
    session.busy = 0;
    if (session.exchangeObserver != nullptr) ReportExchange(session, 0, reply);
    return reply;
  }
  // What a timed-out exchange still had on its way must not answer this one.
  if (session.replyOwed) {
    channel.DropLateReplies();
    session.replyOwed = false;
  }
  SendRequest(session, count);
  return FinishExchange(session, count);
}

void BeginExchange(LinkSession &session, int count) {
  count = std::clamp(count, 0, static_cast<int>(LINK_BUFFER_SIZE));
  session.busy = 1;
  SendRequest(session, count);
  session.headerDeadline = session.channel->Now() + session.replyTimeout;
  session.payloadDeadline = 0;
}

LinkReply LinkReceiveReply(LinkSession &session, int count) {
  return FinishExchange(session, std::clamp(count, 0, static_cast<int>(LINK_BUFFER_SIZE)));
}

LinkReply LinkRequest(LinkSession &session, OrderCode code, unsigned short argument,
                      unsigned short payloadLength) {
  session.order = code;
  FillTxBuf(session, code, argument, payloadLength);
  return LinkExchange(session, LINK_HEADER_SIZE + payloadLength);
}

void ReportStatusText(LinkSession &session, const char *text) {
  if (session.statusObserver != nullptr)
    session.statusObserver(session, session.statusObserverContext, text);
}

void ShowStatusText(LinkSession &session, const char *text) {
  ReportStatusText(session, text);
  if (session.statusSink) session.statusSink(STATUS_BOTH_LINES, text);
}

void ShowStatus(LinkSession &session) { ShowStatusText(session, session.status); }

void ShowMainStatus(LinkSession &session, const char *text) {
  ReportStatusText(session, text);
  if (session.statusSink) session.statusSink(STATUS_MAIN_LINE, text);
}
