// A session on a plain non-blocking TCP socket (socket_channel.cpp), for a
// program that waits on many sensors' sockets itself: it sends a request, takes
// what arrives as its own event loop reports the socket readable, and finishes
// the exchange once nothing is left to wait for. Everything else (open,
// identification, other requests) runs the usual blocking calls, on whichever
// thread holds the session at the time.
#pragma once

#include "session.h"

// Opens the conversation in place of whatever the session had open, as OpenLink
// does for a TCP target.
LinkOpening OpenSocketConversation(LinkSession &session, const char *host, int port);
// The same open in two halves, for an event loop that must not wait on a connect:
// SOCKET_OPEN_PENDING: wait until LinkSocket's descriptor becomes writable (or
// fails) or *until passes (on Timer()'s clock), then LinkFinishSocketConversation.
// SOCKET_OPEN_DONE: *opening says how it ended at once. SOCKET_OPEN_BLOCKING (a
// host name, which may wait on a resolver): the session is as it was; open it
// with OpenSocketConversation where waits may block.
enum SocketOpenStep { SOCKET_OPEN_BLOCKING, SOCKET_OPEN_PENDING, SOCKET_OPEN_DONE };
SocketOpenStep LinkStartSocketConversation(LinkSession &session, const char *host, int port,
                                           double *until, LinkOpening *opening);
// timedOut: *until passed with no word from the socket.
LinkOpening LinkFinishSocketConversation(LinkSession &session, bool timedOut);
// The socket to wait on (-1: none, or the session is on another channel), and a
// number for the conversation now held, new with each connect (0: none).
int LinkSocket(const LinkSession &session);
unsigned LinkSocketConversation(const LinkSession &session);

// Sends the request of count bytes in writeBuf and starts its reply budgets.
// False when the session is not in the plain case (a closed conversation to open
// again, a late reply to drop first, another kind of channel): the caller runs
// the blocking LinkExchange instead.
bool LinkSendRequest(LinkSession &session, int count);

enum ReplyState {
  REPLY_WAITING,   // more bytes are due: wait for the socket or until `until`
  REPLY_READY,     // LinkReceiveReply ends the exchange without waiting
  REPLY_MAY_WAIT,  // LinkReceiveReply may wait (a late reply to skip): call it where waits may
                   // block
};
struct ReplyProgress {
  ReplyState state;
  double until;  // REPLY_WAITING: the deadline on the session's clock (Timer())
};
// Takes what the socket holds without waiting and says where the reply stands.
ReplyProgress LinkTakeArrived(LinkSession &session);
// The second half of the exchange that LinkSendRequest began: the reply as
// LinkExchange would give it, with the same checks, statuses and budgets.
LinkReply LinkReceiveReply(LinkSession &session, int count);
