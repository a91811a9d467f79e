// A session's life: its start, opening it by target, closing it.
#include "channel.h"
#include "link_internal.h"
#include "rs232.h"

LinkSession::LinkSession() : channel(ClosedSerialChannel(*this)) {}

LinkSession::~LinkSession() = default;  // the channel closes itself

int OpenLink(LinkSession &session, const LinkTarget &target) {
  if (!target.serial) return OpenTcpLink(session, target.host.c_str(), target.TcpPort());
  int port = target.comPort;
  // A device named by path gets a port number for this run, as in the window.
  if (port == 0) port = NamePortForSession(target.device.c_str());
  if (port == 0) {
    SetLinkStatus(session, LINK_SERIAL_OPEN_FAILED, RS232_INVALID_PORT_NUMBER);
    ShowStatus(session);
    return 0;
  }
  return OpenSerialLink(session, port, target.baudIndex);
}

void CloseLink(LinkSession &session) { session.channel->Close(); }

int LinkOpen(const LinkSession &session) {
  return SerialLinkOpen(session) || TcpLinkOpen(session) ? 1 : 0;
}
