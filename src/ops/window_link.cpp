// The window's calls on its one session (com232.h), under the names the window
// has always used; the session itself is the link's part of the window's state.
#include "com232.h"

// Turns the session's answer into 1 or 0 for callers that test an int.
int TcpConversationOpen(void) { return TcpLinkOpen(WindowLink()) ? 1 : 0; }

// Passing WindowLink() first selects the overload that takes a session, so this call does not
// recurse; the wrappers below that share a name with their callee rely on the same.
unsigned char FillTxBuf(unsigned char code, unsigned short argument, unsigned short length) {
  return FillTxBuf(WindowLink(), code, argument, length);
}

LinkReply LinkRequest(OrderCode code, unsigned short argument, unsigned short payloadLength) {
  return LinkRequest(WindowLink(), code, argument, payloadLength);
}

LinkReply LinkExchange(int count) { return LinkExchange(WindowLink(), count); }

// Gives 1 or -1, never 0, so a plain truth test would take a failure for success.
int DataExchange(int count) { return LinkExchange(WindowLink(), count).Received() ? 1 : -1; }

int LinkBusy(void) { return LinkBusy(WindowLink()); }

// Works on a copy, so the caller's settings keep their own device; a target that is not serial
// comes back unchanged.
LinkTarget WindowSerialTarget(const LinkTarget &target) {
  LinkTarget line = target;
  if (line.serial) line.device = Window().link.ports.DeviceGiven(line.comPort);
  return line;
}

// The device is looked up anew at each open, and ResetWindowState replaces the table it comes
// from.
int InitRS232(int port, int baudIndex) {
  return OpenSerialLink(WindowLink(), port, baudIndex, Window().link.ports.DeviceGiven(port));
}

int OpenSerialPort(int port, int baudIndex) {
  return OpenSerialPort(WindowLink(), port, baudIndex, Window().link.ports.DeviceGiven(port));
}

// Host and port are read from the window's settings at the call, so they must be set beforehand.
int InitTCP_IP(void) {
  const LinkTarget &target = WindowTarget();
  return OpenTcpLink(WindowLink(), target.host.c_str(), target.TcpPort());
}

void CloseLink(void) { CloseLink(WindowLink()); }

const char *TransferTimeoutText(void) {
  return LinkStatusText(TransferTimeoutStatus(WindowLink()));
}

// PushSTOP shows this when stop_flag is -1 and no refusal text was kept.
const char *TransferEndTimeoutText(void) {
  return LinkStatusText(TransferEndTimeoutStatus(WindowLink()));
}

// ResetWindowState hands observer and context on to the fresh session, so context must outlive a
// reset.
void SetExchangeObserver(ExchangeObserver observer, void *context) {
  SetExchangeObserver(WindowLink(), observer, context);
}

void SetStatusObserver(StatusObserver observer, void *context) {
  SetStatusObserver(WindowLink(), observer, context);
}

void ReportStatusText(const char *text) { ReportStatusText(WindowLink(), text); }

void SetStatusSink(StatusSink sink) { WindowLink().statusSink = sink; }

int GetHeaderFrame(void) { return GetHeaderFrame(WindowLink()); }

int CheckHeaderCRC(void) { return CheckHeaderCRC(WindowLink()); }

int GetDataFrame(unsigned short length) { return GetDataFrame(WindowLink(), length); }

int CheckComLine(void) { return CheckComLine(WindowLink()); }

int GetVERSIONInfo(void) { return GetVERSIONInfo(WindowLink()); }

IdentifyResult IdentifySensor(void) { return IdentifySensor(WindowLink()).result; }

int ReplyEchoesOrder(void) { return ReplyEchoesOrder(WindowLink()); }

void ShowStatus(void) { ShowStatus(WindowLink()); }

void ShowStatusText(const char *text) { ShowStatusText(WindowLink(), text); }

void ShowMainStatus(const char *text) { ShowMainStatus(WindowLink(), text); }
