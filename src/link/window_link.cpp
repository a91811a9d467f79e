// The window's one session, its connection settings, and the names the window
// has always used for them.
#include <new>

#include "channel.h"
#include "com232.h"
#include "link_internal.h"

namespace {

// The window's connection settings live beside its session, not in it: a session
// is the link as it is open (kld7q's sessions have no settings), while the
// settings are what the operator chose and the settings file stores, which the
// connection panel changes while the link stays open. Kept in one place with the
// session, so nothing of the window's link lies anywhere else and InitLinkVars
// starts both afresh.
struct WindowLinkState {
  LinkSession session;
  LinkTarget target = WindowStartTarget();
};

// Never destroyed: at exit the run time that its channel would close is gone.
union WindowLinkStorage {
  WindowLinkStorage() : state() {}
  ~WindowLinkStorage() {}
  WindowLinkState state;
} windowStorage;

LinkSession &window = windowStorage.state.session;

}  // namespace

LinkSession &WindowLink(void) { return window; }

LinkTarget &WindowTarget(void) { return windowStorage.state.target; }

LinkTarget WindowStartTarget(void) {
  LinkTarget target;
  target.serial = true;
  target.comPort = 1;
  return target;
}

char (&szStatus)[LINK_TEXT_SIZE] = windowStorage.state.session.status;
char (&szVersion)[LINK_TEXT_SIZE] = windowStorage.state.session.version;
double &TIMEOUT = windowStorage.state.session.replyTimeout;
int &TCP_TIMEOUT = windowStorage.state.session.tcpTimeoutMs;
unsigned char (&szWriteBuf)[LINK_BUFFER_SIZE] = windowStorage.state.session.writeBuf;
unsigned char (&szReadBuf)[LINK_BUFFER_SIZE] = windowStorage.state.session.readBuf;
unsigned short (&paraBuf)[LINK_PARAMETER_WORDS] = windowStorage.state.session.paraBuf;
unsigned char &orderN = windowStorage.state.session.order;
unsigned short &headArg = windowStorage.state.session.argument;
unsigned short &rxLen = windowStorage.state.session.length;
unsigned char &dataCRC = windowStorage.state.session.payloadCrc;
int &dataSizeRec = windowStorage.state.session.received;

void InitLinkVars(void) {
  WindowTarget() = WindowStartTarget();
  // A fresh session; the sink and the observers stay with the window.
  const StatusSink sink = window.statusSink;
  const StatusObserver statusObserver = window.statusObserver;
  void *const statusContext = window.statusObserverContext;
  const ExchangeObserver exchangeObserver = window.exchangeObserver;
  void *const exchangeContext = window.exchangeObserverContext;
  window.~LinkSession();
  new (&window) LinkSession();
  window.statusSink = sink;
  SetStatusObserver(window, statusObserver, statusContext);
  SetExchangeObserver(window, exchangeObserver, exchangeContext);
}

int TcpConversationOpen(void) { return TcpLinkOpen(window) ? 1 : 0; }

unsigned char FillTxBuf(unsigned char code, unsigned short argument, unsigned short length) {
  return FillTxBuf(window, code, argument, length);
}

LinkReply LinkRequest(OrderCode code, unsigned short argument, unsigned short payloadLength) {
  return LinkRequest(window, code, argument, payloadLength);
}

LinkReply LinkExchange(int count) { return LinkExchange(window, count); }

int DataExchange(int count) { return LinkExchange(window, count).Received() ? 1 : -1; }

int LinkBusy(void) { return LinkBusy(window); }

int InitRS232(int port, int baudIndex) { return OpenSerialLink(window, port, baudIndex); }

int OpenSerialPort(int port, int baudIndex) { return OpenSerialPort(window, port, baudIndex); }

int InitTCP_IP(void) {
  const LinkTarget &target = WindowTarget();
  return OpenTcpLink(window, target.host.c_str(), target.TcpPort());
}

void CloseLink(void) { CloseLink(window); }

const char *TransferTimeoutText(void) { return LinkStatusText(TransferTimeoutStatus(window)); }

const char *TransferEndTimeoutText(void) {
  return LinkStatusText(TransferEndTimeoutStatus(window));
}

void SetExchangeObserver(ExchangeObserver observer, void *context) {
  SetExchangeObserver(window, observer, context);
}

void SetStatusObserver(StatusObserver observer, void *context) {
  SetStatusObserver(window, observer, context);
}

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
