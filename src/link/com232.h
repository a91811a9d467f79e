// Device link: request frames with CRC-8, the serial and TCP channels, reply
// reception and checking, line check and sensor identification.
#pragma once

#include <cstdint>

// ---- Program-wide state of the link ----------------------------------------
extern int pPA, pGen, pPara0, pPara1, pPara2, pConn;  // panel handles

extern unsigned short comprotocol;    // 0 RS-232, else TCP/IP
extern unsigned short rs232port;      // COM port number 1..256
extern unsigned short rs232baudrate;  // baud index 0..4
extern int portnum;                   // TCP port used when connecting
extern char szIPhostName[260];
extern char szPortNum[260];           // TCP port as text, as shown on CONN
extern unsigned int g_hconversation;
extern int tcpcon;                    // 1 while a TCP conversation is open

extern char szStatus[72];
extern char szVersion[72];

extern double TIMEOUT;      // seconds
extern int TCP_TIMEOUT;     // milliseconds

enum { LINK_BUFFER_SIZE = 4096, LINK_HEADER_SIZE = 8, LINK_MAX_PAYLOAD = 4088 };
extern unsigned char szWriteBuf[LINK_BUFFER_SIZE];
extern unsigned char szReadBuf[LINK_BUFFER_SIZE];
extern unsigned short paraBuf[1024];
extern unsigned char orderN;
extern unsigned short headArg;
extern unsigned short rxLen;
extern unsigned char dataCRC;
extern int dataSizeRec;
extern const unsigned char crc8Array[256];

// ---- Frames (CRC-8) ----------------------------------------------------------
unsigned char crc8Update(const unsigned char *buffer, int start, int length,
                         const unsigned char *table);
unsigned char FillTxBuf(unsigned char code, unsigned short argument, unsigned short length);

// ---- Channels ----------------------------------------------------------------
int InitRS232(int port, int baudIndex);
int InitTCP_IP(void);
int CC_ClientTCP(unsigned handle, int xType, int errCode, void *callbackData);
int DataExchange(int count);
// 1 while an exchange waits for its reply: nothing may start another one then.
int LinkBusy(void);
long BaudFromIndex(int baudIndex);
const char *Rs232ErrorText(int code);

// ---- Reception -----------------------------------------------------------------
int GetHeaderFrame(void);
int CheckHeaderCRC(void);
int GetDataFrame(unsigned short length);

// ---- Identification ------------------------------------------------------------
int CheckComLine(void);
int GetVERSIONInfo(void);
int InitDataExchange(void);

// Writes szStatus into PANEL_STATUS and CONN_STATUS.
void ShowStatus(void);
// Writes a fixed text into both status controls without touching szStatus.
void ShowStatusText(const char *text);

// Operations of the sensor layer that identification calls (defined in ops).
void DimmButtons(unsigned short dim);
void PushGET(unsigned short source);

// Resets the link state to its start-up values (tests and start-up).
void InitLinkVars(void);
