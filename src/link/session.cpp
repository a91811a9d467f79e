// A session's life: its start, opening it by target, closing it.
#include "channel.h"
#include "link_internal.h"

LinkSession::LinkSession() : channel(ClosedSerialChannel(*this)) {}

LinkSession::~LinkSession() = default;  // the channel closes itself

LinkOpening OpenLink(LinkSession &session, const LinkTarget &target) {
  if (!target.serial) return OpenTcpConversation(session, target.host.c_str(), target.TcpPort());
  return OpenSerialLine(session, target.comPort, target.baudIndex, target.device);
}

std::string LinkOpening::Words() const {
  return failure.empty() ? LinkStatusWords(status, detail) : failure;
}

void CloseLink(LinkSession &session) { session.channel->Close(); }

int LinkOpen(const LinkSession &session) {
  return SerialLinkOpen(session) || TcpLinkOpen(session) ? 1 : 0;
}
