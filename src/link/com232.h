// The window's link: its one session and the names the window has always used
// for it. Everything here is the window's state or a call on its session; a
// program with many sensors uses session.h alone.
#pragma once

#include <cstdint>

#include "session.h"

// The window's one session.
LinkSession &WindowLink(void);

// ---- The window's connection settings ------------------------------------------
extern unsigned short comprotocol;    // 0 RS-232, else TCP/IP (the app chooses the channel by it)
extern unsigned short rs232port;      // COM port number 1..256
extern unsigned short rs232baudrate;  // baud index 0..4
extern int portnum;                   // TCP port used when connecting
extern char szIPhostName[260];
extern char szPortNum[260];  // TCP port as text, as shown on CONN

// The connection settings as one target value (portnum as the TCP port), and a
// target taken into them as if chosen on the connection panel. A device named by
// path gets a COM number for this run; false, settings unchanged, when none is free.
LinkTarget WindowTarget(void);
bool SetWindowTarget(const LinkTarget &target);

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
// LinkExchange(count).status.
int DataExchange(int count);
int LinkBusy(void);

int InitRS232(int port, int baudIndex);
int OpenSerialPort(int port, int baudIndex);
// Connects to szIPhostName:portnum of the window's connection settings.
int InitTCP_IP(void);
void CloseLink(void);
const char *TransferTimeoutText(void);
const char *TransferEndTimeoutText(void);

void SetExchangeObserver(ExchangeObserver observer);
void SetStatusObserver(StatusObserver observer);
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

// Resets the window's session to its start-up values, closing what it had open
// (tests and start-up). The status sink stays.
void InitLinkVars(void);
