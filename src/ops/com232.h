// The window's link: its one session and the names the window has always used
// for it. Everything here is the window's state (the link's part of the one value,
// window_state.h) or a call on its session; a program with many sensors uses
// session.h alone.
#pragma once

#include <cstdint>

#include "session.h"
#include "window_state.h"

// The window's one session.
inline LinkSession &WindowLink(void) { return Window().link.session; }

// ---- The window's connection settings ------------------------------------------
// One target: the protocol (serial), COM port and baud index, host and TCP port
// text as the connection panel shows them and the settings file stores them;
// OpenLink(WindowLink(), WindowSerialTarget(WindowTarget())) opens it. The
// window's COM port is always a number (a device path given for this run takes
// one first, Window().link.ports), so device stays empty here.
inline LinkTarget &WindowTarget(void) { return Window().link.target; }
// The target as the link opens it: a COM number this run gave a device names
// that device.
LinkTarget WindowSerialTarget(const LinkTarget &target);
// The panel and the settings file take host and port texts of at most 259 bytes.
enum { CONNECTION_TEXT_SIZE = 260 };

// ---- The window's session under its own names ------------------------------------
// 1 while the window's TCP conversation is open.
int TcpConversationOpen(void);

extern char (&szStatus)[LINK_TEXT_SIZE];
extern char (&szVersion)[LINK_TEXT_SIZE];

extern double &TIMEOUT;   // seconds
extern int &TCP_TIMEOUT;  // milliseconds

extern unsigned char (&szWriteBuf)[LINK_BUFFER_SIZE];
extern unsigned char (&szReadBuf)[LINK_BUFFER_SIZE];
extern unsigned short (&paraBuf)[LINK_PARAMETER_WORDS];
// The last request's code, then the last sound reply header's fields.
extern unsigned char &orderN;
extern unsigned short &headArg;
extern unsigned short &rxLen;
extern unsigned char &dataCRC;
extern int &dataSizeRec;  // bytes of the current reply received so far, header included

// ---- The window's calls on its session --------------------------------------------
unsigned char FillTxBuf(unsigned char code, unsigned short argument, unsigned short length);
LinkReply LinkRequest(OrderCode code, unsigned short argument = 0,
                      unsigned short payloadLength = 0);
LinkReply LinkExchange(int count);
// 1 when LinkExchange(count) received a reply (a refusal included), else -1.
int DataExchange(int count);
int LinkBusy(void);

// COM port n at the rate of baudIndex: the device this run gave n, else the one
// the map file or the system names.
int InitRS232(int port, int baudIndex);
int OpenSerialPort(int port, int baudIndex);
// Connects to the host and TCP port of the window's connection settings.
int InitTCP_IP(void);
void CloseLink(void);
const char *TransferTimeoutText(void);
const char *TransferEndTimeoutText(void);

void SetExchangeObserver(ExchangeObserver observer, void *context = nullptr);
void SetStatusObserver(StatusObserver observer, void *context = nullptr);
// Hands a status text to the observer, when one is set.
void ReportStatusText(const char *text);
void SetStatusSink(StatusSink sink);

int GetHeaderFrame(void);
int CheckHeaderCRC(void);
int GetDataFrame(unsigned short length);

int CheckComLine(void);
int GetVERSIONInfo(void);
IdentifyResult IdentifySensor(void);
int ReplyEchoesOrder(void);

// Shows szStatus on both lines.
void ShowStatus(void);
// Shows a fixed text on both lines without touching szStatus.
void ShowStatusText(const char *text);
// Shows a text on the main status line only.
void ShowMainStatus(const char *text);
