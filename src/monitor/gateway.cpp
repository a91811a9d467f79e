// The gateway's thread, its clients and the jobs their requests become.
#include "gateway.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "gateway_requests.h"
#include "line_queue.h"
#include "monitor_log.h"
#include "options.h"
#include "sensor_link.h"
#include "session.h"
#include "thread_name.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

double Seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

std::string Errno(int error) { return std::strerror(error); }

std::string Hex(unsigned char code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

// "ADDR:PORT" of a socket address, IPv6 in brackets; no name looked up.
std::string AddressText(const sockaddr *address, socklen_t length) {
  char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                        : std::string(host) + ":" + port;
}

// The sensor's error reply (order 0) with its refusal's argument, as the sensor
// sends it for an order it does not take: the client shows a refusal, never success.
Bytes RefusalReply() {
  Bytes frame(LINK_HEADER_SIZE);
  SealFrame(frame.data(), ORDER_ERROR_REPLY, 1, 0);
  return frame;
}

int WrittenMemory(unsigned char order) {
  return order == ORDER_WRITE_RAM ? MEMORY_RAM : order == ORDER_WRITE_EEPROM ? MEMORY_EEPROM : 0;
}

// Orders that only read: forwarded as they are, read-only or not.
bool ReadingOrder(unsigned char order) {
  switch (order) {
    case ORDER_READ_RAM:
    case ORDER_READ_EEPROM:
    case ORDER_ECHO:
    case ORDER_FIRMWARE:
    case ORDER_MEASUREMENT:
    case ORDER_TRIGGER_CURVE:
      return true;
    default:
      return false;
  }
}

const char *MemoryName(int memory) { return memory == MEMORY_EEPROM ? "EEPROM" : "RAM"; }

// What a job hands back to the gateway's thread, from the poller's.
struct Outcome {
  unsigned long long client;
  bool answered;  // the reply went to the client, but for what reply still holds
  Bytes reply;
  bool offline;  // refused without a try: the sensor is away or the monitor stops
  std::string reason;
};

// Shared by the gateway's thread and every job it submitted, which may outlive
// the gateway (a queue refuses what waits when the monitor stops).
class Mailbox {
 public:
  Mailbox() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Mailbox() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  // quiet: a reply the client has whole already. It wakes the gateway's thread
  // only when that thread waits on it (Sleep's expecting); otherwise the
  // client's next request wakes it, and it takes the outcome first.
  void Post(Outcome outcome, bool quiet = false) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_.push_back(std::move(outcome));
      wake = !quiet || expecting_;
    }
    if (wake) Wake();
  }
  // Before the gateway's thread sleeps: false when outcomes wait (take them
  // first). expecting: a client's input waits on its outcome, so a quiet post
  // must wake the thread too.
  bool Sleep(bool expecting) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outcomes_.empty()) return false;
    expecting_ = expecting;
    return true;
  }
  void Wake() {
    const uint64_t one = 1;
    if (write(fd_, &one, sizeof one) < 0) {
      // Full only after 2^64 - 1 wakes nobody took: the thread is awake anyway.
    }
  }
  void ClearWake() {
    uint64_t count = 0;
    if (read(fd_, &count, sizeof count) < 0) {
      // Nothing to clear: EAGAIN.
    }
  }
  std::vector<Outcome> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Outcome> taken;
    taken.swap(outcomes_);
    return taken;
  }

 private:
  int fd_;
  std::mutex mutex_;
  std::vector<Outcome> outcomes_;
  bool expecting_ = true;
};

// A client's socket as the poller's thread may write it: the reply goes out
// from there at once, sparing the client a hand-off to the gateway's thread and
// back. The gateway's thread closes it under the lock, so the poller never
// writes to a descriptor that has since gone to someone else.
class Door {
 public:
  explicit Door(int fd) : fd_(fd) {}
  ~Door() { Close(); }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Sends what the socket takes now without waiting and removes it from bytes;
  // what stays (the socket full, or an error the gateway's thread then meets
  // itself) is the gateway's thread's to send.
  void SendWhatGoes(Bytes *bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes->size()) {
      const ssize_t n =
          send(fd_, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    bytes->erase(bytes->begin(), bytes->begin() + static_cast<long>(sent));
  }

 private:
  std::mutex mutex_;
  int fd_;
};

// A request's work on the poller's thread, with the sensor's link. post hands
// the outcome to the client, once; after a write that is before the set is read
// back, so the client's next request waits for that read and not its reply.
void Serve(LineContext &context, const Bytes &request, const std::string &who,
           const std::string &sensor, MonitorLog &log, const std::function<void(Outcome)> &post) {
  const unsigned char order = request[1];
  const int memory = WrittenMemory(order);
  const bool refused = order == ORDER_CHANGE_BAUDRATE || (memory != 0 && context.ReadOnly()) ||
                       (memory == 0 && !ReadingOrder(order));
  Outcome outcome{0, false, {}, false, {}};
  if (refused) {
    if (order == ORDER_CHANGE_BAUDRATE)
      log.Say(sensor, "client " + who +
                          ": baud-rate change refused (the monitor keeps the line at its rate)");
    else if (memory != 0)
      log.Say(sensor,
              "client " + who + ": write to " + MemoryName(memory) + " refused (--read-only)");
    else
      log.Say(sensor, "client " + who + ": order " + Hex(order) +
                          " refused (no order of this sensor's protocol)");
    outcome.answered = true;
    outcome.reply = RefusalReply();
    post(std::move(outcome));
    return;
  }
  SensorLink &link = context.Link();
  std::string reason;
  ParameterSet before{};
  if (memory != 0 && !link.ReadParameters(memory, &before, &reason)) {
    // Unseen, a write would change the sensor behind the plant's back.
    log.Say(sensor, "client " + who + ": write to " + MemoryName(memory) +
                        " not sent: the set before it cannot be read: " + reason);
    outcome.reason = reason;
    post(std::move(outcome));
    return;
  }
  if (!link.Exchange(request.data(), static_cast<int>(request.size()), &outcome.reply, &reason)) {
    log.Say(sensor, "client " + who + ": order " + Hex(order) + " got no reply: " + reason);
    outcome.reply.clear();
    outcome.reason = reason;
    post(std::move(outcome));
    return;
  }
  outcome.answered = true;
  const bool accepted =
      outcome.reply.size() >= LINK_HEADER_SIZE && outcome.reply[1] != ORDER_ERROR_REPLY;
  post(std::move(outcome));
  if (memory == 0 || !accepted) return;
  ParameterSet after{};
  if (!link.ReadParameters(memory, &after, &reason)) {
    log.Say(sensor, "client " + who + " wrote " + MemoryName(memory) +
                        "; the set after it cannot be read: " + reason);
    return;
  }
  context.Changed(memory, before, after);
}

struct Client {
  unsigned long long id;
  int fd;
  std::shared_ptr<Door> door;  // fd, shared with the poller's thread
  int sensor;
  std::string who;
  RequestReader reader;
  Bytes out;
  size_t written = 0;
  bool inFlight = false;
  // The client shut its side (as nc does after its input): what it sent whole
  // is still answered, then the connection closes.
  bool sentAll = false;
  bool noiseSaid = false;
  bool refusalSaid = false;  // "not served" said until a reply comes again
};

}  // namespace

struct Gateway::Impl {
  explicit Impl(MonitorLog &l) : log(l), mailbox(std::make_shared<Mailbox>()) {}

  MonitorLog &log;
  std::shared_ptr<Mailbox> mailbox;
  std::vector<int> listeners;
  std::vector<std::string> names, addresses;
  std::vector<LineQueue *> queues;
  std::map<unsigned long long, Client> clients;
  unsigned long long nextId = 1;
  std::thread thread;
  std::atomic<bool> stopping{false};

  void CloseListeners() {
    for (int fd : listeners)
      if (fd >= 0) close(fd);
    listeners.clear();
  }

  const std::string &Name(int sensor) const { return names[sensor]; }

  void Run();
  void Accept(int sensor);
  void Read(Client &client);
  void Flush(Client &client);
  void ServeNext(Client &client);
  void Take(Outcome &outcome);
  void Drop(Client &client, const std::string &why);
  int ClientsOn(int sensor) const {
    int n = 0;
    for (const auto &entry : clients) n += entry.second.sensor == sensor ? 1 : 0;
    return n;
  }
};

Gateway::Gateway(MonitorLog &log) : impl_(std::make_unique<Impl>(log)) {}

Gateway::~Gateway() {
  Stop();
  impl_->CloseListeners();
}

bool Gateway::Bind(const std::string &address, int basePort, const std::vector<std::string> &names,
                   std::string *error) {
  Impl &g = *impl_;
  if (g.mailbox->fd() < 0) {
    *error = "cannot make the gateway's wake-up: " + Errno(errno);
    return false;
  }
  if (basePort < 0 || basePort + static_cast<long>(names.size()) - 1 > 65535) {
    *error = "no port for every sensor";
    return false;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const int port = basePort == 0 ? 0 : basePort + static_cast<int>(i);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0 || found == nullptr) {
      *error = "--gateway-bind " + address + " is no numeric address";
      g.CloseListeners();
      return false;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0 &&
                       listen(fd, kClientsPerPort) == 0;
    const int why = errno;
    const std::string wanted = AddressText(found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (!bound) {
      if (fd >= 0) close(fd);
      *error = "cannot listen on " + wanted + " for " + names[i] + ": " + Errno(why);
      g.CloseListeners();
      return false;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    g.listeners.push_back(fd);
    g.addresses.push_back(AddressText(reinterpret_cast<sockaddr *>(&local), length));
  }
  g.names = names;
  return true;
}

const std::string &Gateway::Address(int sensor) const { return impl_->addresses[sensor]; }

void Gateway::Start(const std::vector<LineQueue *> &queues) {
  Impl &g = *impl_;
  if (g.thread.joinable() || g.listeners.empty()) return;
  g.queues = queues;
  g.queues.resize(g.listeners.size(), nullptr);
  for (size_t i = 0; i < g.listeners.size(); ++i)
    g.log.Say(g.Name(static_cast<int>(i)), "gateway on " + g.addresses[i]);
  g.stopping = false;
  g.thread = std::thread([&g] {
    NameThisThread("kld7q-gateway");
    g.Run();
  });
}

void Gateway::Stop() {
  Impl &g = *impl_;
  if (!g.thread.joinable()) return;
  g.stopping = true;
  g.mailbox->Wake();
  g.thread.join();
  for (auto &entry : g.clients) {
    Client &client = entry.second;
    if (g.queues[client.sensor] != nullptr) g.queues[client.sensor]->Forget(client.id);
    client.door->Close();
  }
  g.clients.clear();
  g.CloseListeners();
}

void Gateway::Impl::Run() {
  std::vector<pollfd> fds;
  std::vector<unsigned long long> ids;  // the client behind fds[1 + listeners + k]
  while (!stopping) {
    fds.clear();
    ids.clear();
    fds.push_back({mailbox->fd(), POLLIN, 0});
    for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
    double deadline = -1;
    bool expecting = false;
    for (auto &entry : clients) {
      Client &client = entry.second;
      expecting |= client.inFlight && (client.sentAll || client.reader.Waiting() > 0);
      const short events =
          static_cast<short>((client.sentAll ? 0 : POLLIN) | (client.out.empty() ? 0 : POLLOUT));
      fds.push_back({client.fd, events, 0});
      ids.push_back(client.id);
      const double stale = client.inFlight ? -1 : client.reader.StaleDeadline();
      if (stale >= 0 && (deadline < 0 || stale < deadline)) deadline = stale;
    }
    int timeoutMs = -1;
    if (deadline >= 0)
      timeoutMs = static_cast<int>(std::max(0.0, (deadline - Seconds()) * 1000.0)) + 1;
    if (!mailbox->Sleep(expecting)) timeoutMs = 0;
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      log.Say("monitor", "gateway stopped: poll: " + Errno(errno));
      return;
    }
    if (stopping) return;
    if (ready > 0 && fds[0].revents != 0) mailbox->ClearWake();
    // Every wake: a quiet outcome may wait behind the client's next request.
    for (Outcome &outcome : mailbox->Take()) Take(outcome);
    for (size_t i = 0; ready > 0 && i < listeners.size(); ++i)
      if (fds[1 + i].revents & POLLIN) Accept(static_cast<int>(i));
    const size_t first = 1 + listeners.size();
    for (size_t k = 0; ready > 0 && k < ids.size(); ++k) {
      const short revents = fds[first + k].revents;
      if (revents == 0) continue;
      auto found = clients.find(ids[k]);
      if (found == clients.end()) continue;
      Client &client = found->second;
      if (revents & POLLOUT) Flush(client);
      if (!clients.count(ids[k])) continue;
      if (client.sentAll && (revents & (POLLHUP | POLLERR)))
        Drop(client, "closed");
      else if (revents & (POLLIN | POLLHUP | POLLERR))
        Read(client);
    }
    const double now = Seconds();
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      Client &client = it->second;
      if (!client.inFlight && client.reader.DropStale(now))
        log.Say(Name(client.sensor),
                "client " + client.who + ": half a request dropped after " +
                    std::to_string(static_cast<int>(RequestReader::kStaleSeconds)) +
                    " s without its rest");
    }
  }
}

void Gateway::Impl::Accept(int sensor) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listeners[sensor], reinterpret_cast<sockaddr *>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        log.Say(Name(sensor), "gateway cannot take a client: " + Errno(errno));
      return;
    }
    const std::string who = AddressText(reinterpret_cast<sockaddr *>(&peer), length);
    if (ClientsOn(sensor) >= kClientsPerPort) {
      log.Say(Name(sensor), "client " + who + " refused: " + std::to_string(kClientsPerPort) +
                                " clients are already on " + addresses[sensor]);
      close(fd);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Client client;
    client.id = nextId++;
    client.fd = fd;
    client.door = std::make_shared<Door>(fd);
    client.sensor = sensor;
    client.who = who;
    log.Say(Name(sensor), "client " + who + " connected to " + addresses[sensor]);
    clients.emplace(client.id, std::move(client));
  }
}

void Gateway::Impl::Drop(Client &client, const std::string &why) {
  log.Say(Name(client.sensor),
          "client " + client.who + " " + why +
              (client.inFlight ? " (its reply, when it comes, is thrown away)" : ""));
  if (queues[client.sensor] != nullptr) queues[client.sensor]->Forget(client.id);
  client.door->Close();
  clients.erase(client.id);
}

void Gateway::Impl::Read(Client &client) {
  unsigned char chunk[4096];
  // A bounded share per wake, so one busy client cannot hold the others up.
  for (int pass = 0; pass < 4; ++pass) {
    const ssize_t n = read(client.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (n == 0) {
      client.sentAll = true;
      break;
    }
    if (n < 0) {
      Drop(client, "lost: " + Errno(errno));
      return;
    }
    if (!client.reader.Feed(chunk, static_cast<size_t>(n), Seconds())) {
      Drop(client, "dropped: more than " + std::to_string(RequestReader::kWaitingLimit) +
                       " bytes waiting behind its request (flooding)");
      return;
    }
    // Short: the socket is drained (poll says so again if more came), and a
    // request goes to the line without a read that finds nothing.
    if (static_cast<size_t>(n) < sizeof chunk) break;
  }
  ServeNext(client);
}

void Gateway::Impl::ServeNext(Client &client) {
  if (client.inFlight || !client.out.empty()) return;
  Bytes request;
  const bool whole = client.reader.Next(&request);
  const size_t noise = client.reader.NoiseBytes();
  if (noise > 0 && !client.noiseSaid) {
    client.noiseSaid = true;  // once a client: a noisy line would fill the log
    log.Say(Name(client.sensor), "client " + client.who +
                                     ": bytes that are no request ignored, as the sensor ignores "
                                     "line noise");
  }
  if (noise > kNoiseLimit) {
    Drop(client, "dropped: " + std::to_string(noise) + " bytes without a request");
    return;
  }
  if (!whole) {
    if (client.sentAll) Drop(client, "closed");
    return;
  }
  LineQueue *queue = queues[client.sensor];
  if (queue == nullptr) return;
  const unsigned long long id = client.id;
  LineJob job;
  job.requester = id;
  job.who = client.who;
  job.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(kJobDeadlineSeconds));
  std::shared_ptr<Mailbox> box = mailbox;
  MonitorLog *logTo = &log;
  const std::string who = client.who, sensor = Name(client.sensor);
  std::shared_ptr<Door> door = client.door;
  job.run = [box, door, logTo, request = std::move(request), who, sensor,
             id](LineContext &context) {
    Serve(context, request, who, sensor, *logTo, [&box, &door, id](Outcome outcome) {
      outcome.client = id;
      // The client has nothing else waiting to go out while its request is in flight.
      if (outcome.answered) door->SendWhatGoes(&outcome.reply);
      const bool whole = outcome.answered && outcome.reply.empty();
      box->Post(std::move(outcome), whole);
    });
  };
  job.refuse = [box, id](const std::string &reason) {
    box->Post(Outcome{id, false, {}, true, reason});
  };
  if (!queue->Submit(std::move(job))) {
    log.Say(Name(client.sensor),
            "client " + client.who + ": request not served: the line's queue is full");
    return;
  }
  client.inFlight = true;
}

void Gateway::Impl::Take(Outcome &outcome) {
  auto found = clients.find(outcome.client);
  if (found == clients.end()) return;  // gone: its reply is thrown away
  Client &client = found->second;
  client.inFlight = false;
  if (outcome.answered) {
    client.refusalSaid = false;
    client.out = std::move(outcome.reply);  // what the poller's thread could not send
    client.written = 0;
    Flush(client);
    return;
  }
  if (outcome.offline && !client.refusalSaid) {
    client.refusalSaid = true;
    log.Say(Name(client.sensor),
            "client " + client.who + ": requests not served: " + outcome.reason);
  }
  ServeNext(client);
}

void Gateway::Impl::Flush(Client &client) {
  while (client.written < client.out.size()) {
    const ssize_t n = send(client.fd, client.out.data() + client.written,
                           client.out.size() - client.written, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      Drop(client, "lost: " + Errno(errno));
      return;
    }
    client.written += static_cast<size_t>(n);
  }
  client.out.clear();
  client.written = 0;
  ServeNext(client);
}
