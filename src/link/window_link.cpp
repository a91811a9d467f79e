// The window's one session, its connection settings, and the names the window
// has always used for them.
#include <new>

#include "channel.h"
#include "com232.h"
#include "link_internal.h"
#include "rs232.h"
#include "utility.h"

namespace {

// Never destroyed: at exit the run time that its channel would close is gone.
union WindowSessionStorage {
  WindowSessionStorage() : session() {}
  ~WindowSessionStorage() {}
  LinkSession session;
} windowStorage;

LinkSession &window = windowStorage.session;

}  // namespace

LinkSession &WindowLink(void) { return window; }

unsigned short comprotocol;
unsigned short rs232port;
unsigned short rs232baudrate;
int portnum;
char szIPhostName[260];
char szPortNum[260];

char (&szStatus)[LINK_TEXT_SIZE] = windowStorage.session.status;
char (&szVersion)[LINK_TEXT_SIZE] = windowStorage.session.version;
double &TIMEOUT = windowStorage.session.replyTimeout;
int &TCP_TIMEOUT = windowStorage.session.tcpTimeoutMs;
unsigned char (&szWriteBuf)[LINK_BUFFER_SIZE] = windowStorage.session.writeBuf;
unsigned char (&szReadBuf)[LINK_BUFFER_SIZE] = windowStorage.session.readBuf;
unsigned short (&paraBuf)[LINK_PARAMETER_WORDS] = windowStorage.session.paraBuf;
unsigned char &orderN = windowStorage.session.order;
unsigned short &headArg = windowStorage.session.argument;
unsigned short &rxLen = windowStorage.session.length;
unsigned char &dataCRC = windowStorage.session.payloadCrc;
int &dataSizeRec = windowStorage.session.received;

void InitLinkVars(void) {
  comprotocol = 0;
  rs232port = 1;
  rs232baudrate = 1;
  portnum = 10001;
  CopyText(szIPhostName, sizeof szIPhostName, "");
  CopyText(szPortNum, sizeof szPortNum, "10001");
  // A fresh session; the sink and the observers stay with the window.
  const StatusSink sink = window.statusSink;
  const StatusObserver statusObserver = window.statusObserver;
  const ExchangeObserver exchangeObserver = window.exchangeObserver;
  window.~LinkSession();
  new (&window) LinkSession();
  window.statusSink = sink;
  window.statusObserver = statusObserver;
  window.exchangeObserver = exchangeObserver;
  *_GetRs232Err() = 0;
}

LinkTarget WindowTarget(void) {
  LinkTarget target;
  target.serial = comprotocol == 0;
  target.comPort = rs232port;
  target.baudIndex = rs232baudrate;
  target.host = szIPhostName;
  target.tcpPort = portnum;
  return target;
}

bool SetWindowTarget(const LinkTarget &target) {
  if (target.serial) {
    const int port =
        target.comPort > 0 ? target.comPort : NamePortForSession(target.device.c_str());
    if (port == 0) return false;
    comprotocol = 0;
    rs232port = static_cast<unsigned short>(port);
    rs232baudrate = static_cast<unsigned short>(target.baudIndex);
  } else {
    comprotocol = 1;
    CopyText(szIPhostName, sizeof szIPhostName, target.host.c_str());
    Fmt(szPortNum, sizeof szPortNum, "%d", target.tcpPort);
  }
  return true;
}

int TcpConversationOpen(void) { return TcpLinkOpen(window) ? 1 : 0; }

unsigned char FillTxBuf(unsigned char code, unsigned short argument, unsigned short length) {
  return FillTxBuf(window, code, argument, length);
}

LinkReply LinkRequest(OrderCode code, unsigned short argument, unsigned short payloadLength) {
  return LinkRequest(window, code, argument, payloadLength);
}

LinkReply LinkExchange(int count) { return LinkExchange(window, count); }

int DataExchange(int count) { return LinkExchange(window, count).status; }

int LinkBusy(void) { return LinkBusy(window); }

int InitRS232(int port, int baudIndex) { return OpenSerialLink(window, port, baudIndex); }

int OpenSerialPort(int port, int baudIndex) { return OpenSerialPort(window, port, baudIndex); }

int InitTCP_IP(void) { return OpenTcpLink(window, szIPhostName, portnum); }

void CloseLink(void) { CloseLink(window); }

const char *TransferTimeoutText(void) { return LinkStatusText(TransferTimeoutStatus(window)); }

const char *TransferEndTimeoutText(void) {
  return LinkStatusText(TransferEndTimeoutStatus(window));
}

void SetExchangeObserver(ExchangeObserver observer) { SetExchangeObserver(window, observer); }

void SetStatusObserver(StatusObserver observer) { window.statusObserver = observer; }

void ReportStatusText(const char *text) { ReportStatusText(window, text); }

void SetStatusSink(StatusSink sink) { window.statusSink = sink; }

int GetHeaderFrame(void) { return GetHeaderFrame(window); }

int CheckHeaderCRC(void) { return CheckHeaderCRC(window); }

int GetDataFrame(unsigned short length) { return GetDataFrame(window, length); }

int CheckComLine(void) { return CheckComLine(window); }

int GetVERSIONInfo(void) { return GetVERSIONInfo(window); }

IdentifyResult IdentifySensor(void) { return IdentifySensor(window); }

int ReplyEchoesOrder(void) { return ReplyEchoesOrder(window); }

void ShowStatus(void) { ShowStatus(window); }

void ShowStatusText(const char *text) { ShowStatusText(window, text); }

void ShowMainStatus(const char *text) { ShowMainStatus(window, text); }
