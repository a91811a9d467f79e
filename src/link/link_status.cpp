// The one table of the link's texts.
#include "link_status.h"

#include "rs232.h"
#include "tcpsupp.h"

namespace {

// Turns a link status and its detail into constant text, once as the window shows it and once in
// lower-case words for a reason. Both lookups first switch on the statuses that have no row in the
// table, and leave the rest to a search of kTexts. For an open failure the window's text comes
// from the serial or TCP error code, while the words pick from a few fixed phrases. The texts are
// string literals and nothing here is modified, so a caller may keep the pointer and must not free
// it.
struct StatusText {
  LinkStatus status;
  const char *text;   // the window's
  const char *words;  // kld7q's and the monitor's
};

// Rows are found by their status, not by position, so their order is free, but of two rows with
// the same status only the first would be seen. The two open failures, LINK_CONNECTION_CLOSED and
// LINK_STOPPED have no row because both lookups handle them before they search.
const StatusText kTexts[] = {
    {LINK_OK, "", ""},
    {LINK_SERIAL_OPENED, "RS232-Init successful!", "serial port opened"},
    {LINK_TCP_CONNECTED, "TCP-server-connect successful!", "connected"},
    {LINK_ECHO_OK, "Echo Check - Line Ok!", "line ok"},
    {LINK_IDENTIFIED, "", "identified"},
    {LINK_BUSY, "Link busy - command not sent!", "another exchange waits for its reply"},
    {LINK_HEADER_TIMEOUT, "TIMEOUT! TRY TO CONNECT AGAIN!", "no reply (timed out)"},
    {LINK_PAYLOAD_TIMEOUT, "TIMEOUT! NO DATA RECEIVED! TRY TO CONNECT AGAIN!",
     "reply incomplete (timed out)"},
    {LINK_BAD_HEADER, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!",
     "reply header corrupt (CRC, sync byte or length)"},
    {LINK_BAD_PAYLOAD, "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!", "reply data corrupt (CRC)"},
    {LINK_SENSOR_BAD_ORDER, "INVALIDE ORDER NUMBER!", "order number not accepted"},
    {LINK_SENSOR_LINE_ERROR, "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!",
     "communication error (a lower baud rate may help)"},
    {LINK_SENSOR_REFUSED, "SENSOR ERROR REPLY!", "error reply"},
    {LINK_NOT_ECHO_ANSWER, "read error - not sync byte 0xAA!", "wrong answer to the echo"},
    {LINK_REPLY_TOO_SHORT, "ATTENTION! RECEIVED DATA FRAME IS TOO SHORT!", "reply too short"},
    {LINK_FIRMWARE_TIMEOUT, "Timeout - reading firmware info!", "no firmware text (timed out)"},
    {LINK_FIRMWARE_BAD, "Error reading firmware-info!", "firmware text missing or too short"},
    {LINK_SERIAL_TRANSFER_TIMEOUT, "Timeout RS232-Line!", "serial line timed out"},
    {LINK_SERIAL_TRANSFER_END_TIMEOUT, "Timeout RS232 Line!", "serial line timed out"},
    {LINK_TCP_TRANSFER_TIMEOUT, "Timeout TCP-Server-error!", "TCP server timed out"},
    {LINK_SERIAL_PORT_LOST, "SERIAL PORT LOST! TRY TO CONNECT AGAIN!",
     "serial port lost (the device went away)"},
    {LINK_SERVER_CLOSED, "SERVER HAS CLOSED CONNECTION!", "connection closed by the sensor"},
    {LINK_OPERATION_STATUS, "", ""},
};

const StatusText *Entry(LinkStatus status) {
  for (const StatusText &entry : kTexts)
    if (entry.status == status) return &entry;
  // Null means the status has no row; both callers turn it into an empty string.
  return nullptr;
}

}  // namespace

// Calls itself at most once: the two time-out codes it passes on take the default branch and are
// found in the table.
const char *LinkStatusText(LinkStatus status, int detail) {
  switch (status) {
    case LINK_SERIAL_OPEN_FAILED:
      return Rs232ErrorText(detail);
    case LINK_TCP_CONNECT_FAILED:
      return TcpErrorText(detail);
    case LINK_CONNECTION_CLOSED:
    // StageFailed stores the time-out code of the interrupted stage as the detail. A detail other
    // than LINK_PAYLOAD_TIMEOUT, the default 0 included, gives the header's time-out text.
    case LINK_STOPPED:
      // The window sees the wait end as its stage's time-out.
      return LinkStatusText(detail == LINK_PAYLOAD_TIMEOUT ? LINK_PAYLOAD_TIMEOUT
                                                           : LINK_HEADER_TIMEOUT);
    default: {
      const StatusText *entry = Entry(status);
      return entry ? entry->text : "";
    }
  }
}

// Unlike the window's text, the words tell a closed connection and a stop apart from a time-out,
// so the detail is not looked at for these two.
const char *LinkStatusWords(LinkStatus status, int detail) {
  switch (status) {
    case LINK_SERIAL_OPEN_FAILED:
      // One serial code is told apart here; every other one shares the general phrase, whereas
      // Rs232ErrorText words them singly.
      return detail == RS232_NO_PORT_FOUND ? "no such file or directory" : "cannot open the port";
    case LINK_TCP_CONNECT_FAILED:
      return detail == kTCP_FailedToConnect ? "connection refused"
             : detail == kTCP_TimeOutErr    ? "timed out"
                                            : "cannot connect";
    case LINK_CONNECTION_CLOSED:
      return "connection closed by the sensor";
    case LINK_STOPPED:
      return "stopped";
    default: {
      const StatusText *entry = Entry(status);
      return entry ? entry->words : "";
    }
  }
}

// A code without a case, 0 included, gives the general text, so the result is never null.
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
  // The codes run downwards from -1, so the index is -code - 1: -1 gives texts[0], -4 gives
  // texts[3] "FailedToConnect" and -20 gives the last entry, texts[19]. The bounds must follow the
  // array's size when an entry is added; 0, positive and lower codes get the general text.
  if (code <= -1 && code >= -20) return texts[-code - 1];
  return "Connection to server failed";
}
