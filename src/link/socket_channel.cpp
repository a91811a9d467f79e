// A TCP conversation on a plain non-blocking socket. It holds no run-time
// objects, so its session may pass from thread to thread (one at a time): the
// monitor drives the frame polls of many sensors from a few event threads and
// lends a session to a worker for everything else. Its own waits poll(2) the
// socket and the stop descriptor.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>

#include "channel.h"
#include "link_internal.h"
#include "process.h"
#include "socket_link.h"
#include "tcpsupp.h"
#include "utility.h"

namespace {

std::atomic<unsigned> lastConversation{0};

// As the run time's conversation words them, so a sensor's reason reads the same
// whichever channel the session has.
std::string ConnectWords(int error) {
  switch (error) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "timed out";
    case ENETUNREACH:
      return "network unreachable";
    default: {
      std::string words = std::strerror(error);
      std::transform(words.begin(), words.end(), words.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return words;
    }
  }
}

int ConnectCode(int error) {
  switch (error) {
    case ECONNREFUSED:
      return kTCP_FailedToConnect;
    case ETIMEDOUT:
      return kTCP_TimeOutErr;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return kTCP_UnableToEstablishConnection;
    case ENOMEM:
    case ENOBUFS:
      return kTCP_OutOfMemory;
    default:
      return kTCP_GeneralIOErr;
  }
}

int MillisUntil(double now, double deadline) {
  if (deadline <= now) return 0;
  return static_cast<int>(std::min(std::ceil((deadline - now) * 1000.0), 3600000.0));
}

class SocketChannel final : public LinkChannel {
 public:
  SocketChannel(LinkSession &session, const char *host, int port)
      : session_(session), host_(host), port_(port) {
    payloadBudget = 3.0;
    drainSeconds = 0.0;
    transferTimeout = LINK_TCP_TRANSFER_TIMEOUT;
    transferEndTimeout = LINK_TCP_TRANSFER_TIMEOUT;
  }
  ~SocketChannel() override { Close(); }

  // 0 when connected, else the run time's negative code; openFailure says why.
  int Connect() {
    Close();
    DiscardInput();
    peerClosed_ = false;
    const double deadline = ConnectDeadline();
    addrinfo *found = Addresses(AI_NUMERICSERV);
    if (found == nullptr) {
      openFailure = "host not found";
      return kTCP_UnableToEstablishConnection;
    }
    int error = ETIMEDOUT;
    // Each address in turn within the one budget.
    for (addrinfo *a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
      const int fd = BeginConnect(a, &error);
      if (fd < 0) continue;
      if (error == EINPROGRESS) error = AwaitConnect(fd, deadline);
      if (error == 0) {
        fd_ = fd;
        break;
      }
      close(fd);
      if (error == ETIMEDOUT || StopRequested() != 0) break;
    }
    freeaddrinfo(found);
    if (fd_ < 0) return Failed(error);
    const int fd = fd_;
    fd_ = -1;
    return Connected(fd);
  }

  // The first half of Connect for an event loop, to a numeric address alone (a
  // name may wait on a resolver, several addresses are tried in turn):
  // SOCKET_OPEN_PENDING with the socket connecting in fd_, or SOCKET_OPEN_DONE
  // with *result as Connect's.
  SocketOpenStep StartConnect(double *until, int *result) {
    Close();
    DiscardInput();
    peerClosed_ = false;
    addrinfo *found = Addresses(AI_NUMERICHOST | AI_NUMERICSERV);
    if (found == nullptr) return SOCKET_OPEN_BLOCKING;
    if (found->ai_next != nullptr) {
      freeaddrinfo(found);
      return SOCKET_OPEN_BLOCKING;
    }
    int error = 0;
    const int fd = BeginConnect(found, &error);
    freeaddrinfo(found);
    if (error == EINPROGRESS) {
      fd_ = fd;
      connecting_ = true;
      *until = ConnectDeadline();
      return SOCKET_OPEN_PENDING;
    }
    if (fd >= 0 && error != 0) close(fd);
    *result = error == 0 ? Connected(fd) : Failed(error);
    return SOCKET_OPEN_DONE;
  }

  // The second half: the socket became writable (or failed), or the time ran out.
  int FinishConnect(bool timedOut) {
    const int fd = fd_;
    fd_ = -1;
    connecting_ = false;
    int error = ETIMEDOUT;
    if (fd >= 0 && timedOut) {
      pollfd writable = {fd, POLLOUT, 0};
      timedOut = poll(&writable, 1, 0) <= 0;  // the answer may have come with the deadline
    }
    if (fd >= 0 && !timedOut) {
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
    if (fd >= 0 && error != 0) close(fd);
    return error == 0 ? Connected(fd) : Failed(error);
  }

  bool open() const { return fd_ >= 0 && !connecting_; }
  int descriptor() const { return fd_; }
  unsigned conversation() const { return conversation_; }

  void DiscardInput() override { count_ = position_ = 0; }

  int Write(const unsigned char *bytes, int count) override {
    if (!open()) return -1;
    int sent = 0;
    // A request is small: what the socket does not take at once shows as the
    // reply's time-out, as on the run time's conversation.
    while (sent < count) {
      const ssize_t n = send(fd_, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    return sent;
  }

  int BytesWaiting() override { return count_ - position_; }

  int Read(unsigned char *buffer, int count) override {
    count = std::clamp(count, 0, BytesWaiting());
    memcpy(buffer, received_ + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
  }

  void Close() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    connecting_ = false;
  }

  void DropLateReplies() override {
    if (open()) Connect();
  }
  bool PeerClosed() override { return peerClosed_; }
  int Reopen() override { return Connect(); }

  double Now() override { return Timer(); }

  void WaitUntil(double deadline) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {StopWakeDescriptor(), POLLIN, 0}};
    const int timeout = MillisUntil(Now(), deadline);
    // A closed socket is skipped by poll(2): the wait then runs to its deadline.
    const int n = poll(fds, 2, timeout);
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) Receive();
  }

  // Takes what the socket holds, without waiting.
  void Receive() {
    while (fd_ >= 0) {
      int room = LINK_BUFFER_SIZE - count_;
      unsigned char overflow[512];
      // What does not fit is read and dropped, so it cannot turn up in the next exchange.
      unsigned char *into = room > 0 ? received_ + count_ : overflow;
      if (room <= 0) room = sizeof overflow;
      const ssize_t n = recv(fd_, into, static_cast<size_t>(room), 0);
      if (n > 0) {
        if (into != overflow) count_ += static_cast<int>(n);
        if (n < room) return;  // all there was
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // Closed by the sensor, or reset: nothing more can come on it.
      SetLinkStatus(session_, LINK_SERVER_CLOSED);
      Close();
      peerClosed_ = true;
      return;
    }
  }

  const unsigned char *Waiting() const { return received_ + position_; }

 private:
  // A connect's whole budget, over all the host's addresses.
  double ConnectDeadline() { return Now() + 2.0 * session_.tcpTimeoutMs / 1000.0; }
  // The host's addresses (freeaddrinfo them), or null.
  addrinfo *Addresses(int flags) const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port_);
    if (getaddrinfo(host_.c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
    return found;
  }
  // A non-blocking socket with its connect begun, *error 0, EINPROGRESS or why
  // it failed (the caller closes it then); or -1 with *error.
  static int BeginConnect(const addrinfo *a, int *error) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = errno;
      return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *error = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    return fd;
  }

  int Connected(int fd) {
    fd_ = fd;
    conversation_ = ++lastConversation;
    openFailure.clear();
    return 0;
  }
  int Failed(int error) {
    openFailure = ConnectWords(error);
    return ConnectCode(error);
  }

  static int AwaitConnect(int fd, double deadline) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {StopWakeDescriptor(), POLLIN, 0}};
      const int timeout = MillisUntil(Timer(), deadline);
      if (timeout == 0) return ETIMEDOUT;
      const int n = poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0 || (fds[0].revents == 0 && fds[1].revents != 0)) return ETIMEDOUT;
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
      return error;
    }
  }

  LinkSession &session_;
  std::string host_;
  int port_;
  int fd_ = -1;
  bool connecting_ = false;  // fd_ is a connect under way (StartConnect)
  unsigned conversation_ = 0;
  bool peerClosed_ = false;
  unsigned char received_[LINK_BUFFER_SIZE];
  int count_ = 0;
  int position_ = 0;
};

// Asked a few times a frame: a final class is known by its type alone, with no
// walk of the hierarchy.
SocketChannel *SocketOf(const LinkSession &session) {
  LinkChannel *channel = session.channel.get();
  return channel != nullptr && typeid(*channel) == typeid(SocketChannel)
             ? static_cast<SocketChannel *>(channel)
             : nullptr;
}

}  // namespace

LinkOpening OpenSocketConversation(LinkSession &session, const char *host, int port) {
  CloseForTcpOpen(session);
  auto channel = std::make_unique<SocketChannel>(session, host, port);
  const int result = channel->Connect();
  return TakeTcpChannel(session, std::move(channel), result);
}

SocketOpenStep LinkStartSocketConversation(LinkSession &session, const char *host, int port,
                                           double *until, LinkOpening *opening) {
  auto channel = std::make_unique<SocketChannel>(session, host, port);
  int result = 0;
  const SocketOpenStep step = channel->StartConnect(until, &result);
  if (step == SOCKET_OPEN_BLOCKING) return step;
  CloseForTcpOpen(session);
  if (step == SOCKET_OPEN_DONE) {
    *opening = TakeTcpChannel(session, std::move(channel), result);
  } else {
    session.channel = std::move(channel);
  }
  return step;
}

LinkOpening LinkFinishSocketConversation(LinkSession &session, bool timedOut) {
  SocketChannel *socket = SocketOf(session);
  if (socket == nullptr) {  // no connect under way: nothing to finish
    LinkOpening opening;
    opening.status = LINK_TCP_CONNECT_FAILED;
    opening.detail = kTCP_GeneralIOErr;
    return opening;
  }
  const int result = socket->FinishConnect(timedOut);
  return TakeTcpChannel(session, std::move(session.channel), result);
}

int LinkSocket(const LinkSession &session) {
  const SocketChannel *socket = SocketOf(session);
  return socket != nullptr ? socket->descriptor() : -1;
}

unsigned LinkSocketConversation(const LinkSession &session) {
  const SocketChannel *socket = SocketOf(session);
  return socket != nullptr && socket->open() ? socket->conversation() : 0;
}

bool LinkSendRequest(LinkSession &session, int count) {
  SocketChannel *socket = SocketOf(session);
  // Anything but the plain case goes the blocking way, which reopens a closed
  // conversation or drops a late reply first.
  if (socket == nullptr || !socket->open() || socket->PeerClosed() || session.replyOwed ||
      session.busy)
    return false;
  BeginExchange(session, count);
  return true;
}

ReplyProgress LinkTakeArrived(LinkSession &session) {
  SocketChannel *socket = SocketOf(session);
  if (socket == nullptr) return ReplyProgress{REPLY_READY, 0};
  socket->Receive();
  const double now = socket->Now();
  if (socket->PeerClosed() || StopRequested() != 0) return ReplyProgress{REPLY_READY, 0};
  const int waiting = socket->BytesWaiting();
  if (waiting < LINK_HEADER_SIZE) {
    if (now > session.headerDeadline) return ReplyProgress{REPLY_READY, 0};
    return ReplyProgress{REPLY_WAITING, session.headerDeadline + 0.001};
  }
  const unsigned char *header = socket->Waiting();
  unsigned short length = 0;
  // A header the reception refuses ends it without a wait.
  if (!FrameHeaderSound(header, &length)) return ReplyProgress{REPLY_READY, 0};
  // A late reply to skip first: the reception may wait for the one behind it.
  if (StaleReply(session, header[1], static_cast<unsigned short>(header[2] | (header[3] << 8))))
    return ReplyProgress{REPLY_MAY_WAIT, 0};
  if (session.payloadDeadline == 0) session.payloadDeadline = now + socket->payloadBudget;
  if (length == 0 || waiting >= LINK_HEADER_SIZE + length || now > session.payloadDeadline)
    return ReplyProgress{REPLY_READY, 0};
  return ReplyProgress{REPLY_WAITING, session.payloadDeadline + 0.001};
}
