// One link to one sensor: a session owns everything an exchange needs (its
// channel with the channel's own state, the reply budgets, the request and reply
// buffers, the busy flag, the request that waits for its reply, what
// identification learnt about the sensor's replies, the observers and the last
// status as a code). Sessions share nothing, so a process may hold many; each is
// used from one thread at a time, the thread that opened it (its channel's
// run-time objects belong to that thread, and its waits run that thread's
// events).
#pragma once

#include <memory>
#include <string>

#include "link_status.h"
#include "link_target.h"

class LinkChannel;
struct LinkSession;

enum { LINK_BUFFER_SIZE = 4096, LINK_HEADER_SIZE = 8, LINK_MAX_PAYLOAD = 4088 };
enum { LINK_TEXT_SIZE = 72, LINK_PARAMETER_WORDS = 1024 };

// ---- Order numbers --------------------------------------------------------------
enum OrderCode : unsigned char {
  ORDER_ERROR_REPLY = 0x00,  // in a reply only: the sensor refused (argument 1 or 2)
  ORDER_WRITE_RAM = 0x01,
  ORDER_READ_RAM = 0x02,
  ORDER_WRITE_EEPROM = 0x03,
  ORDER_READ_EEPROM = 0x04,
  ORDER_ECHO = 0x05,
  ORDER_FIRMWARE = 0x07,
  ORDER_MEASUREMENT = 0x08,
  ORDER_TRIGGER_CURVE = 0x09,
  ORDER_CHANGE_BAUDRATE = 0xBE
};

// Where status texts go: the main status line, or both (main and connection
// panel). The user of a session installs the sink; without one texts go nowhere.
enum StatusLines { STATUS_MAIN_LINE = 1, STATUS_BOTH_LINES = 3 };
typedef void (*StatusSink)(StatusLines lines, const char *text);
// Observers are told which session spoke, with the context they were set with.
// Sees every text written to the status line (also one equal to the text shown).
typedef void (*StatusObserver)(const LinkSession &session, void *context, const char *text);

// Sees every exchange once it has ended: the request as written and the reply bytes
// that arrived (header first; fewer than the header announced when the reply was
// cut short), with the exchange's result. Unset (the default) it costs one test.
struct ExchangeTrace {
  const unsigned char *request;
  int requestLength;
  const unsigned char *reply;
  int replyLength;
  int result;         // as DataExchange returns it
  LinkStatus status;  // the reply's status (LinkReply) and its detail
  int detail;
};
typedef void (*ExchangeObserver)(const LinkSession &session, void *context,
                                 const ExchangeTrace *trace);

struct LinkSession {
  LinkSession();
  // Closes the channel.
  ~LinkSession();
  LinkSession(const LinkSession &) = delete;
  LinkSession &operator=(const LinkSession &) = delete;

  // Never null: a session that was never opened has a closed serial channel, on
  // which every exchange times out.
  std::unique_ptr<LinkChannel> channel;

  double replyTimeout = 1.5;  // seconds for the reply header
  // A TCP conversation the sensor closed opens again for the next request
  // (kld7q, the monitor). The window leaves it closed until the operator
  // connects again, as its status texts tell.
  bool reopenClosedLink = false;
  int tcpTimeoutMs = 2000;  // a TCP write; twice that to connect

  unsigned char writeBuf[LINK_BUFFER_SIZE] = {};
  unsigned char readBuf[LINK_BUFFER_SIZE] = {};
  // How far replies have written into readBuf since it was last cleared: beyond
  // it readBuf holds zeros, so clearing it for the next reply need go no further.
  int readBufUsed = 0;
  unsigned short paraBuf[LINK_PARAMETER_WORDS] = {};  // a request's payload words

  // The last request's code, then the last sound reply header's fields: a record
  // of the line for whoever looks. Callers take a reply from LinkReply instead.
  unsigned char order = 0;
  unsigned short argument = 0;
  unsigned short length = 0;
  unsigned char payloadCrc = 0;
  int received = 0;  // bytes of the current reply received so far, header included

  int busy = 0;  // 1 while an exchange waits for its reply
  // The request the running exchange waits for an answer to (code 0: none).
  unsigned char expectedOrder = 0;
  unsigned short expectedArgument = 0;
  // Set while an exchange begun by LinkSendRequest runs (socket_link.h): when its
  // header, then its payload, must have come, on the channel's clock (0: from
  // the stage's start, as a blocking exchange measures them).
  double headerDeadline = 0;
  double payloadDeadline = 0;
  // An exchange timed out: its reply may still be on its way.
  bool replyOwed = false;
  // Identification learns whether the sensor answers with the request's code.
  int repliesEchoOrder = 0;
  int echoAnsweredWithItsCode = 0;
  // A curve or baud reply came back with its request's non-zero argument: the
  // sensor answers with the argument too.
  int repliesEchoArgument = 0;

  ExchangeObserver exchangeObserver = nullptr;
  void *exchangeObserverContext = nullptr;
  StatusSink statusSink = nullptr;
  StatusObserver statusObserver = nullptr;
  void *statusObserverContext = nullptr;

  // The last status recorded, as a code with its detail, and its text as the
  // window shows it (szStatus of the window): always set together
  // (SetLinkStatus, SetOperationStatus), so they never disagree. A sound reply
  // records none; its caller takes the outcome from the LinkReply.
  LinkStatus lastStatus = LINK_OK;
  int lastDetail = 0;
  char status[LINK_TEXT_SIZE] = {};
  char version[LINK_TEXT_SIZE] = {};  // the firmware text, as identification read it
};

// Records a status: its code and the code's text in session.status
// (LINK_IDENTIFIED: the firmware text in session.version).
void SetLinkStatus(LinkSession &session, LinkStatus status, int detail = 0);
// Records a status of the layer above the link (LINK_OPERATION_STATUS, detail:
// that layer's code) with the text that layer's table gives it, so the
// session's status text always has a code beside it.
void SetOperationStatus(LinkSession &session, int code, const char *text);
// A status in words (LinkStatusWords), with the system's own reason when the
// session's port or conversation failed to open ("connection refused", "not a
// serial port"): a reply whose conversation could not be opened again.
std::string LinkFailureWords(const LinkSession &session, LinkStatus status, int detail);

// ---- Frames (CRC-8) ----------------------------------------------------------
extern const unsigned char crc8Array[256];
unsigned char crc8Update(const unsigned char *buffer, int start, int length,
                         const unsigned char *table);
// Seals a frame whose payload (length bytes) already lies at frame + 8: sync
// byte, code, argument, length and both CRCs. A request, or the sensor's own
// reply where the monitor answers for it (an error reply to a refused write).
void SealFrame(unsigned char *frame, unsigned char code, unsigned short argument,
               unsigned short length);
// A sound header: the sync byte, a CRC over all 8 bytes of 0 and a payload of at
// most LINK_MAX_PAYLOAD bytes, whose announced length goes to *length.
bool FrameHeaderSound(const unsigned char *header, unsigned short *length);
// Builds a request in session.writeBuf, its payload from session.paraBuf.
unsigned char FillTxBuf(LinkSession &session, unsigned char code, unsigned short argument,
                        unsigned short length);

// ---- One exchange -------------------------------------------------------------
// What arrived for one request, with its status as a code: LINK_OK for a reply
// that passed every check; one of the sensor's refusals (LINK_SENSOR_BAD_ORDER,
// LINK_SENSOR_LINE_ERROR, LINK_SENSOR_REFUSED with the sensor's argument as
// detail) for a sound error reply; else why none came (detail as the code
// says). The payload lies in the session's readBuf and stays until its next
// exchange.
struct LinkReply {
  LinkStatus status = LINK_HEADER_TIMEOUT;  // nothing has arrived yet
  int detail = 0;
  unsigned char order = 0;
  unsigned short argument = 0;
  unsigned short length = 0;  // payload bytes
  const unsigned char *payload = nullptr;

  bool Received() const { return status == LINK_OK || Refused(); }
  // The sensor refused the request.
  bool Refused() const { return LinkStatusIsRefusal(status); }
  // A sound reply, no refusal, with at least minPayload payload bytes.
  bool Usable(int minPayload) const { return status == LINK_OK && length >= minPayload; }
  // Why the reply is of no use for minPayload bytes, as a code: LINK_OK when
  // Usable(minPayload), LINK_REPLY_TOO_SHORT (detail: the bytes that came) for a
  // sound reply with too few, else the reply's own status.
  LinkStatus Problem(int minPayload) const {
    return status == LINK_OK && length < minPayload ? LINK_REPLY_TOO_SHORT : status;
  }
  int ProblemDetail(int minPayload) const {
    return Problem(minPayload) == LINK_REPLY_TOO_SHORT ? length : detail;
  }
};

// Builds the request (payload from session.paraBuf) and runs the exchange.
LinkReply LinkRequest(LinkSession &session, OrderCode code, unsigned short argument = 0,
                      unsigned short payloadLength = 0);
// Sends the first count bytes of session.writeBuf and receives the reply. A reply
// is taken only when it answers this request: a sound reply to an earlier one
// (another code from a sensor that answers with the request's code, another
// curve channel or baud index) is dropped whole and the wait goes on.
LinkReply LinkExchange(LinkSession &session, int count);
// 1 while an exchange waits for its reply: nothing may start another one then.
int LinkBusy(const LinkSession &session);
void SetExchangeObserver(LinkSession &session, ExchangeObserver observer, void *context = nullptr);
void SetStatusObserver(LinkSession &session, StatusObserver observer, void *context = nullptr);
// Hands a status text to the session's status observer, when one is set.
void ReportStatusText(LinkSession &session, const char *text);

// ---- Opening and closing ---------------------------------------------------------
// How an open ended, as a code: LINK_SERIAL_OPENED or LINK_TCP_CONNECTED; else
// LINK_SERIAL_OPEN_FAILED or LINK_TCP_CONNECT_FAILED with the run time's code as
// detail and the system's own reason ("connection refused", "not a serial
// port"; "" where it gave none).
struct LinkOpening {
  LinkStatus status = LINK_SERIAL_OPEN_FAILED;
  int detail = 0;
  std::string failure;

  bool Opened() const { return status == LINK_SERIAL_OPENED || status == LINK_TCP_CONNECTED; }
  // Why it did not open, in words: the system's reason, else the code's.
  std::string Words() const;
};

// Opens the serial port or the TCP conversation the target names, in place of
// whatever the session had open, and shows the outcome ("RS232-Init successful!",
// "TCP-server-connect successful!" or why not). A serial target opens its
// device when it names one, else the device its COM number names (DeviceOfPort:
// the map file, /dev/ttyS<n-1>).
LinkOpening OpenLink(LinkSession &session, const LinkTarget &target);
// The serial port: the device given, else the one port n names, at the rate of
// baudIndex; port stays the link's COM number either way (0: none).
int OpenSerialLink(LinkSession &session, int port, int baudIndex, const std::string &device = {});
// Opens and sets up the serial port without a status text: 0 or above, or the
// negative code of the open (Rs232ErrorText names it).
int OpenSerialPort(LinkSession &session, int port, int baudIndex, const std::string &device = {});
int OpenTcpLink(LinkSession &session, const char *host, int port);
// Closes whichever channel is open; exchanges time out afterwards.
void CloseLink(LinkSession &session);
// 1 while the session's serial port or TCP conversation is open.
int LinkOpen(const LinkSession &session);
// True while the session's TCP conversation is open.
bool TcpLinkOpen(const LinkSession &session);
// The COM number of the session's serial port (0: not a serial link, or one
// opened by its device path), and the
// number of its TCP conversation, new with each connect (0: none).
int LinkSerialPort(const LinkSession &session);
// The device of the session's serial port ("" when not a serial link).
std::string LinkSerialDevice(const LinkSession &session);
unsigned LinkTcpConversation(const LinkSession &session);
// The timeout text of a transfer (RUN, DATA) on the session's channel, and the
// end text after one (STOP after a failed transfer).
LinkStatus TransferTimeoutStatus(const LinkSession &session);
LinkStatus TransferEndTimeoutStatus(const LinkSession &session);
long BaudFromIndex(int baudIndex);

// ---- Reception -----------------------------------------------------------------
int GetHeaderFrame(LinkSession &session);
int CheckHeaderCRC(LinkSession &session);
int GetDataFrame(LinkSession &session, unsigned short length);

// ---- Identification ------------------------------------------------------------
enum IdentifyResult {
  IDENTIFY_NO_ECHO,       // no answer, or not the echo answer: the line is not proven
  IDENTIFY_BAD_FIRMWARE,  // echo fine, firmware text missing or short
  IDENTIFY_SUPPORTED,     // a sensor of the supported type
  IDENTIFY_OTHER_TYPE     // a sensor that answers, of another type
};
// What identification found, with the code of the step that decided it: for
// IDENTIFY_NO_ECHO the echo's (why no reply came, LINK_NOT_ECHO_ANSWER for
// another answer or a refusal), for IDENTIFY_BAD_FIRMWARE LINK_FIRMWARE_BAD, or
// LINK_STOPPED when a stop cut the firmware request short; else LINK_IDENTIFIED.
struct Identification {
  IdentifyResult result = IDENTIFY_NO_ECHO;
  LinkStatus status = LINK_HEADER_TIMEOUT;
  int detail = 0;
};
// 1 when the echo came back as the echo answer.
int CheckComLine(LinkSession &session);
// The firmware text's length, or -1 when no reply came.
int GetVERSIONInfo(LinkSession &session);
// Echo check, pause, firmware request. Leaves the status and the version text as
// the sequence defines them and shows the status; the caller acts on the result.
Identification IdentifySensor(LinkSession &session);
// 1 when the identification found that this sensor answers with the request's
// code: a reply with another non-zero code is then a stale one and is skipped.
int ReplyEchoesOrder(const LinkSession &session);
void ForgetReplyEcho(LinkSession &session);

// ---- Status lines ----------------------------------------------------------------
// Shows the session's status text on both lines.
void ShowStatus(LinkSession &session);
// Shows a fixed text on both lines without touching the status.
void ShowStatusText(LinkSession &session, const char *text);
// Shows a text on the main status line only.
void ShowMainStatus(LinkSession &session, const char *text);
