// The serial channel: opening the port and its table of calls.
#include <algorithm>

#include "channel.h"
#include "com232.h"
#include "link_internal.h"
#include "rs232.h"
#include "utility.h"

const char kSerialPortLostText[] = "SERIAL PORT LOST! TRY TO CONNECT AGAIN!";

namespace {

enum { kQueueSize = 4096, kDataBits = 8, kStopBits = 1, kNoParity = 0 };

void DiscardInput(void) {
  FlushInQ(rs232port);
  FlushOutQ(rs232port);
}

int Write(const unsigned char *bytes, int count) {
  return ComWrt(rs232port, reinterpret_cast<const char *>(bytes), count);
}

int BytesWaiting(void) { return std::max(GetInQLen(rs232port), 0); }

int Read(unsigned char *buffer, int count) {
  // Only what is there already: ComRd would block the event loop for the rest.
  count = std::min(count, BytesWaiting());
  if (count <= 0) return 0;
  return std::max(ComRd(rs232port, reinterpret_cast<char *>(buffer), count), 0);
}

int LineFault(void) {
  *_GetRs232Err() = GetComStat(rs232port);
  return *_GetRs232Err();
}

void Close(void) { CloseCom(rs232port); }

LinkChannel serialChannel = {DiscardInput,
                             Write,
                             BytesWaiting,
                             Read,
                             LineFault,
                             Close,
                             1.5,
                             1.5,
                             "Timeout RS232-Line!",
                             "Timeout RS232 Line!"};

// A port whose device went away is closed by the platform before this runs, so
// it no longer wakes the event loop; the operator is told, the next command
// times out as on a silent line, and Try to connect opens it again.
void PortFault(int port, int status, void *) {
  if (!(status & RS232_STATUS_DEVICE_GONE)) return;  // the reply wait reports the others
  CloseCom(port);
  CopyText(szStatus, sizeof szStatus, kSerialPortLostText);
  ShowStatus();
}

}  // namespace

const LinkChannel *SerialLinkChannel(void) { return &serialChannel; }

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

int OpenSerialPort(int port, int baudIndex) {
  UseLinkChannel(&serialChannel);
  ForgetReplyEcho();
  const int result = OpenComConfig(port, "", BaudFromIndex(baudIndex), kNoParity, kDataBits,
                                   kStopBits, kQueueSize, kQueueSize);
  if (result < 0) return result;
  SetComTime(port, TIMEOUT);
  serialChannel.payloadBudget = TIMEOUT;
  serialChannel.drainSeconds = TIMEOUT;
  FlushInQ(port);
  FlushOutQ(port);
  SetCTSMode(port, 0);
  InstallComFaultCallback(port, PortFault, nullptr);
  return result;
}

int InitRS232(int port, int baudIndex) {
  int result = OpenSerialPort(port, baudIndex);
  if (result >= 0) {
    CopyText(szStatus, sizeof szStatus, "RS232-Init successful!");
    result = 1;
  } else {
    CopyText(szStatus, sizeof szStatus, Rs232ErrorText(result));
  }
  ShowStatus();
  return result;
}
