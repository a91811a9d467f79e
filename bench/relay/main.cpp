// The least any relay between a client and a sensor costs on loopback: bytes
// forwarded both ways as they come, nothing parsed, nothing queued, one thread.
// The gateway's benchmark measures it beside the gateway, so the gateway's
// figures can be read against what no design could beat.
//   kld7q-relay PORT TARGET_PORT
// listens on 127.0.0.1:PORT (0: a free one) and prints "PORT n" once it does;
// each client gets its own connection to 127.0.0.1:TARGET_PORT. Ends on SIGINT
// or SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

volatile std::sig_atomic_t stopSignal = 0;
void OnStop(int signal) { stopSignal = signal; }

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One direction of a pair: what was read and not yet written (a short write
// only; a relay that never blocks reads nothing more from that side meanwhile).
struct Pending {
  unsigned char bytes[4096];
  size_t length = 0, written = 0;
  bool Empty() const { return written == length; }
};

struct Pair {
  int client, sensor;
  Pending toSensor, toClient;
};

// Writes what is pending; false when the peer is gone.
bool Drain(int to, Pending &p) {
  while (!p.Empty()) {
    const ssize_t n = send(to, p.bytes + p.written, p.length - p.written, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    p.written += static_cast<size_t>(n);
  }
  p.length = p.written = 0;
  return true;
}

// Reads what came and forwards it; false when either side is gone.
bool Forward(int from, int to, Pending &p) {
  const ssize_t n = recv(from, p.bytes, sizeof p.bytes, 0);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) return false;
  p.length = static_cast<size_t>(n);
  p.written = 0;
  return Drain(to, p);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kld7q-relay PORT TARGET_PORT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]), target = std::atoi(argv[2]);
  if (port < 0 || port > 65535 || target <= 0 || target > 65535) {
    std::fprintf(stderr, "kld7q-relay: ports are 0 to 65535 (the target's from 1)\n");
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = Loopback(port);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      listen(listener, 8) != 0) {
    std::fprintf(stderr, "kld7q-relay: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof local;
  getsockname(listener, reinterpret_cast<sockaddr *>(&local), &length);
  std::printf("PORT %d\n", ntohs(local.sin_port));
  std::fflush(stdout);

  std::vector<Pair> pairs;
  std::vector<pollfd> fds;
  while (stopSignal == 0) {
    fds.clear();
    fds.push_back({listener, POLLIN, 0});
    for (const Pair &p : pairs) {
      // A side is read only while what it sent before has gone on.
      fds.push_back({p.client,
                     static_cast<short>((p.toSensor.Empty() ? POLLIN : 0) |
                                        (p.toClient.Empty() ? 0 : POLLOUT)),
                     0});
      fds.push_back({p.sensor,
                     static_cast<short>((p.toClient.Empty() ? POLLIN : 0) |
                                        (p.toSensor.Empty() ? 0 : POLLOUT)),
                     0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "kld7q-relay: poll: %s\n", std::strerror(errno));
      return 1;
    }
    std::vector<bool> gone(pairs.size(), false);
    for (size_t i = 0; i < pairs.size(); ++i) {
      Pair &p = pairs[i];
      const short c = fds[1 + 2 * i].revents, s = fds[2 + 2 * i].revents;
      bool alive = true;
      if (c & POLLOUT) alive = Drain(p.client, p.toClient);
      if (alive && (s & POLLOUT)) alive = Drain(p.sensor, p.toSensor);
      if (alive && (c & (POLLIN | POLLHUP | POLLERR)))
        alive = Forward(p.client, p.sensor, p.toSensor);
      if (alive && (s & (POLLIN | POLLHUP | POLLERR)))
        alive = Forward(p.sensor, p.client, p.toClient);
      gone[i] = !alive;
    }
    for (size_t i = pairs.size(); i-- > 0;)
      if (gone[i]) {
        close(pairs[i].client);
        close(pairs[i].sensor);
        pairs.erase(pairs.begin() + static_cast<long>(i));
      }
    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) continue;
      // Blocking connect on loopback: immediate, and the only one waiting is this client.
      const int sensor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = Loopback(target);
      if (sensor < 0 || connect(sensor, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "kld7q-relay: cannot reach 127.0.0.1:%d: %s\n", target,
                     std::strerror(errno));
        if (sensor >= 0) close(sensor);
        close(client);
        continue;
      }
      NoDelay(client);
      NoDelay(sensor);
      // Non-blocking from here: a relay that waits on one peer would hold the others.
      if (fcntl(sensor, F_SETFL, fcntl(sensor, F_GETFL) | O_NONBLOCK) != 0) {
        close(sensor);
        close(client);
        continue;
      }
      pairs.push_back(Pair{client, sensor, {}, {}});
    }
  }
  for (const Pair &p : pairs) {
    close(p.client);
    close(p.sensor);
  }
  close(listener);
  return 0;
}
