// The sensor exchanges alone: every 1/HZ s per sensor the measurement request
// goes out and its reply is read, on non-blocking sockets under epoll, nothing
// parsed beyond the header that says how long the reply is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "floor.h"

namespace floorbench {
namespace {

// Both limits bound what a wrong file name can cost: the first caps the bytes ReadTargets holds in
// memory, the second caps the sockets and sessions that Exchange would go on to open.
constexpr size_t kTargetsFileLimit = 16 << 20;
constexpr size_t kTargetsLimit = 100000;

// CRC-8 of the sensor protocol (0x8C reflected, register from 0xAA).
unsigned char Crc8(const unsigned char *bytes, int length) {
  // The register starts from a nonzero value, so zero bytes, and zero length too, still give a
  // nonzero sum: Crc8(bytes, 0) is 0xAA. Running it over data followed by that data's own CRC
  // gives 0, because the last byte cancels the register. Take checks a received header that way.
  unsigned char crc = 0xAA;
  for (int i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
  }
  return crc;
}

// The monitor's measurement order: code 0x08, argument 0, no payload.
struct Request {
  // The payload's CRC goes in byte 6 and the header's in byte 7. Their order matters, as byte 7
  // covers byte 6. With no payload, byte 6 is the bare start value 0xAA. The request does not
  // change afterwards, so one object serves every send of a worker.
  unsigned char bytes[8] = {0x55, 0x08, 0, 0, 0, 0, 0, 0};
  Request() {
    bytes[6] = Crc8(bytes, 0);
    bytes[7] = Crc8(bytes, 7);
  }
};

// A sensor as the targets file gives it. Sessions point to these, so the vector holding them must
// stay unchanged while the workers run.
struct Target {
  std::string name;
  sockaddr_in address{};
};

// "name = 127.0.0.1:PORT" a line, as the monitor's targets file; '#' starts a
// comment. Numeric IPv4 only: nothing is looked up.
bool ReadTargets(const std::string &path, std::vector<Target> *targets, std::string *error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Asking for one byte more than the limit is what tells a file of exactly 16 MiB, which is
  // accepted, from a larger one; gcount then says how much really came.
  std::string text(kTargetsFileLimit + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kTargetsFileLimit) {
    *error = "'" + path + "' is larger than 16 MiB";
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines are counted too, so the number in an error message is the one an
  // editor shows.
  for (int number = 1; std::getline(lines, line); ++number) {
    line = line.substr(0, line.find('#'));
    const size_t eq = line.find('=');
    std::string name = eq == std::string::npos ? "" : line.substr(0, eq);
    std::string where = eq == std::string::npos ? line : line.substr(eq + 1);
    // A string of blanks alone ends up empty: the first search finds nothing and erase takes it
    // all, then the second search's npos + 1 wraps to 0. An empty `where` marks a line to pass
    // over.
    auto trim = [](std::string &s) {
      s.erase(0, s.find_first_not_of(" \t\r"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
    };
    trim(name);
    trim(where);
    if (where.empty()) continue;
    const size_t colon = where.rfind(':');
    Target target;
    // A line without a name is known by its address, so later messages about the connection have
    // something to show.
    target.name = name.empty() ? where : name;
    target.address.sin_family = AF_INET;
    char *end = nullptr;
    const long port =
        colon == std::string::npos ? 0 : std::strtol(where.c_str() + colon + 1, &end, 10);
    if (colon == std::string::npos || *end != '\0' || port < 1 || port > 65535 ||
        inet_pton(AF_INET, where.substr(0, colon).c_str(), &target.address.sin_addr) != 1) {
      std::string shown = where.substr(0, 100);
      // Bytes outside printable ASCII are replaced, so a binary file given by mistake cannot send
      // control sequences to the terminal through the message.
      for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
      *error =
          path + ":" + std::to_string(number) + ": not an IPv4 address and port: '" + shown + "'";
      return false;
    }
    target.address.sin_port = htons(static_cast<uint16_t>(port));
    if (targets->size() == kTargetsLimit) {
      *error = path + ": more than 100000 sensors";
      return false;
    }
    targets->push_back(target);
  }
  if (targets->empty()) {
    *error = path + ": no sensor in it";
    return false;
  }
  return true;
}

// Returns a connected, non-blocking socket that the caller owns, or -1 with *error set and nothing
// left open. The connect itself blocks; O_NONBLOCK is added only afterwards, so no half-open state
// has to be handled.
int Connect(const Target &target, std::string *error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // On Linux the send timeout also bounds a blocking connect, so a host that does not answer costs
  // about 5 s instead of the kernel's much longer retries.
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&target.address), sizeof target.address) !=
      0) {
    *error = "cannot connect to " + target.name + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  const int on = 1;
  // The 8-byte requests should leave at once. With Nagle's algorithm on, a small write could be
  // held until earlier data was acknowledged, and that would show up as round-trip time.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The state of one connection. `header` fills up over as many reads as it takes; `payloadLeft`
// counts down once it is complete. An `fd` of -1 means the connection was given up, and Run then
// passes the session over for the rest of the run.
struct Session {
  const Target *target = nullptr;
  int fd = -1;
  Clock::time_point due, sentAt;
  bool waiting = false;  // a request out, its reply not all in
  unsigned char header[8];
  int headerHave = 0;
  long payloadLeft = 0;
};

// The shared timetable: requests go out from `start`, figures count from `measureFrom`, and
// everything stops at `end`. The time between the first two is the warm-up.
struct Window {
  Clock::time_point start, measureFrom, end;
  Clock::duration period;
};

// One thread's share of the sensors and what it measured.
struct Worker {
  // Run goes round this vector by index and relies on the order, and epoll events carry the index,
  // so it must neither be reordered nor resized once Run has begun.
  std::vector<Session> sessions;  // in the order they are due
  long long replies = 0, skipped = 0, badHeaders = 0, closed = 0, reopened = 0;
  double cpuSeconds = 0, userSeconds = 0, systemSeconds = 0;
  std::vector<float> roundTripsUs;
  long long tripStride = 1;  // one round trip in this many kept: memory stays bounded on long runs
  std::string error, firstClose;  // why the first connection that closed did

  void Run(const Window &window, const Request &request);

 private:
  void Take(Session &s, const unsigned char *bytes, size_t length, bool measuring,
            Clock::time_point now);
  void Close(int epoll, Session &s, const std::string &why);
  bool Reopen(int epoll, Session &s, uint64_t index);
};

// Replaces a dropped connection in place. The old descriptor is let go only after the new one is
// connected, so on false the session is untouched and the caller can still Close it. A reply that
// was owed is forgotten along with any partial header; the next turn sends a fresh request.
bool Worker::Reopen(int epoll, Session &s, uint64_t index) {
  std::string ignored;
  const int fd = Connect(*s.target, &ignored);
  if (fd < 0) return false;
  epoll_ctl(epoll, EPOLL_CTL_DEL, s.fd, nullptr);
  close(s.fd);
  s.fd = fd;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = index;
  epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  s.waiting = false;
  s.headerHave = 0;
  s.payloadLeft = 0;
  ++reopened;
  return true;
}

// Gives a session up for good. Only the first reason is kept, as later ones are often the same
// trouble again. Setting fd to -1 is what makes Run skip it from here on.
void Worker::Close(int epoll, Session &s, const std::string &why) {
  if (firstClose.empty()) firstClose = why;
  epoll_ctl(epoll, EPOLL_CTL_DEL, s.fd, nullptr);
  close(s.fd);
  s.fd = -1;
  ++closed;
}

void Worker::Take(Session &s, const unsigned char *bytes, size_t length, bool measuring,
                  Clock::time_point now) {
  // TCP keeps no message borders, so one read may hold part of a header, several replies, or the
  // end of one and the start of another. The loop uses up all the bytes and leaves the rest of the
  // state in the session for the next read.
  while (length > 0) {
    if (s.headerHave < 8) {
      const size_t n = std::min<size_t>(8 - s.headerHave, length);
      std::memcpy(s.header + s.headerHave, bytes, n);
      s.headerHave += static_cast<int>(n);
      bytes += n;
      length -= n;
      if (s.headerHave < 8) return;
      // A bad header is counted, and its length is still followed. Exchange fails the run when
      // there was even one, so figures built on a lost position in the stream do not pass as a
      // result.
      if (s.header[0] != 0x55 || Crc8(s.header, 8) != 0) ++badHeaders;
      // The length is little-endian: bytes 0x2C 0x01 give 44 + 256 = 300. With length 0 the code
      // below takes no bytes and completes the reply at once.
      s.payloadLeft = s.header[4] | (s.header[5] << 8);
    }
    const size_t n = std::min<size_t>(s.payloadLeft, length);
    s.payloadLeft -= static_cast<long>(n);
    bytes += n;
    length -= n;
    if (s.payloadLeft == 0) {
      s.headerHave = 0;
      s.waiting = false;
      if (measuring) {
        ++replies;
        // `replies` counts every measured reply; the stride thins out only the stored times. With
        // a stride of 8, replies 8, 16, 24 and so on are kept.
        if (replies % tripStride == 0)
          roundTripsUs.push_back(std::chrono::duration<float, std::micro>(now - s.sentAt).count());
      }
    }
  }
}

// The thread's whole life: register the sockets, sleep until the start, then in each pass send
// what is due, wait in epoll and read what came. It needs at least one session, which Exchange
// ensures by starting no more threads than there are sensors. Results stay in the members, to be
// read after the join.
void Worker::Run(const Window &window, const Request &request) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) {
    error = std::string("epoll_create1: ") + std::strerror(errno);
    return;
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    // The index is stored rather than the descriptor, because Reopen changes the descriptor while
    // the index stays the same.
    event.data.u64 = i;
    epoll_ctl(epoll, EPOLL_CTL_ADD, sessions[i].fd, &event);
  }
  std::this_thread::sleep_until(window.start);
  const size_t count = sessions.size();
  size_t next = 0;  // every sensor has the same period: the one due first is next in turn
  bool measuring = false;
  double cpu0 = 0;
  rusage usage0{};
  std::vector<epoll_event> events(256);
  unsigned char scratch[65536];
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= window.end || stopSignal != 0) break;
    if (!measuring && now >= window.measureFrom) {
      // The CPU baselines are taken when the measured window opens, so connecting, registering and
      // warming up are left out of the figures.
      measuring = true;
      cpu0 = ThreadCpuSeconds();
      getrusage(RUSAGE_THREAD, &usage0);
    }
    while (sessions[next].due <= now) {
      Session &s = sessions[next];
      // The due time and the turn move on before any `continue`, so closed and waiting sensors
      // keep their place and the order by due time holds. A thread that is several periods late
      // goes round several times: a sensor's first turn sends, and further ones count as skipped.
      s.due += window.period;
      next = next + 1 == count ? 0 : next + 1;
      if (s.fd < 0) continue;
      if (s.waiting) {
        if (measuring) ++skipped;  // the last reply not in yet: as a poller, no second request
        continue;
      }
      const ssize_t sent = send(s.fd, request.bytes, sizeof request.bytes, MSG_NOSIGNAL);
      // Part of a request on the stream would leave the sensor out of step with what follows, so a
      // short send ends the connection just as an error does.
      if (sent != static_cast<ssize_t>(sizeof request.bytes)) {
        Close(epoll, s, sent < 0 ? std::string("send: ") + std::strerror(errno) : "a short send");
        continue;
      }
      s.waiting = true;
      // `now` is read once for the whole pass, so a round trip also includes the time this thread
      // spent on sends earlier in the same pass.
      s.sentAt = now;
    }
    Clock::time_point wake =
        std::min(sessions[next].due, measuring ? window.end : window.measureFrom);
    // Rounded up because epoll_wait counts whole milliseconds: rounded down, the last fraction
    // before a due time would be spent spinning with a timeout of 0. The cap of 1000 lets a thread
    // notice stopSignal even when the signal interrupted a different thread.
    const auto untilMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                                 static_cast<int>(std::clamp<long long>(untilMs, 0, 1000)));
    if (ready < 0 && errno != EINTR) {
      error = std::string("epoll_wait: ") + std::strerror(errno);
      break;
    }
    now = Clock::now();
    for (int e = 0; e < ready; ++e) {
      Session &s = sessions[events[e].data.u64];
      if (s.fd < 0) continue;
      // One read per event is enough, since epoll is level-triggered here and reports the socket
      // again while bytes remain.
      const ssize_t n = recv(s.fd, scratch, sizeof scratch, 0);
      if (n > 0) {
        Take(s, scratch, static_cast<size_t>(n), measuring, now);
      } else if ((n == 0 || errno == ECONNRESET) && Reopen(epoll, s, events[e].data.u64)) {
        // A simulator drops its client for a newer one: some other program on the
        // machine reached its port. Counted, and the sensor polled on.
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        Close(epoll, s,
              n == 0 ? "closed by the sensor" : std::string("recv: ") + std::strerror(errno));
      }
    }
  }
  // A run stopped during the warm-up has no baseline to subtract, so its CPU figures stay 0.
  if (measuring) {
    rusage usage1{};
    getrusage(RUSAGE_THREAD, &usage1);
    cpuSeconds = ThreadCpuSeconds() - cpu0;
    auto tv = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    userSeconds = tv(usage1.ru_utime) - tv(usage0.ru_utime);
    systemSeconds = tv(usage1.ru_stime) - tv(usage0.ru_stime);
  }
  for (Session &s : sessions)
    if (s.fd >= 0) close(s.fd);
  close(epoll);
}

// Room for a socket per sensor beyond the usual 1024.
void RaiseFileLimit(size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  // An unprivileged process can go up to the hard limit only. If that is still too low, a later
  // socket() call fails and Connect reports it.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, std::max<rlim_t>(needed, limit.rlim_cur));
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Picks one rank without a full sort, reordering `values` on the way; later calls still work on
// the reordered vector. For 200 values, p 99 reads index 198 and p 50 index 100. The clamp keeps p
// 100 inside the vector.
float Percentile(std::vector<float> &values, double p) {
  if (values.empty()) return NAN;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(values.size() * p / 100.0));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

}  // namespace

// Exit code 2 means a wrong command line, and 1 a run that failed, was interrupted or gave figures
// that do not count. All sockets are connected before the timetable is set, so slow connects do
// not eat into the warm-up. The last condition of the check below assigns the error text as it
// fails.
int Exchange(int argc, char **argv) {
  Arguments args;
  std::string error;
  double rate = 0, seconds = 0, threads = 0, warmUp = 0;
  if (!args.Parse(argc, argv, {"--targets", "--rate", "--seconds", "--threads", "--warm-up"},
                  {"--json"}, &error) ||
      !args.Number("--rate", 20, 0.1, 10000, &rate, &error) ||
      !args.Number("--seconds", 10, 0.1, 3600, &seconds, &error) ||
      !args.Number("--threads", 1, 1, 256, &threads, &error) ||
      !args.Number("--warm-up", 1, 0, 600, &warmUp, &error) ||
      (!args.Has("--targets") && !(error = "--targets FILE is needed").empty())) {
    std::fprintf(stderr, "kld7q-floor exchange: %s\n", error.c_str());
    return 2;
  }
  std::vector<Target> targets;
  if (!ReadTargets(args.Text("--targets", ""), &targets, &error)) {
    std::fprintf(stderr, "kld7q-floor exchange: %s\n", error.c_str());
    return 1;
  }
  InstallSignals();
  RaiseFileLimit(targets.size() + 64);
  // A thread without sensors would index an empty vector in Run, hence the cap by the number of
  // targets.
  const size_t threadCount = std::min(targets.size(), static_cast<size_t>(threads));
  std::vector<Worker> workers(threadCount);
  const Window window = [&] {
    Window w;
    w.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate));
    return w;
  }();
  std::vector<int> fds;
  for (const Target &target : targets) {
    const int fd = Connect(target, &error);
    if (fd < 0) {
      for (int open : fds) close(open);
      std::fprintf(stderr, "kld7q-floor exchange: %s\n", error.c_str());
      return 1;
    }
    fds.push_back(fd);
  }
  // Sensor i goes to thread i % N; the requests spread evenly over a period.
  Window w = window;
  // The start lies a little ahead so that the threads can be created and their sockets registered
  // before the first request is due.
  w.start = Clock::now() + std::chrono::milliseconds(50);
  w.measureFrom =
      w.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp));
  w.end = w.measureFrom +
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (size_t i = 0; i < fds.size(); ++i) {
    Session s;
    s.fd = fds[i];
    s.target = &targets[i];
    // At 20 Hz with 4 sensors the period is 50 ms and the first requests fall at 0, 12.5, 25 and
    // 37.5 ms. Sessions are added in rising order of due time, as Run needs.
    s.due = w.start + w.period * static_cast<long>(i) / static_cast<long>(fds.size());
    workers[i % threadCount].sessions.push_back(s);
  }
  // At most about a million round trips kept in all.
  const double expected = rate * seconds * static_cast<double>(targets.size());
  for (Worker &worker : workers)
    worker.tripStride = std::max(1LL, static_cast<long long>(expected / 1e6) + 1);
  std::vector<std::thread> running;
  for (Worker &worker : workers) running.emplace_back([&worker, &w] { worker.Run(w, Request()); });
  for (std::thread &t : running) t.join();
  const double measured =
      stopSignal != 0 ? Seconds(std::min(Clock::now(), w.end) - w.measureFrom) : seconds;

  long long replies = 0, skipped = 0, bad = 0, closed = 0, reopened = 0;
  std::string firstClose;
  double cpu = 0, user = 0, system = 0, busiest = 0;
  std::vector<float> trips;
  // One failed thread voids the run, because the sums would silently lack its share of the
  // sensors.
  for (Worker &worker : workers) {
    if (!worker.error.empty()) {
      std::fprintf(stderr, "kld7q-floor exchange: %s\n", worker.error.c_str());
      return 1;
    }
    replies += worker.replies;
    skipped += worker.skipped;
    bad += worker.badHeaders;
    closed += worker.closed;
    reopened += worker.reopened;
    if (firstClose.empty()) firstClose = worker.firstClose;
    cpu += worker.cpuSeconds;
    user += worker.userSeconds;
    system += worker.systemSeconds;
    // The sum can look modest while one thread is close to filling its core, so the highest share
    // is reported separately.
    busiest = std::max(busiest, worker.cpuSeconds);
    trips.insert(trips.end(), worker.roundTripsUs.begin(), worker.roundTripsUs.end());
  }
  const double perSecond = measured > 0 ? replies / measured : 0;
  const double usEach = replies > 0 ? 1e6 * cpu / replies : NAN;
  const float p50 = Percentile(trips, 50), p99 = Percentile(trips, 99);
  char text[2048];
  if (args.Has("--json")) {
    std::snprintf(text, sizeof text,
                  "{\"sensors\":%zu,\"rate\":%g,\"threads\":%zu,\"seconds\":%.3f,"
                  "\"exchanges\":%lld,\"exchanges_per_s\":%.1f,\"asked_per_s\":%.1f,"
                  "\"skipped\":%lld,\"bad_headers\":%lld,\"closed\":%lld,\"reopened\":%lld,"
                  "\"cpu_percent\":%.2f,\"user_percent\":%.2f,\"system_percent\":%.2f,"
                  "\"busiest_thread_percent\":%.2f,\"us_per_exchange\":%.2f,"
                  "\"round_trip_p50_us\":%.1f,\"round_trip_p99_us\":%.1f,\"interrupted\":%s}\n",
                  targets.size(), rate, threadCount, measured, replies, perSecond,
                  targets.size() * rate, skipped, bad, closed, reopened, 100 * cpu / measured,
                  100 * user / measured, 100 * system / measured, 100 * busiest / measured, usEach,
                  p50, p99, stopSignal != 0 ? "true" : "false");
  } else {
    std::snprintf(text, sizeof text,
                  "exchange: %zu sensors x %g Hz on %zu thread(s), %.1f s measured%s\n"
                  "  %.0f exchanges/s (%.0f asked); %lld requests skipped (reply not in by the "
                  "next turn), %lld bad headers, %lld connections closed, %lld reopened (the "
                  "simulator took another client)\n"
                  "  CPU %.1f %% of a core (user %.1f %%, system %.1f %%; busiest thread %.1f %%)\n"
                  "  %.2f us of CPU per exchange; round trip p50 %.0f us, p99 %.0f us\n",
                  targets.size(), rate, threadCount, measured,
                  stopSignal != 0 ? " (interrupted)" : "", perSecond, targets.size() * rate,
                  skipped, bad, closed, reopened, 100 * cpu / measured, 100 * user / measured,
                  100 * system / measured, 100 * busiest / measured, usEach, p50, p99);
  }
  // The report is printed before the checks below, so the figures can be read even when the exit
  // code says they do not count.
  if (!Finish(text)) return 1;
  if (replies == 0) {
    std::fprintf(stderr, "kld7q-floor exchange: no reply came in the measured window\n");
    return 1;
  }
  // Figures over fewer sensors than asked, or over replies not understood, are no floor.
  if (closed > 0 || bad > 0) {
    std::fprintf(
        stderr, "kld7q-floor exchange: %lld connections closed (the first: %s), %lld bad headers\n",
        closed, firstClose.empty() ? "none" : firstClose.c_str(), bad);
    return 1;
  }
  return stopSignal != 0 ? 1 : 0;
}

}  // namespace floorbench
