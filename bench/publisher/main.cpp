// The floor of the monitor's scale benchmark: frames shaped as the monitor's,
// published as fast as asked by a bare MQTT 3.1.1 client on a plain socket (one
// thread, nothing read from a sensor), so the broker's CPU at that rate can be read
// beside the monitor's run: what the broker costs whatever publishes.
//   kld7q-bench-publisher PORT --sensors N --rate HZ --seconds S [--qos 0|1]
//                         [--prefix PREFIX] [--window W]
// publishes PREFIX/sNNNN/frame for N sensors at HZ each ("time" UTC with
// milliseconds, "seq" from 1) to 127.0.0.1:PORT for S seconds, at most W messages
// unacknowledged at QoS 1 (default 1000), then prints one JSON line: sent, acked,
// late (frames that could not go within 100 ms of their time) and exits; 1 when the
// broker could not be reached or refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool WholeNumber(const char *text, long low, long high, long *value) {
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

void AppendLength(std::string *out, size_t n) {
  do {
    char byte = static_cast<char>(n % 128);
    n /= 128;
    out->push_back(static_cast<char>(byte | (n ? 0x80 : 0)));
  } while (n);
}

void AppendText(std::string *out, const std::string &text) {
  out->push_back(static_cast<char>(text.size() >> 8));
  out->push_back(static_cast<char>(text.size() & 0xff));
  out->append(text);
}

// "2026-12-31T20:39:18.123+00:00" of now.
std::string TimeNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  tm utc{};
  gmtime_r(&t.tv_sec, &utc);
  char text[48];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03ld+00:00", t.tv_nsec / 1000000);
  return text;
}

int Usage(const char *why) {
  std::fprintf(stderr,
               "kld7q-bench-publisher: %s\nusage: kld7q-bench-publisher PORT --sensors N --rate HZ "
               "--seconds S [--qos 0|1] [--prefix PREFIX] [--window W]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  long port = 0, sensors = 0, rate = 0, seconds = 0, qos = 1, window = 1000;
  std::string prefix = "scale";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (arg == "--sensors" && ok) {
      ok = WholeNumber(value, 1, 100000, &sensors);
    } else if (arg == "--rate" && ok) {
      ok = WholeNumber(value, 1, 10000, &rate);
    } else if (arg == "--seconds" && ok) {
      ok = WholeNumber(value, 1, 86400, &seconds);
    } else if (arg == "--qos" && ok) {
      ok = WholeNumber(value, 0, 1, &qos);
    } else if (arg == "--window" && ok) {
      ok = WholeNumber(value, 1, 65535, &window);
    } else if (arg == "--prefix" && ok) {
      prefix = value;
    } else if (port == 0 && WholeNumber(argv[i], 1, 65535, &port)) {
      continue;
    } else {
      ok = false;
    }
    if (!ok) return Usage(("not understood: " + arg).c_str());
    ++i;
  }
  if (port == 0 || sensors == 0 || rate == 0 || seconds == 0)
    return Usage("PORT, --sensors, --rate and --seconds are needed");

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "kld7q-bench-publisher: cannot reach 127.0.0.1:%ld: %s\n", port,
                 std::strerror(errno));
    return 1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::string out;
  {
    std::string body("\x00\x04MQTT\x04\x02\x00\x3c", 10);  // clean session, 60 s keep-alive
    AppendText(&body, "kld7q-bench-publisher");
    out.push_back('\x10');
    AppendLength(&out, body.size());
    out += body;
  }
  std::vector<std::string> topics;
  for (long s = 0; s < sensors; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "/s%04ld/frame", s);
    topics.push_back(prefix + name);
  }
  std::vector<long long> seq(static_cast<size_t>(sensors), 0);

  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  const double perSecond = static_cast<double>(sensors * rate);
  long long sent = 0, acked = 0, late = 0, inFlight = 0;
  unsigned nextId = 1;
  bool connected = false;
  std::vector<char> in(1 << 20);
  size_t have = 0;
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) break;
    // Every frame due by now, in turn across the sensors, as long as the window lets.
    const auto due =
        static_cast<long long>(std::chrono::duration<double>(now - start).count() * perSecond);
    const std::string time = TimeNow();
    while (connected && sent < due && (qos == 0 || inFlight < window)) {
      const size_t s = static_cast<size_t>(sent % sensors);
      const double behind = static_cast<double>(due - sent) / perSecond;
      if (behind > 0.1) ++late;
      char payload[256];
      const int n = std::snprintf(
          payload, sizeof payload,
          "{\"time\":\"%s\",\"seq\":%lld,\"measValue\":[101,202,303,404,505,606,707,808,909],"
          "\"inputState\":5,\"triggerState\":2}",
          time.c_str(), ++seq[s]);
      std::string body;
      AppendText(&body, topics[s]);
      if (qos == 1) {
        body.push_back(static_cast<char>(nextId >> 8));
        body.push_back(static_cast<char>(nextId & 0xff));
        nextId = nextId == 65535 ? 1 : nextId + 1;
        ++inFlight;
      }
      body.append(payload, static_cast<size_t>(n));
      out.push_back(qos == 1 ? '\x32' : '\x30');
      AppendLength(&out, body.size());
      out += body;
      ++sent;
    }
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "kld7q-bench-publisher: send: %s\n", std::strerror(errno));
        return 1;
      }
      at += static_cast<size_t>(n);
    }
    out.clear();
    // Acknowledgements until the next frame is due (a millisecond at most).
    pollfd p{fd, POLLIN, 0};
    const bool full = qos == 1 && inFlight >= window;
    if (poll(&p, 1, !connected || full || sent >= due ? 1 : 0) > 0) {
      const ssize_t n = read(fd, in.data() + have, in.size() - have);
      if (n <= 0) {
        std::fprintf(stderr, "kld7q-bench-publisher: the broker closed the connection\n");
        return 1;
      }
      have += static_cast<size_t>(n);
      size_t at = 0;
      while (have - at >= 2 &&
             have - at >= 2 + static_cast<size_t>(static_cast<unsigned char>(in[at + 1]))) {
        const auto type = static_cast<unsigned char>(in[at]) >> 4;
        if ((static_cast<unsigned char>(in[at + 1]) & 0x80) != 0) {
          std::fprintf(stderr, "kld7q-bench-publisher: an unexpected packet from the broker\n");
          return 1;
        }
        if (type == 2) {
          if (in[at + 3] != 0) {
            std::fprintf(stderr, "kld7q-bench-publisher: refused (CONNACK %d)\n", in[at + 3]);
            return 1;
          }
          connected = true;
        } else if (type == 4) {
          ++acked;
          --inFlight;
        }
        at += 2 + static_cast<unsigned char>(in[at + 1]);  // CONNACK, PUBACK, PINGRESP: short
      }
      std::memmove(in.data(), in.data() + at, have - at);
      have -= at;
    }
  }
  std::string bye("\xe0\x00", 2);  // DISCONNECT
  (void)!send(fd, bye.data(), bye.size(), MSG_NOSIGNAL);
  close(fd);
  std::printf("{\"sent\":%lld,\"acked\":%lld,\"late\":%lld,\"asked\":%.0f}\n", sent, acked, late,
              perSecond * static_cast<double>(seconds));
  return connected ? 0 : 1;
}
