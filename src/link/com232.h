// Device link: request frames with CRC-8, the serial and TCP channels, reply
// reception and checking, line check and sensor identification. Knows no panel:
// status texts leave through the status sink, results are returned.
#pragma once

#include <cstdint>

// ---- Program-wide state of the link ----------------------------------------
extern unsigned short comprotocol;    // 0 RS-232, else TCP/IP (the app chooses the channel by it)
extern unsigned short rs232port;      // COM port number 1..256
extern unsigned short rs232baudrate;  // baud index 0..4
extern int portnum;                   // TCP port used when connecting
extern char szIPhostName[260];
extern char szPortNum[260];  // TCP port as text, as shown on CONN
extern unsigned int g_hconversation;
extern int tcpcon;  // 1 while a TCP conversation is open

extern char szStatus[72];
extern char szVersion[72];

extern double TIMEOUT;   // seconds
extern int TCP_TIMEOUT;  // milliseconds

enum { LINK_BUFFER_SIZE = 4096, LINK_HEADER_SIZE = 8, LINK_MAX_PAYLOAD = 4088 };
extern unsigned char szWriteBuf[LINK_BUFFER_SIZE];
extern unsigned char szReadBuf[LINK_BUFFER_SIZE];
extern unsigned short paraBuf[1024];
// The last request's code, then the last sound reply header's fields: a record
// of the line for whoever looks. Callers take a reply from LinkReply instead.
extern unsigned char orderN;
extern unsigned short headArg;
extern unsigned short rxLen;
extern unsigned char dataCRC;
extern int dataSizeRec;  // bytes of the current reply received so far, header included
extern const unsigned char crc8Array[256];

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

// ---- Frames (CRC-8) ----------------------------------------------------------
unsigned char crc8Update(const unsigned char *buffer, int start, int length,
                         const unsigned char *table);
unsigned char FillTxBuf(unsigned char code, unsigned short argument, unsigned short length);

// ---- One exchange -------------------------------------------------------------
// What arrived for one request. status 1: a reply passed every check (an error
// reply from the sensor included); -1: none did, and szStatus says why. The
// payload lies in szReadBuf and stays until the next exchange.
struct LinkReply {
  int status = -1;
  unsigned char order = 0;
  unsigned short argument = 0;
  unsigned short length = 0;  // payload bytes
  const unsigned char *payload = nullptr;

  bool Received() const { return status == 1; }
  // The sensor refused the request (its text is in szStatus).
  bool Refused() const { return status == 1 && order == ORDER_ERROR_REPLY; }
  // A sound reply, no refusal, with at least minPayload payload bytes.
  bool Usable(int minPayload) const { return Received() && !Refused() && length >= minPayload; }
};

// Builds the request (payload from paraBuf) and runs the exchange.
LinkReply LinkRequest(OrderCode code, unsigned short argument = 0,
                      unsigned short payloadLength = 0);
// Sends the first count bytes of szWriteBuf and receives the reply.
LinkReply LinkExchange(int count);
// LinkExchange(count).status.
int DataExchange(int count);
// 1 while an exchange waits for its reply: nothing may start another one then.
int LinkBusy(void);

// ---- Channels ----------------------------------------------------------------
// Opening a channel makes it the one every exchange uses.
int InitRS232(int port, int baudIndex);
// Opens and sets up the serial port without a status text: 0 or above, or the
// negative code of the open (Rs232ErrorText names it).
int OpenSerialPort(int port, int baudIndex);
int InitTCP_IP(void);
int CC_ClientTCP(unsigned handle, int xType, int errCode, void *callbackData);
// Closes the serial port and the TCP conversation, whichever is open.
void CloseLink(void);
// The timeout text of a transfer (RUN, DATA) on the channel in use, and the end
// text after one (STOP after a failed transfer).
const char *TransferTimeoutText(void);
const char *TransferEndTimeoutText(void);
long BaudFromIndex(int baudIndex);
const char *Rs232ErrorText(int code);
// Status text when the serial port went away under the tool.
extern const char kSerialPortLostText[];

// Sees every exchange once it has ended: the request as written and the reply bytes
// that arrived (header first; fewer than the header announced when the reply was
// cut short), with the exchange's result. Unset (the default) it costs one test.
struct ExchangeTrace {
  const unsigned char *request;
  int requestLength;
  const unsigned char *reply;
  int replyLength;
  int result;  // as DataExchange returns it
};
typedef void (*ExchangeObserver)(const ExchangeTrace *trace);
void SetExchangeObserver(ExchangeObserver observer);

// Sees every text written to the status line (also one equal to the text shown).
typedef void (*StatusObserver)(const char *text);
void SetStatusObserver(StatusObserver observer);
// Hands a status text to the observer, when one is set.
void ReportStatusText(const char *text);

// ---- Reception -----------------------------------------------------------------
int GetHeaderFrame(void);
int CheckHeaderCRC(void);
int GetDataFrame(unsigned short length);

// ---- Identification ------------------------------------------------------------
enum IdentifyResult {
  IDENTIFY_NO_ECHO,       // no answer, or not the echo answer: the line is not proven
  IDENTIFY_BAD_FIRMWARE,  // echo fine, firmware text missing or short
  IDENTIFY_SUPPORTED,     // a sensor of the supported type
  IDENTIFY_OTHER_TYPE     // a sensor that answers, of another type
};
int CheckComLine(void);
int GetVERSIONInfo(void);
// Echo check, pause, firmware request. Leaves szStatus and szVersion as the
// sequence defines them and shows the status; the caller acts on the result.
IdentifyResult IdentifySensor(void);
// 1 when the identification found that this sensor answers with the request's
// code: a reply with another non-zero code is then a stale one and is skipped.
int ReplyEchoesOrder(void);

// ---- Status lines ----------------------------------------------------------------
// Where status texts go: the main status line, or both (main and connection
// panel). The user of the link installs the sink; without one texts go nowhere.
enum StatusLines { STATUS_MAIN_LINE = 1, STATUS_BOTH_LINES = 3 };
typedef void (*StatusSink)(StatusLines lines, const char *text);
void SetStatusSink(StatusSink sink);
// Shows szStatus on both lines.
void ShowStatus(void);
// Shows a fixed text on both lines without touching szStatus.
void ShowStatusText(const char *text);
// Shows a text on the main status line only.
void ShowMainStatus(const char *text);

// Resets the link state to its start-up values (tests and start-up). The status
// sink stays.
void InitLinkVars(void);
