// The TCP calls by handle: the TcpConversation objects these calls keep for the
// handles they gave out.
#include <map>
#include <memory>

#include "tcp_conversation.h"
#include "tcpsupp.h"
#include "utility.h"

namespace {

struct HandledConversation {
  TcpConversation conversation;
  unsigned handle = 0;
  tcpFuncPtr callback = nullptr;
  void *callbackData = nullptr;
};

// The window's own calls by handle, never a channel's conversation (a channel
// owns its TcpConversation). The user-interface thread's alone: no other thread
// reaches them, so no lock.
std::map<unsigned, std::unique_ptr<HandledConversation>> handled;
unsigned lastHandle = 0;

TcpConversation *Handled(unsigned handle) {
  if (!OnUserInterfaceThread()) return nullptr;
  auto it = handled.find(handle);
  return it == handled.end() ? nullptr : &it->second->conversation;
}

void HandledEvent(void *context, int eventType) {
  const auto *entry = static_cast<const HandledConversation *>(context);
  // Copied first: the callback may forget the handle, and its entry with it.
  const tcpFuncPtr callback = entry->callback;
  void *const data = entry->callbackData;
  const unsigned handle = entry->handle;
  if (callback) callback(handle, eventType, 0, data);
}

}  // namespace

int ConnectToTCPServer(unsigned *handle, unsigned port, const char *host, tcpFuncPtr callback,
                       void *callbackData, unsigned timeoutMs) {
  if (!OnUserInterfaceThread()) return kTCP_GeneralIOErr;
  if (handle == nullptr) return kTCP_InvalidParameter;
  auto entry = std::make_unique<HandledConversation>();
  entry->callback = callback;
  entry->callbackData = callbackData;
  const int result = entry->conversation.Connect(host, port, timeoutMs, HandledEvent, entry.get());
  if (result < 0) return result;
  do {
    ++lastHandle;
  } while (lastHandle == 0 || handled.count(lastHandle) > 0);
  entry->handle = lastHandle;
  handled[lastHandle] = std::move(entry);
  *handle = lastHandle;
  return 0;
}

int DisconnectFromTCPServer(unsigned handle) {
  if (Handled(handle) == nullptr) return kTCP_NoConnectionEstablished;
  handled.erase(handle);  // the conversation disconnects as it goes
  return 0;
}

int ClientTCPWrite(unsigned handle, const void *buffer, unsigned count, unsigned /*timeoutMs*/) {
  TcpConversation *conversation = Handled(handle);
  return conversation ? conversation->Write(buffer, count) : kTCP_NoConnectionEstablished;
}

int ClientTCPRead(unsigned handle, void *buffer, unsigned size, unsigned timeoutMs) {
  TcpConversation *conversation = Handled(handle);
  return conversation ? conversation->Read(buffer, size, timeoutMs) : kTCP_NoConnectionEstablished;
}
