// The one table of the link's texts.
#include "link_status.h"

#include "rs232.h"

namespace {

// Turns the link's status codes and the run time's error codes into the operator's texts.
// LinkStatusText passes the two open and connect failures on to Rs232ErrorText or TcpErrorText,
// with detail as the code, and looks up the others in kTexts. Each path returns a string literal,
// so callers get no null pointer and must neither free nor change the text.
struct StatusText {
  LinkStatus status;
  const char *text;
};

// Rows are found by their status, so their order is free. The two failures whose text depends on
// detail have no row; any other code without one shows an empty text.
const StatusText kTexts[] = {
    {LINK_OK, ""},
    {LINK_SERIAL_OPENED, "RS232-Init successful!"},
    {LINK_TCP_CONNECTED, "TCP-server-connect successful!"},
    {LINK_ECHO_OK, "Echo Check - Line Ok!"},
    {LINK_BUSY, "Link busy - command not sent!"},
    {LINK_HEADER_TIMEOUT, "TIMEOUT! TRY TO CONNECT AGAIN!"},
    {LINK_PAYLOAD_TIMEOUT, "TIMEOUT! NO DATA RECEIVED! TRY TO CONNECT AGAIN!"},
    {LINK_BAD_HEADER, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!"},
    {LINK_BAD_PAYLOAD, "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!"},
    {LINK_SENSOR_BAD_ORDER, "INVALIDE ORDER NUMBER!"},
    {LINK_SENSOR_LINE_ERROR, "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!"},
    {LINK_SENSOR_REFUSED, "SENSOR ERROR REPLY!"},
    {LINK_NOT_ECHO_ANSWER, "read error - not sync byte 0xAA!"},
    {LINK_FIRMWARE_TIMEOUT, "Timeout - reading firmware info!"},
    {LINK_FIRMWARE_BAD, "Error reading firmware-info!"},
    {LINK_SERIAL_TRANSFER_TIMEOUT, "Timeout RS232-Line!"},
    {LINK_SERIAL_TRANSFER_END_TIMEOUT, "Timeout RS232 Line!"},
    {LINK_TCP_TRANSFER_TIMEOUT, "Timeout TCP-Server-error!"},
    {LINK_SERIAL_PORT_LOST, "SERIAL PORT LOST! TRY TO CONNECT AGAIN!"},
    {LINK_SERVER_CLOSED, "SERVER HAS CLOSED CONNECTION!"},
};

}  // namespace

const char *LinkStatusText(LinkStatus status, int detail) {
  // Detail matters for these two codes and is ignored for the rest. For example,
  // LINK_TCP_CONNECT_FAILED with detail -4 gives "FailedToConnect".
  if (status == LINK_SERIAL_OPEN_FAILED) return Rs232ErrorText(detail);
  if (status == LINK_TCP_CONNECT_FAILED) return TcpErrorText(detail);
  for (const StatusText &entry : kTexts)
    if (entry.status == status) return entry.text;
  return "";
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
      // A code without a case still yields a text, so the operator sees that the port failed.
      return "RS-232 error!";
  }
}

const char *TcpErrorText(int code) {
  // Position is the mapping: entry i belongs to code -(i + 1). Inserting or reordering an entry
  // would shift the texts of the codes after it.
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
  // Code -1 reads index 0 and -20 reads index 19, the last entry. Zero, positive codes and those
  // below -20 would index outside the array, so they get the general text. A longer table needs
  // this bound moved too.
  if (code <= -1 && code >= -20) return texts[-code - 1];
  return "Connection to server failed";
}
