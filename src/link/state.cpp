// Program-wide state of the link and the one way to the status lines.
#include <cstring>

#include "channel.h"
#include "com232.h"
#include "link_internal.h"
#include "rs232.h"
#include "utility.h"

// Holds the link's settings, status texts and receive fields as globals and passes status texts on
// to the window. InitLinkVars puts the globals, the shared buffers, the channel and the clock back
// to their start values. Every text shown goes to the observer first and then to the sink, if they
// are set.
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

namespace {
StatusSink statusSink = nullptr;
}  // namespace

// The status sink and observer are left alone, so a restart of the link state does not disconnect
// the display.
void InitLinkVars(void) {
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
  UseLinkChannel(SerialLinkChannel());
  UseLinkClock(nullptr);
  ForgetReplyEcho();
}

void SetStatusSink(StatusSink sink) { statusSink = sink; }

namespace {
StatusObserver statusObserver = nullptr;
}

void SetStatusObserver(StatusObserver observer) { statusObserver = observer; }

void ReportStatusText(const char *text) {
  if (statusObserver != nullptr) statusObserver(text);
}

void ShowStatusText(const char *text) {
  ReportStatusText(text);
  if (statusSink) statusSink(STATUS_BOTH_LINES, text);
}

// Shows whatever szStatus holds now, so the text must be written before the call.
void ShowStatus(void) { ShowStatusText(szStatus); }

void ShowMainStatus(const char *text) {
  ReportStatusText(text);
  if (statusSink) statusSink(STATUS_MAIN_LINE, text);
}
