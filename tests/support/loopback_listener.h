// A listening socket on 127.0.0.1 at a port the kernel picks, for scripted peers.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The listening descriptor and *port, or -1 (and *port 0) when none could be made.
inline int ListenOnLoopback(int *port, int backlog = 8) {
  *port = 0;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    close(listener);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listener;
}
