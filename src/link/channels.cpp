// The serial and TCP channels: opening them, the TCP data callback, and one
// request/reply exchange over whichever channel is selected.
#include <cstring>

#include "com232.h"
#include "panel_ids.h"
#include "rs232.h"
#include "tcpsupp.h"
#include "userint.h"
#include "utility.h"

namespace {

// Eight data bits, no parity and one stop bit; the one queue size serves both input and output.
enum { kQueueSize = 4096, kDataBits = 8, kStopBits = 1, kNoParity = 0 };

// Set by DataExchange from before it clears the buffers until its last stage has ended. It guards
// szReadBuf, dataSizeRec and the line against a nested call.
int exchangeInProgress = 0;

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
  // Codes -1 to -20 map to entries 0 to 19, so -11 picks "TimeOutError". The order of the table is
  // therefore fixed, and a new entry needs the lower limit moved too.
  if (code <= -1 && code >= -20) return texts[-code - 1];
  return "Connection to server failed";
}

// Takes what has arrived into szReadBuf behind the bytes already there; what does
// not fit is read and dropped, so it cannot turn up in the next exchange.
void ReceiveTcpData(unsigned handle) {
  // Space left behind the bytes already received. A reply may arrive in several pieces, each one
  // appended at dataSizeRec.
  int room = LINK_BUFFER_SIZE - dataSizeRec;
  if (room > 0) {
    int got = ClientTCPRead(handle, szReadBuf + dataSizeRec, room, TCP_TIMEOUT);
    if (got > 0) dataSizeRec += got;
    // Also the way out after a read error: a negative count adds nothing to dataSizeRec and is
    // less than room.
    if (got < room) return;  // all there was fitted: nothing to drop
  }
  // Reached only with a full buffer. The rest is read in blocks with a time-out of 0 until a read
  // brings nothing, and dataSizeRec does not count it.
  unsigned char overflow[512];
  while (ClientTCPRead(handle, overflow, sizeof overflow, 0) > 0) {
  }
}

}  // namespace

long BaudFromIndex(int baudIndex) {
  switch (baudIndex) {
    case 0:
      return 9600;
    case 2:
      return 38400;
    case 3:
      return 57600;
    case 4:
      return 115200;
    // Index 1 has no case of its own and gets its 19200 here, as does any index outside 0 to 4.
    default:
      return 19200;
  }
}

const char *Rs232ErrorText(int code) {
  switch (code) {
    case RS232_UNKNOWN_SYSTEM_ERROR:
      return "Unknown system error";
    case RS232_INVALID_PORT_NUMBER:
      return "Invalid port number";
    case RS232_PORT_NOT_OPEN:
      return "Port is not open";
    case RS232_UNKNOWN_IO_ERROR:
      return "Unknown I/0 error";
    case RS232_NO_PORT_FOUND:
      return "No serial port found";
    case RS232_CANNOT_OPEN_PORT:
      return "Cannot open port";
    case RS232_INVALID_PARAMETER:
      return "Invalid parameter";
    case RS232_TIMEOUT:
      return "Timeout";
    default:
      return "RS-232 error!";
  }
}

// Returns 1 on success or the library's negative error code, so callers should test for 1 and not
// for nonzero.
int InitRS232(int port, int baudIndex) {
  SetCtrlVal(pPA, PANEL_COMPORT, port);
  int result = OpenComConfig(port, "", BaudFromIndex(baudIndex), kNoParity, kDataBits, kStopBits,
                             kQueueSize, kQueueSize);
  if (result >= 0) {
    SetComTime(port, TIMEOUT);
    // Both queues are emptied right after opening, so bytes left from before can't be taken for
    // part of the first reply.
    FlushInQ(port);
    FlushOutQ(port);
    SetCTSMode(port, 0);
    CopyText(szStatus, sizeof szStatus, "RS232-Init successful!");
    result = 1;
  } else {
    CopyText(szStatus, sizeof szStatus, Rs232ErrorText(result));
  }
  ShowStatus();
  return result;
}

int InitTCP_IP(void) {
  // Only one handle is kept, so an open conversation has to be closed before the connect call
  // overwrites it.
  if (tcpcon > 0) {
    DisconnectFromTCPServer(g_hconversation);
    g_hconversation = 0;
    tcpcon = 0;
  }
  SetWaitCursor(1);
  // Registers CC_ClientTCP for the events of this conversation. The connect may take twice the
  // normal time-out: a TCP_TIMEOUT of 3000 ms allows 6000 ms.
  int result = ConnectToTCPServer(&g_hconversation, static_cast<unsigned>(portnum), szIPhostName,
                                  CC_ClientTCP, nullptr, 2u * static_cast<unsigned>(TCP_TIMEOUT));
  SetWaitCursor(0);
  if (result >= 0) {
    CopyText(szStatus, sizeof szStatus, "TCP-server-connect successful!");
    tcpcon = 1;
  } else {
    CopyText(szStatus, sizeof szStatus, TcpErrorText(result));
    // With handle and flag both at zero, CC_ClientTCP ignores events and the next call has nothing
    // to disconnect.
    g_hconversation = 0;
    tcpcon = 0;
  }
  ShowStatus();
  // Gives 1 or 0 and not the error code, which survives only as the text in szStatus.
  return tcpcon;
}

int CC_ClientTCP(unsigned handle, int xType, int /*errCode*/, void * /*callbackData*/) {
  // Drops late events of a conversation that has since been replaced. Zero is tested separately
  // because g_hconversation is itself 0 while nothing is open, and the two would match.
  if (handle == 0 || handle != g_hconversation) return 0;  // not our conversation
  switch (xType) {
    case TCP_DISCONNECT:
      CopyText(szStatus, sizeof szStatus, "SERVER HAS CLOSED CONNECTION!");
      DisconnectFromTCPServer(handle);  // the conversation is over: free it
      g_hconversation = 0;
      tcpcon = 0;
      break;
    case TCP_DATAREADY:
      // Received bytes are only stored here; DataExchange judges them through GetHeaderFrame and
      // GetDataFrame.
      ReceiveTcpData(handle);
      break;
    default:
      break;
  }
  return 0;
}

int LinkBusy(void) { return exchangeInProgress; }

// Sends count bytes from szWriteBuf, which the caller must have filled. Returns -1 when an
// exchange is already running, otherwise the result of the header stage or, if a payload follows,
// of the payload stage.
int DataExchange(int count) {
  // A callback run inside the wait must not reuse the buffers or the line.
  if (exchangeInProgress) {
    CopyText(szStatus, sizeof szStatus, "Link busy - command not sent!");
    return -1;
  }
  // Keeps the count within szWriteBuf: a negative count becomes 0 and one above LINK_BUFFER_SIZE
  // is cut to that size.
  if (count < 0) count = 0;
  if (count > LINK_BUFFER_SIZE) count = LINK_BUFFER_SIZE;
  exchangeInProgress = 1;

  memset(szReadBuf, 0, sizeof szReadBuf);
  if (comprotocol == 0) {
    // Flushing must come before the write, since afterwards it could throw away this request or
    // the start of its reply.
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    ComWrt(rs232port, reinterpret_cast<const char *>(szWriteBuf), count);
  } else {
    // Reset before the request goes out, because the callback appends at this offset; resetting
    // later could lose bytes that had already come in.
    dataSizeRec = 0;
    ClientTCPWrite(g_hconversation, szWriteBuf, static_cast<unsigned>(count),
                   static_cast<unsigned>(TCP_TIMEOUT));
  }
  // A failed write shows as a reply time-out.
  int result = GetHeaderFrame();
  // rxLen belongs to the header just received, so it counts only when that stage returned 1. A
  // reply with length 0 is complete after its header.
  if (result == 1 && rxLen > 0) result = GetDataFrame(rxLen);

  // Every path past the point where the flag is set must come through here. An early return in
  // between would leave the link busy for good, with each later exchange refused.
  exchangeInProgress = 0;
  return result;
}
