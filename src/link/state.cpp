// Program-wide state of the link and the status line both panels show.
#include <cstring>

#include "com232.h"
#include "panel_ids.h"
#include "rs232.h"
#include "userint.h"
#include "utility.h"

int pPA, pGen, pPara0, pPara1, pPara2, pConn;

unsigned short comprotocol;
unsigned short rs232port;
unsigned short rs232baudrate;
int portnum;
char szIPhostName[260];
char szPortNum[260];
unsigned int g_hconversation;
int tcpcon;

char szStatus[72];
char szVersion[72];

double TIMEOUT = 1.5;
int TCP_TIMEOUT = 2000;

int dataSizeRec;

void InitLinkVars(void) {
  // Panel handles belong to the panel loads, which come before this.
  comprotocol = 0;
  rs232port = 1;
  rs232baudrate = 1;
  portnum = 10001;
  CopyText(szIPhostName, sizeof szIPhostName, "");
  CopyText(szPortNum, sizeof szPortNum, "10001");
  g_hconversation = 0;
  tcpcon = 0;
  CopyText(szStatus, sizeof szStatus, "");
  CopyText(szVersion, sizeof szVersion, "");
  TIMEOUT = 1.5;
  TCP_TIMEOUT = 2000;
  memset(szWriteBuf, 0, sizeof szWriteBuf);
  memset(szReadBuf, 0, sizeof szReadBuf);
  memset(paraBuf, 0, sizeof paraBuf);
  orderN = 0;
  headArg = 0;
  rxLen = 0;
  dataCRC = 0;
  dataSizeRec = 0;
  *_GetRs232Err() = 0;
}

void ShowStatusText(const char *text) {
  // Before the panels exist there is nowhere to show it.
  if (pPA > 0) SetCtrlVal(pPA, PANEL_STATUS, text);
  if (pConn > 0) SetCtrlVal(pConn, CONN_STATUS, text);
}

void ShowStatus(void) { ShowStatusText(szStatus); }
