/*
 * Plays one sensor to a TCP client and a pseudo-terminal from a single thread. Bytes read from a
 * channel go through its parser to the sensor; the answer, altered by an active fault, is cut into
 * timed entries in the channel's pending queue, moved to its output buffer when due and written as
 * far as the descriptor takes them. Start comes first, then either Run, which polls the
 * descriptors itself, or Attach with OnReady and Service, driven by a shared epoll thread. Both
 * channels share the sensor, the fault and the delay, so a baud change or fault set for one also
 * affects the other.
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace sim {

namespace {

constexpr size_t kReadChunk = 4096;
// A line nobody reads cannot hold more; older bytes are lost as on a real overrun.
constexpr size_t kMaxOutput = 64 * 1024;

// Tags of a follower's descriptors in a shared epoll set: the object's address
// with the descriptor's kind in its low bits.
constexpr uint64_t kTagListen = 1, kTagTcp = 2, kTagKinds = 3;

// One flag for the whole process, whatever the number of simulators; the handler does nothing but
// set it, and Run tests it before each wait.
volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int) { g_stopSignal = 1; }

// The default covers index 1 style rates of 19200 as well as indexes out of range, because
// BaudRate already answers 19200 for those.
speed_t SpeedOf(int baudIndex) {
  switch (BaudRate(baudIndex)) {
    case 9600:
      return B9600;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B19200;
  }
}

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Opens no descriptor: they stay -1 until Start, so destroying an unstarted simulator closes
// nothing.
Simulator::Simulator(const Options &options)
    : options_(options),
      sensor_(options.seed, options.baudIndex,
              options.firmware.empty() ? Sensor::DefaultFirmware() : options.firmware,
              options.firmwareLength),
      fault_(options.fault),
      delayMs_(options.delayMs),
      startedAt_(Now()) {
  tcp_.name = "tcp";
  pty_.name = "pty";
  pty_.isPty = true;
  sensor_.HoldStill(options.still);
}

Simulator::~Simulator() {
  for (int fd : {listenFd_, tcp_.fd, pty_.fd, ptySlaveFd_})
    if (fd >= 0) close(fd);
}

// On false, whatever was already opened stays in its member and is closed by the destructor. The
// signal mask set here is inherited by threads created afterwards.
bool Simulator::Start(bool announceReady) {
  // Writing to a client that has gone then fails with EPIPE, which Flush turns into a closed
  // connection, instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Run in the background of a shell, a read of the terminal fails instead of stopping us.
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  // Stop signals stay blocked except inside ppoll, so none is lost between checks.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

  // Only a pipe or socket on standard input ties our life to its other end. With a terminal, a
  // file or /dev/null, end of input just ends the control lines.
  struct stat control {};
  if (!follower_ && fstat(STDIN_FILENO, &control) == 0)
    quitOnControlEof_ = S_ISFIFO(control.st_mode) || S_ISSOCK(control.st_mode);

  if (options_.tcp && !OpenTcpServer()) return false;
  if (options_.pty && !OpenPty()) return false;
  if (options_.tcp) std::printf("TCP 127.0.0.1:%d\n", tcpPort_);
  if (options_.pty) std::printf("PTY %s\n", ptyPath_.c_str());
  if (announceReady) std::printf("READY\n");
  // Piped standard output is block buffered, so without the flush a parent waiting for the
  // addresses would not see them.
  std::fflush(stdout);
  return true;
}

bool Simulator::OpenTcpServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) {
    std::fprintf(stderr, "kld7q-sim: socket: %s\n", std::strerror(errno));
    return false;
  }
  const int on = 1;
  // Lets a restarted simulator bind its port again while old connections still linger in
  // TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options_.tcpPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listenFd_, 4) != 0) {
    std::fprintf(stderr, "kld7q-sim: cannot listen on 127.0.0.1:%d: %s\n", options_.tcpPort,
                 std::strerror(errno));
    return false;
  }
  // With port 0 the kernel picks a free port, so the number to print has to be read back from the
  // socket.
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length);
  tcpPort_ = ntohs(address.sin_port);
  return true;
}

bool Simulator::OpenPty() {
  int master = -1;
  if (openpty(&master, &ptySlaveFd_, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "kld7q-sim: openpty: %s\n", std::strerror(errno));
    return false;
  }
  pty_.fd = master;
  SetCloseOnExec(master);
  SetCloseOnExec(ptySlaveFd_);
  SetNonBlocking(master);

  // Raw 8N1 at the sensor's rate until the tool sets the line up its own way.
  termios line{};
  tcgetattr(ptySlaveFd_, &line);
  cfmakeraw(&line);
  // CLOCAL ignores modem control lines and CREAD enables receiving.
  line.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&line, SpeedOf(sensor_.baudIndex()));
  cfsetospeed(&line, SpeedOf(sensor_.baudIndex()));
  tcsetattr(ptySlaveFd_, TCSANOW, &line);

  char path[256] = {};
  if (ptsname_r(master, path, sizeof path) != 0) {
    std::fprintf(stderr, "kld7q-sim: ptsname: %s\n", std::strerror(errno));
    return false;
  }
  ptyPath_ = path;
  return true;
}

void Simulator::AcceptClient() {
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // One client at a time: the newest wins. The old descriptor is still open during the accept, so
  // the new one has a different number, which Run relies on to spot stale poll results.
  if (tcp_.fd >= 0) CloseClient("replaced by a new client");
  const int on = 1;
  // Without this, Nagle's algorithm could gather the paced single bytes into larger segments and
  // spoil the timing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  tcp_.fd = fd;
  // tcp_.fd must be set before this call, because Watch compares against it to record whether
  // output is being watched.
  if (epollFd_ >= 0) Watch(EPOLL_CTL_ADD, fd, kTagTcp, false);
  if (options_.verbose) std::fprintf(stderr, "kld7q-sim: tcp client connected\n");
}

// Clears the half-parsed request, queued replies and unsent bytes along with the descriptor, so
// the next client starts on an idle line. The sensor, the fault and the request counts carry over.
void Simulator::CloseClient(const char *why) {
  if (tcp_.fd < 0) return;
  if (options_.verbose) std::fprintf(stderr, "kld7q-sim: tcp client closed: %s\n", why);
  close(tcp_.fd);  // leaves the epoll set with it
  tcp_.fd = -1;
  watchingOut_ = false;
  tcp_.parser.Reset();
  tcp_.pending.clear();
  tcp_.out.clear();
  tcp_.lineFreeAt = 0;
}

// The slave side holds the settings the tool made, so its output speed is compared with the
// sensor's current rate. If the settings cannot be read, the speed counts as matching and the
// bytes are accepted.
bool Simulator::LineSpeedMatches() const {
  termios line{};
  if (tcgetattr(ptySlaveFd_, &line) != 0) return true;
  return cfgetospeed(&line) == SpeedOf(sensor_.baudIndex());
}

void Simulator::ReadChannel(Channel &channel) {
  uint8_t buffer[kReadChunk];
  const ssize_t n = read(channel.fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // End of stream or an error ends a TCP client, but the terminal stays open for the next time the
  // tool uses it.
  if (n <= 0) {
    if (!channel.isPty) CloseClient(n == 0 ? "end of stream" : std::strerror(errno));
    return;
  }
  if (channel.isPty && options_.checkBaud && !LineSpeedMatches()) {
    // At the wrong speed the sensor's UART sees only garbage.
    channel.parser.Reset();
    if (options_.verbose)
      std::fprintf(stderr, "kld7q-sim: pty: %zd bytes at the wrong baud rate ignored\n", n);
    return;
  }
  const double now = Now();
  // One read may bring part of a request or several: the parser keeps an incomplete rest for the
  // next read, and the loop answers those already complete in order.
  channel.parser.Feed(buffer, static_cast<size_t>(n), now);
  Request request;
  while (channel.fd >= 0 && channel.parser.Next(request)) HandleRequest(channel, request);
}

void Simulator::HandleRequest(Channel &channel, const Request &request) {
  // Counted before a fault is chosen, so requests whose reply is spoiled or withheld are included
  // in "count".
  ++requestCount_[request.code];
  // The sensor carries out the request even if a fault follows; the fault changes only what is
  // sent back.
  Reply reply = sensor_.Respond(request, Now() - startedAt_);
  FaultKind fault = FaultKind::kNone;
  if (fault_.Matches(request.code)) {
    fault = fault_.kind;
    fault_.Consume();
  }
  if (options_.verbose)
    std::fprintf(stderr,
                 "kld7q-sim: %s request 0x%02X arg %u payload %zu -> order 0x%02X arg %u "
                 "payload %zu, fault %s\n",
                 channel.name, request.code, request.argument, request.payload.size(), reply.order,
                 reply.argument, reply.payload.size(), FaultKindName(fault));
  const ReplyPlan plan = PlanReply(std::move(reply), fault, options_.lateMs / 1000.0);
  // The close is queued behind replies already scheduled, so those still go out first. A terminal
  // has no connection to drop, so there only plan.send decides.
  if (plan.dropConnection && !channel.isPty) {
    Pending drop;
    drop.due = std::max(Now(), channel.lineFreeAt) + delayMs_ / 1000.0;
    drop.drop = true;
    channel.pending.push_back(drop);
    return;
  }
  if (plan.send) Schedule(channel, plan);
}

void Simulator::Schedule(Channel &channel, const ReplyPlan &plan) {
  // A reply starts when the line is free, not when its request came: with the line busy until 5.0
  // s and a delay of 20 ms, it starts at 5.02 s.
  double due = std::max(Now(), channel.lineFreeAt) + delayMs_ / 1000.0 + plan.extraDelay;
  // Ten bits per byte: start bit, eight data bits, stop bit. At 19200 baud that is about 0.52 ms,
  // so 100 bytes take about 52 ms. The rate is fixed here, so a baud switch released later does
  // not retime entries already queued.
  const double secondsPerByte = 10.0 / BaudRate(sensor_.baudIndex());
  for (size_t i = 0; i < plan.pieces.size(); ++i) {
    if (i > 0) due += plan.pieceGap;
    const Bytes &piece = plan.pieces[i];
    // Paced, each byte leaves when its last bit would on a real line: the reader
    // sees the reply trickle in as from a UART, not in one write.
    const size_t step = options_.pace ? 1 : std::max<size_t>(piece.size(), 1);
    // The "at == 0" test gives an empty piece one entry too, so a baud switch on it is not lost.
    // Unpaced, a 9-byte piece becomes one entry; paced, it becomes nine. The step is at least 1,
    // or an empty piece would loop forever.
    for (size_t at = 0; at < piece.size() || at == 0; at += step) {
      const size_t end = std::min(at + step, piece.size());
      if (options_.pace) due += static_cast<double>(end - at) * secondsPerByte;
      Pending pending;
      pending.due = due;
      pending.bytes.assign(piece.begin() + static_cast<std::ptrdiff_t>(at),
                           piece.begin() + static_cast<std::ptrdiff_t>(end));
      // Only the final entry of the final piece carries the baud switch, so the whole reply is
      // paced at the old rate.
      const bool last = i + 1 == plan.pieces.size() && end == piece.size();
      pending.switchBaudTo = last ? plan.switchBaudTo : -1;
      channel.pending.push_back(std::move(pending));
    }
  }
  channel.lineFreeAt = due;
}

void Simulator::ReleaseDue(Channel &channel, double now) {
  while (channel.fd >= 0 && !channel.pending.empty() && channel.pending.front().due <= now) {
    Pending pending = std::move(channel.pending.front());
    channel.pending.pop_front();
    // CloseClient empties the queue, so anything scheduled behind the drop is discarded with the
    // connection.
    if (pending.drop) {
      CloseClient("dropped on purpose");
      return;
    }
    channel.out.insert(channel.out.end(), pending.bytes.begin(), pending.bytes.end());
    // The newest 64 KiB are kept: at 70000 bytes the first 4464 are erased.
    if (channel.out.size() > kMaxOutput)
      channel.out.erase(channel.out.begin(), channel.out.end() - kMaxOutput);
    if (pending.switchBaudTo >= 0) {
      sensor_.SetBaudIndex(pending.switchBaudTo);
      if (options_.verbose)
        std::fprintf(stderr, "kld7q-sim: baud index now %d\n", pending.switchBaudTo);
    }
  }
}

// Writes until the buffer is empty or the descriptor takes no more; the rest waits for the next
// turn, for which the poll or epoll set asks for writability. A failed write discards the
// terminal's bytes but closes a TCP client.
void Simulator::Flush(Channel &channel) {
  while (channel.fd >= 0 && !channel.out.empty()) {
    const ssize_t n = write(channel.fd, channel.out.data(), channel.out.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      if (channel.isPty) {
        channel.out.clear();
      } else {
        CloseClient(std::strerror(errno));
      }
      return;
    }
    channel.out.erase(channel.out.begin(), channel.out.begin() + n);
  }
}

void Simulator::Answer(const std::string &text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void Simulator::ReadControl() {
  char buffer[1024];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // Takes standard input out of the poll set; at end of file it would stay readable and keep the
    // loop spinning.
    controlOpen_ = false;
    if (quitOnControlEof_) quit_ = true;
    return;
  }
  controlBuffer_.append(buffer, static_cast<size_t>(n));
  size_t end;
  while ((end = controlBuffer_.find('\n')) != std::string::npos) {
    const std::string line = controlBuffer_.substr(0, end);
    controlBuffer_.erase(0, end + 1);
    HandleControlLine(line);
  }
  // Complete lines have been removed by now, so only an unfinished tail is measured here.
  if (controlBuffer_.size() > 4096) controlBuffer_.clear();  // no line is that long
}

// Gives exactly one "OK" or "ERR" answer to each line that holds a word and none to a blank line,
// so a driver can pair answers with commands. The word count is tested before ParseInt in each
// condition, which keeps the indexing within the vector.
void Simulator::HandleControlLine(const std::string &line) {
  std::istringstream words(line);
  std::vector<std::string> word;
  for (std::string w; words >> w;) word.push_back(w);
  if (word.empty()) return;

  long n = 0;
  const std::string &command = word[0];
  if (command == "quit") {
    Answer("OK");
    quit_ = true;
  } else if (command == "clear" && word.size() == 1) {
    fault_ = Fault{};
    Answer("OK");
  } else if (command == "delay" && word.size() == 2 && ParseInt(word[1], 0, 600000, n)) {
    // Applies to replies scheduled from now on; queued ones keep their times.
    delayMs_ = static_cast<int>(n);
    Answer("OK");
  } else if (command == "count" && word.size() <= 2) {
    uint64_t total = 0;
    if (word.size() == 1) {
      for (uint64_t c : requestCount_) total += c;
    } else if (ParseInt(word[1], 0, 255, n)) {
      total = requestCount_[n];
    } else {
      Answer("ERR bad code: " + word[1]);
      return;
    }
    Answer("OK " + std::to_string(total));
  } else if (command == "baud" && word.size() == 2 &&
             ParseInt(word[1], 0, kBaudIndexCount - 1, n)) {
    sensor_.SetBaudIndex(static_cast<int>(n));
    Answer("OK");
  } else if (command == "word" && (word.size() == 3 || word.size() == 4) &&
             (word[1] == "ram" || word[1] == "eeprom") &&
             ParseInt(word[2], 0, kParamWords - 1, n)) {
    // A reference into the sensor's own set, so the assignment below changes it directly. "word
    // ram 3" reads word 3 and "word ram 3 500" stores 500 there.
    uint16_t &stored = sensor_.Memory(word[1] == "eeprom")[n];
    long value = 0;
    if (word.size() == 3) {
      Answer("OK " + std::to_string(stored));
    } else if (ParseInt(word[3], 0, 0xFFFF, value)) {
      stored = static_cast<uint16_t>(value);
      Answer("OK");
    } else {
      Answer("ERR bad value: " + word[3]);
    }
  } else if (command == "fault" && word.size() >= 2 && word.size() <= 4) {
    // Built aside and installed only after all words have parsed, so a bad line leaves the current
    // fault in force. A kind followed by "3 8" sets remaining to 3 and code to 8; "all" leaves
    // remaining at its default.
    Fault fault;
    if (!ParseFaultKind(word[1], fault.kind)) {
      Answer("ERR unknown fault kind: " + word[1]);
      return;
    }
    if (word.size() >= 3 && word[2] != "all") {
      if (!ParseInt(word[2], 1, 1000000000, n)) {
        Answer("ERR bad count: " + word[2]);
        return;
      }
      fault.remaining = static_cast<int>(n);
    }
    if (word.size() == 4) {
      if (!ParseInt(word[3], 0, 255, n)) {
        Answer("ERR bad code: " + word[3]);
        return;
      }
      fault.code = static_cast<int>(n);
    }
    fault_ = fault;
    Answer("OK");
  } else {
    Answer("ERR unknown command: " + line);
  }
}

// Earliest moment at which something happens without input, or -1 for none. Only the front of each
// queue is looked at. With a reply due at 12.5 and a half request going stale at 12.3, the result
// is 12.3.
double Simulator::NextDeadline() const {
  double deadline = -1;
  auto consider = [&deadline](double at) {
    if (at >= 0 && (deadline < 0 || at < deadline)) deadline = at;
  };
  for (const Channel *channel : {&tcp_, &pty_}) {
    if (channel->fd < 0) continue;
    if (!channel->pending.empty()) consider(channel->pending.front().due);
    consider(channel->parser.StaleDeadline());
  }
  return deadline;
}

void Simulator::Watch(int op, int fd, uint64_t tag, bool out) {
  epoll_event event{};
  event.events = out ? EPOLLIN | EPOLLOUT : EPOLLIN;
  // The object's alignment leaves the two low address bits zero, which makes room for the kind;
  // FromTag masks them off again. The object must therefore not move or die while registered.
  event.data.u64 = reinterpret_cast<uintptr_t>(this) | tag;
  if (epoll_ctl(epollFd_, op, fd, &event) != 0)
    std::fprintf(stderr, "kld7q-sim: epoll_ctl: %s\n", std::strerror(errno));
  if (fd == tcp_.fd) watchingOut_ = out;
}

// The set is level-triggered, so asking for EPOLLOUT with nothing to send would wake the thread
// without end. epoll_ctl is called only when the wish changes.
void Simulator::WatchOutput() {
  const bool want = !tcp_.out.empty();
  if (tcp_.fd >= 0 && want != watchingOut_) Watch(EPOLL_CTL_MOD, tcp_.fd, kTagTcp, want);
}

// Needs the listening socket from Start. Clients join the set later, as AcceptClient takes them.
void Simulator::Attach(int epollFd) {
  epollFd_ = epollFd;
  Watch(EPOLL_CTL_ADD, listenFd_, kTagListen, false);
}

// Hang-ups and errors go through a read, whose result closes the client. Writability alone does
// nothing here, because Service does the writing and has to be called afterwards.
void Simulator::OnReady(uint64_t tag, uint32_t events) {
  if ((tag & kTagKinds) == kTagListen) {
    AcceptClient();
  } else if (tcp_.fd >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    ReadChannel(tcp_);
  }
}

double Simulator::Service() {
  // Serving comes first: the flush decides whether output must be watched, and releasing replies
  // changes the next deadline.
  ServeChannel(tcp_, Now());
  WatchOutput();
  return NextDeadline();
}

void Simulator::ServeChannel(Channel &channel, double now) {
  if (channel.fd < 0) return;
  if (channel.parser.DropStale(now) && options_.verbose)
    std::fprintf(stderr, "kld7q-sim: %s: stale half request dropped\n", channel.name);
  // Released before the flush, so bytes that have just fallen due leave in the same turn.
  ReleaseDue(channel, now);
  Flush(channel);
}

Simulator *Simulator::FromTag(uint64_t tag) {
  return reinterpret_cast<Simulator *>(static_cast<uintptr_t>(tag & ~kTagKinds));
}

int Simulator::Run() {
  sigset_t waitMask;
  // Starts from the thread's current mask, so other blocked signals stay blocked during the wait.
  sigprocmask(SIG_SETMASK, nullptr, &waitMask);
  // A follower leaves the stop signals to the first sensor, which wakes it.
  if (!follower_) {
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
  }

  while (!quit_ && !g_stopSignal) {
    pollfd fds[5];
    nfds_t count = 0;
    int controlAt = -1, listenAt = -1, tcpAt = -1, ptyAt = -1, stopAt = -1;
    if (stopFd_ >= 0) {
      stopAt = count;
      fds[count++] = {stopFd_, POLLIN, 0};
    }
    if (controlOpen_) {
      controlAt = count;
      fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (listenFd_ >= 0) {
      listenAt = count;
      fds[count++] = {listenFd_, POLLIN, 0};
    }
    if (tcp_.fd >= 0) {
      tcpAt = count;
      // POLLOUT is asked for only while bytes are left over; an idle line is nearly always
      // writable and would end the wait at once.
      fds[count++] = {tcp_.fd, static_cast<short>(POLLIN | (tcp_.out.empty() ? 0 : POLLOUT)), 0};
    }
    if (pty_.fd >= 0) {
      ptyAt = count;
      fds[count++] = {pty_.fd, static_cast<short>(POLLIN | (pty_.out.empty() ? 0 : POLLOUT)), 0};
    }

    timespec timeout{};
    timespec *wait = nullptr;
    const double deadline = NextDeadline();
    if (deadline >= 0) {
      // An overdue deadline gives a zero wait. Otherwise 1.25 s, for example, becomes 1 s and
      // 250000000 ns.
      const double seconds = std::max(0.0, deadline - Now());
      timeout.tv_sec = static_cast<time_t>(seconds);
      timeout.tv_nsec = static_cast<long>((seconds - timeout.tv_sec) * 1e9);
      wait = &timeout;
    }
    // Swaps the signal mask and starts waiting in one atomic step: a stop signal that arrived
    // after the loop test interrupts the wait at once with EINTR, and the test then sees the flag.
    const int ready = ppoll(fds, count, wait, &waitMask);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "kld7q-sim: poll: %s\n", std::strerror(errno));
      return 1;
    }

    if (ready > 0 && stopAt >= 0 && fds[stopAt].revents) break;
    // Control lines first, so a fault switched on before a request applies to it.
    if (ready > 0 && controlAt >= 0 && fds[controlAt].revents) ReadControl();
    if (ready > 0 && listenAt >= 0 && (fds[listenAt].revents & POLLIN)) AcceptClient();
    // If AcceptClient has just replaced the client, these events belong to the closed descriptor
    // and must not trigger a read on the new one.
    if (ready > 0 && tcpAt >= 0 && tcp_.fd == fds[tcpAt].fd && fds[tcpAt].revents) {
      if (fds[tcpAt].revents & (POLLIN | POLLHUP | POLLERR)) ReadChannel(tcp_);
    }
    if (ready > 0 && ptyAt >= 0 && (fds[ptyAt].revents & POLLIN)) ReadChannel(pty_);

    // Runs after timeouts and interruptions too, since replies fall due by time alone. The clock
    // is read after the requests are handled, so a reply without delay or pacing goes out in this
    // same pass.
    const double now = Now();
    for (Channel *channel : {&tcp_, &pty_}) ServeChannel(*channel, now);
  }
  if (options_.verbose) std::fprintf(stderr, "kld7q-sim: exiting\n");
  return 0;
}

}  // namespace sim
