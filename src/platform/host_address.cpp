// Host names into addresses with getaddrinfo on the calling thread (Qt's
// QHostInfo::fromName would do the same; its asynchronous look-up runs on a
// thread pool that can outlive main).
#include "host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

std::string AddressText(const sockaddr *address, socklen_t length) {
  // Declared outside the branch because address may point at it until getnameinfo has run.
  sockaddr_in mapped{};
  if (address->sa_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      mapped.sin_family = AF_INET;
      // The IPv4 address is the last 4 of the 16 bytes, already in network order.
      std::memcpy(&mapped.sin_addr, v6->sin6_addr.s6_addr + 12, 4);
      address = reinterpret_cast<const sockaddr *>(&mapped);
      length = sizeof mapped;
    }
  }
  char text[NI_MAXHOST] = "";
  if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return text;
}

bool Resolve(const std::string &host, int flags, std::vector<std::string> *addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    const std::string text = AddressText(entry->ai_addr, entry->ai_addrlen);
    // A mapped address and its plain IPv4 form give the same text; the first keeps its place.
    if (!text.empty() && std::find(addresses->begin(), addresses->end(), text) == addresses->end())
      addresses->push_back(text);
  }
  freeaddrinfo(found);
  return !addresses->empty();
}

}  // namespace

bool HostAddresses(const std::string &host, std::vector<std::string> *addresses) {
  addresses->clear();
  // c_str() ends at a zero byte, so a longer name would be looked up cut short.
  if (host.empty() || host.find('\0') != std::string::npos) return false;
  return Resolve(host, AI_NUMERICHOST, addresses) || Resolve(host, 0, addresses);
}
