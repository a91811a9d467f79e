// What the link reports, as codes; one table gives each code the text the
// window's status line shows (exactly these texts) and the words kld7q and the
// monitor give as a reason.
#pragma once

enum LinkStatus {
  LINK_OK = 0,
  // Good news that the window shows.
  LINK_SERIAL_OPENED,  // "RS232-Init successful!"
  LINK_TCP_CONNECTED,  // "TCP-server-connect successful!"
  LINK_ECHO_OK,        // "Echo Check - Line Ok!"
  LINK_IDENTIFIED,     // the firmware text the sensor sent (the session's version)
  // Failures of one exchange.
  LINK_BUSY,               // another exchange of this session waits for its reply
  LINK_HEADER_TIMEOUT,     // no reply header in time
  LINK_PAYLOAD_TIMEOUT,    // the payload did not follow in time
  LINK_BAD_HEADER,         // header CRC, sync byte or length wrong
  LINK_BAD_PAYLOAD,        // payload CRC wrong
  LINK_SENSOR_BAD_ORDER,   // error reply 1
  LINK_SENSOR_LINE_ERROR,  // error reply 2
  LINK_SENSOR_REFUSED,     // another error reply (the window keeps its text then)
  LINK_NOT_ECHO_ANSWER,    // the echo came back with another argument
  LINK_REPLY_TOO_SHORT,    // a sound reply with fewer payload bytes than the request needs;
                           // detail: the bytes that came (the caller decides, LinkReply::Problem)
  LINK_FIRMWARE_TIMEOUT,   // no firmware text
  LINK_FIRMWARE_BAD,       // firmware text missing or too short
  LINK_SERIAL_TRANSFER_TIMEOUT,
  LINK_SERIAL_TRANSFER_END_TIMEOUT,
  LINK_TCP_TRANSFER_TIMEOUT,
  // The reply wait ended early; detail: the stage's time-out code, whose text the
  // window shows (nothing more could arrive, as after a time-out).
  LINK_CONNECTION_CLOSED,  // the TCP peer closed the conversation
  LINK_STOPPED,            // a stop request (SIGINT, SIGTERM) came in
  // The link itself.
  LINK_SERIAL_PORT_LOST,    // the device went away under the tool
  LINK_SERVER_CLOSED,       // the TCP peer closed the conversation
  LINK_SERIAL_OPEN_FAILED,  // detail: the run time's serial error code
  LINK_TCP_CONNECT_FAILED,  // detail: the run time's TCP error code
  // A status of the layer above (an operation's own text on the window's status
  // line); detail: that layer's code, whose text its own table gives.
  LINK_OPERATION_STATUS
};

// One of the sensor's error replies.
inline bool LinkStatusIsRefusal(LinkStatus status) {
  return status == LINK_SENSOR_BAD_ORDER || status == LINK_SENSOR_LINE_ERROR ||
         status == LINK_SENSOR_REFUSED;
}

// The window's text of a code; detail is the run time's error code where the
// code has one (opening a port, connecting). LINK_IDENTIFIED and
// LINK_OPERATION_STATUS have no text here: the session's version and the layer
// above give theirs.
const char *LinkStatusText(LinkStatus status, int detail = 0);
// The same in words, lower case, for a reason on a command line or in a log
// ("no reply (timed out)", "connection closed by the sensor"). Opening failures
// give the run time's code in words; the system's own reason, where there is
// one, is the channel's (LinkFailureWords in session.h).
const char *LinkStatusWords(LinkStatus status, int detail = 0);
// The run time's serial and TCP error codes in words.
const char *Rs232ErrorText(int code);
const char *TcpErrorText(int code);
