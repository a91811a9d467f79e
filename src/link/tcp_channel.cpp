// The TCP channel: connecting, the conversation's callback and its table of calls.
// Bytes that arrive are kept here until the reception takes them.
#include <algorithm>
#include <cstring>

#include "channel.h"
#include "com232.h"
#include "link_internal.h"
#include "tcpsupp.h"
#include "utility.h"

namespace {

// What arrived since the exchange began; at most one buffer's worth.
unsigned char received[LINK_BUFFER_SIZE];
int receivedCount = 0;
int readPosition = 0;

// Takes what has arrived behind the bytes already there; what does not fit is
// read and dropped, so it cannot turn up in the next exchange.
void ReceiveTcpData(unsigned handle) {
  int room = LINK_BUFFER_SIZE - receivedCount;
  if (room > 0) {
    int got = ClientTCPRead(handle, received + receivedCount, room, TCP_TIMEOUT);
    if (got > 0) receivedCount += got;
    if (got < room) return;  // all there was fitted: nothing to drop
  }
  unsigned char overflow[512];
  while (ClientTCPRead(handle, overflow, sizeof overflow, 0) > 0) {
  }
}

void DiscardInput(void) { receivedCount = readPosition = 0; }

int Write(const unsigned char *bytes, int count) {
  return ClientTCPWrite(g_hconversation, bytes, static_cast<unsigned>(count),
                        static_cast<unsigned>(TCP_TIMEOUT));
}

int BytesWaiting(void) { return receivedCount - readPosition; }

int Read(unsigned char *buffer, int count) {
  count = std::clamp(count, 0, BytesWaiting());
  memcpy(buffer, received + readPosition, static_cast<size_t>(count));
  readPosition += count;
  return count;
}

void Close(void) {
  if (tcpcon > 0) DisconnectFromTCPServer(g_hconversation);
  g_hconversation = 0;
  tcpcon = 0;
}

const LinkChannel tcpChannel = {DiscardInput,
                                Write,
                                BytesWaiting,
                                Read,
                                nullptr,
                                Close,
                                3.0,
                                0.0,
                                "Timeout TCP-Server-error!",
                                "Timeout TCP-Server-error!"};

}  // namespace

const LinkChannel *TcpLinkChannel(void) { return &tcpChannel; }

const char *TcpErrorText(int code) {
  static const char *const texts[] = {"UnableToRegisterService",
                                      "UnableToEstablishConnection",
                                      "ExistingServer",
                                      "FailedToConnect",
                                      "ServerNotRegistered",
                                      "TooManyConversations",
                                      "ReadFailed",
                                      "WriteFailed",
                                      "InvalidParameter",
                                      "OutOfMemory",
                                      "TimeOutError",
                                      "NoConnectionEstablished",
                                      "GeneralIOErr",
                                      "ConnectionClosed",
                                      "UnableToLoadWinsockDLL",
                                      "IncorrectWinsockDLLVersion",
                                      "NetworkSubsystemNotReady",
                                      "ConnectionsStillOpen",
                                      "DisconnectPending",
                                      "InfoNotAvailable"};
  if (code <= -1 && code >= -20) return texts[-code - 1];
  return "Connection to server failed";
}

int InitTCP_IP(void) {
  UseLinkChannel(&tcpChannel);
  ForgetReplyEcho();
  Close();  // an established conversation goes first
  DiscardInput();
  int result = ConnectToTCPServer(&g_hconversation, static_cast<unsigned>(portnum), szIPhostName,
                                  CC_ClientTCP, nullptr, 2u * static_cast<unsigned>(TCP_TIMEOUT));
  if (result >= 0) {
    CopyText(szStatus, sizeof szStatus, "TCP-server-connect successful!");
    tcpcon = 1;
  } else {
    CopyText(szStatus, sizeof szStatus, TcpErrorText(result));
    g_hconversation = 0;
    tcpcon = 0;
  }
  ShowStatus();
  return tcpcon;
}

int CC_ClientTCP(unsigned handle, int xType, int /*errCode*/, void * /*callbackData*/) {
  if (handle == 0 || handle != g_hconversation) return 0;  // not our conversation
  switch (xType) {
    case TCP_DISCONNECT:
      CopyText(szStatus, sizeof szStatus, "SERVER HAS CLOSED CONNECTION!");
      DisconnectFromTCPServer(handle);  // the conversation is over: free it
      g_hconversation = 0;
      tcpcon = 0;
      break;
    case TCP_DATAREADY:
      ReceiveTcpData(handle);
      break;
    default:
      break;
  }
  return 0;
}
