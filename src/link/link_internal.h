// Shared inside the link; not part of its interface.
#pragma once

#include "session.h"

// Identification learns whether the sensor echoes the request's code.
void LearnReplyEcho(LinkSession &session, unsigned char requestCode, unsigned char replyCode);
// True when a sound reply with this code and argument answers another request
// than the one the session waits for.
bool StaleReply(const LinkSession &session, unsigned char replyCode, unsigned short replyArgument);

// A serial channel on no port: what a session holds before it opens a link.
std::unique_ptr<LinkChannel> ClosedSerialChannel(LinkSession &session);
bool SerialLinkOpen(const LinkSession &session);

// The opens behind OpenLink, OpenSerialLink and OpenTcpLink: each records and
// shows its outcome.
LinkOpening OpenSerialLine(LinkSession &session, int port, int baudIndex,
                           const std::string &device);
LinkOpening OpenTcpConversation(LinkSession &session, const char *host, int port);

// The first half of an exchange on a plain channel (no reopen, no late reply to
// drop): marks the session busy, sends the request and sets the header's deadline.
void BeginExchange(LinkSession &session, int count);

// Opening a TCP conversation on either channel kind: what the session had goes
// first; then the channel, connected (result 0) or not (its negative code), becomes
// the session's, with the outcome recorded and shown.
void CloseForTcpOpen(LinkSession &session);
LinkOpening TakeTcpChannel(LinkSession &session, std::unique_ptr<LinkChannel> channel, int result);
