// The monitor benchmarks' subscriber: keeps up with tens of thousands of frames a
// second on one thread, where a Python reader (or a client library reading each
// packet in several calls) saturates first and so measures itself. Counts what the
// monitor published, per sensor, within a window the driving script opens and closes.
//   kld7q-bench-subscriber PORT --topic FILTER... [--qos 0|1] [--client-id ID]
//                          [--persistent] [--stale-ms MS] [--gather-us US]
// connects to 127.0.0.1:PORT (MQTT 3.1.1, tried again every 0.2 s while the broker
// is away, sooner than the monitor comes back) and prints "READY" once its filters
// are subscribed. Topics end in the message's kind: PREFIX/<sensor>/frame ("seq" and
// "time" read), .../state (online or offline, the reason) and .../parameters; on
// PREFIX/monitor/<client id> the monitor's own "state" and "dropped" count are kept. Commands on
// standard input, one a line, each answered by one JSON line on standard output:
//   open     zeroes the window's counts (the seq followed per sensor stays)
//   close    ends the window and reports it
//   report   the report so far ("lost_ever": the gaps since the start, window or not)
//   detail   every sensor's frames, lost, duplicates and out of order
//   quit     (or the end of standard input) disconnects and ends
// A frame whose seq skips ahead opens a gap (lost until the missing seq arrives,
// then out of order); a seq seen before is a duplicate. Latency is the arrival minus
// the frame's "time", which has whole milliseconds, so it reads up to 1 ms high (and
// up to --gather-us more: a short read then waits that long for more to come, so
// that tens of thousands of frames a second cost hundreds of wakes, not as many).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

double UnixNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool Digits(std::string_view text, size_t at, size_t count, int *value) {
  if (at + count > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// "2026-12-31T20:39:18.123+01:00" (or ...Z, or without milliseconds) as Unix seconds.
bool ParseIsoTime(std::string_view text, double *unix) {
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
      (text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
      !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      fraction += (text[at] - '0') * scale;
  }
  int offset = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    if (!Digits(text, at + 1, 2, &oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !Digits(text, at + 4, 2, &om))
      return false;
    offset = (text[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else if (at >= text.size() || text[at] != 'Z') {
    return false;
  }
  const long long days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  *unix =
      static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offset) + fraction;
  return true;
}

// The text of a JSON string field ("key":"value"), without unescaping: the
// fields read here are plain.
bool StringField(std::string_view json, std::string_view key, std::string_view *value) {
  const std::string needle = "\"" + std::string(key) + "\":\"";
  const size_t start = json.find(needle);
  if (start == std::string_view::npos) return false;
  const size_t from = start + needle.size();
  const size_t end = json.find('"', from);
  if (end == std::string_view::npos) return false;
  *value = json.substr(from, end - from);
  return true;
}

bool NumberField(std::string_view json, std::string_view key, long long *value) {
  const std::string needle = "\"" + std::string(key) + "\":";
  const size_t start = json.find(needle);
  if (start == std::string_view::npos) return false;
  size_t at = start + needle.size();
  bool negative = at < json.size() && json[at] == '-';
  if (negative) ++at;
  if (at >= json.size() || json[at] < '0' || json[at] > '9') return false;
  long long v = 0;
  for (; at < json.size() && json[at] >= '0' && json[at] <= '9'; ++at)
    v = v * 10 + (json[at] - '0');
  *value = negative ? -v : v;
  return true;
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Latencies in 10 us steps up to 10 s, then 10 ms steps up to 1000 s: a fixed
// few megabytes however long the window.
class LatencyHistogram {
 public:
  LatencyHistogram() : fine_(kFineBins, 0), coarse_(kCoarseBins, 0) {}
  void Add(double ms) {
    ++count_;
    maxMs_ = std::max(maxMs_, ms);
    if (ms < 0) {
      ++negative_;
      ms = 0;
    }
    const double fine = ms / kFineStepMs;
    if (fine < kFineBins) {
      ++fine_[static_cast<size_t>(fine)];
    } else {
      const double coarse = ms / kCoarseStepMs;
      ++coarse_[std::min(static_cast<size_t>(coarse), kCoarseBins - 1)];
    }
  }
  void Clear() {
    std::fill(fine_.begin(), fine_.end(), 0);
    std::fill(coarse_.begin(), coarse_.end(), 0);
    count_ = negative_ = 0;
    maxMs_ = 0;
  }
  long long Count() const { return count_; }
  long long Negative() const { return negative_; }
  double MaxMs() const { return count_ ? maxMs_ : NAN; }
  // The upper edge of the step holding the p-th percentile.
  double PercentileMs(double p) const {
    if (count_ == 0) return NAN;
    const long long rank = std::min(count_ - 1, static_cast<long long>(count_ * p / 100.0));
    long long seen = 0;
    for (size_t i = 0; i < kFineBins; ++i)
      if ((seen += fine_[i]) > rank) return (static_cast<double>(i) + 1) * kFineStepMs;
    for (size_t i = 0; i < kCoarseBins; ++i)
      if ((seen += coarse_[i]) > rank) return (static_cast<double>(i) + 1) * kCoarseStepMs;
    return maxMs_;
  }

 private:
  static constexpr size_t kFineBins = 1000000, kCoarseBins = 100000;
  static constexpr double kFineStepMs = 0.01, kCoarseStepMs = 10.0;
  std::vector<unsigned> fine_, coarse_;
  long long count_ = 0, negative_ = 0;
  double maxMs_ = 0;
};

struct Sensor {
  long long highest = 0;              // highest seq seen; 0 before the first frame
  std::map<long long, bool> missing;  // seq skipped -> skipped within the window
  long long bigGapLost = 0;           // skipped beyond kMissingKept, in the window
  long long bigGapLostEver = 0;       // the same since the start
  // Within the window: frames counts each seq once, duplicates the repeats.
  long long frames = 0, duplicates = 0, outOfOrder = 0;
  std::string state, reason;  // the latest state message
  bool stateRetained = false, parameters = false, parametersRetained = false;
  long long Lost() const {
    long long lost = bigGapLost;
    for (const auto &[seq, inWindow] : missing) lost += inWindow ? 1 : 0;
    return lost;
  }
};

constexpr long long kMissingKept = 1000000;  // a gap wider is counted, not followed

struct Options {
  int port = 0;
  std::vector<std::string> topics;
  int qos = 1;
  std::string clientId = "kld7q-bench-subscriber";
  bool persistent = false;
  double staleMs = 1000;
  int gatherUs = 0;
};

class Subscriber {
 public:
  explicit Subscriber(const Options &options) : options_(options) {}

  // The lock is taken once for all messages of one read: Take needs it held.
  std::mutex &Lock() { return mutex_; }
  void Take(std::string_view topic, std::string_view payload, bool retain, double now) {
    const size_t kindAt = topic.rfind('/');
    if (kindAt == std::string_view::npos || kindAt == 0) return;
    const size_t nameAt = topic.rfind('/', kindAt - 1);
    const size_t nameFrom = nameAt == std::string_view::npos ? 0 : nameAt + 1;
    const std::string_view kind = topic.substr(kindAt + 1);
    const std::string_view name = topic.substr(nameFrom, kindAt - nameFrom);
    if (name == "monitor") {  // PREFIX/monitor/<client id>: the monitor's own state
      long long dropped = 0;
      if (NumberField(payload, "dropped", &dropped)) monitorDropped_ = dropped;
      std::string_view state;
      if (StringField(payload, "state", &state)) monitorState_ = state;
      return;
    }
    Sensor &sensor = SensorNamed(name);
    if (kind == "frame") {
      TakeFrame(sensor, payload, now);
    } else if (kind == "state") {
      std::string_view state, reason;
      StringField(payload, "state", &state);
      StringField(payload, "reason", &reason);
      const bool wasOnline = sensor.state == "online";
      sensor.state = state;
      sensor.reason = reason;
      sensor.stateRetained = retain;
      if (!wasOnline && state == "online") {
        ++online_;
        onlineRoseAt_ = now;
      } else if (wasOnline && state != "online") {
        --online_;
      }
    } else if (kind == "parameters") {
      sensor.parameters = true;
      sensor.parametersRetained = retain;
    }
  }

  void ConnectedLocked(double now) {
    ++connects_;
    lastConnectAt_ = now;
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    openedAt_ = UnixNow();
    monitorDroppedAtOpen_ = monitorDropped_;
    closedAt_ = 0;
    latency_.Clear();
    received_ = stale_ = 0;
    staleLastAt_ = firstAt_ = lastAt_ = longestPause_ = resumedAt_ = 0;
    for (auto &[name, sensor] : sensors_) {
      sensor.frames = sensor.duplicates = sensor.outOfOrder = sensor.bigGapLost = 0;
      for (auto &[seq, inWindow] : sensor.missing) inWindow = false;
    }
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    closedAt_ = UnixNow();
  }

  std::string Report() {
    std::lock_guard<std::mutex> lock(mutex_);
    long long frames = 0, lost = 0, lostEver = 0, duplicates = 0, outOfOrder = 0, framed = 0;
    long long framesMin = -1, framesMax = 0;
    int states = 0, retainedStates = 0, offline = 0, parameters = 0, retainedParameters = 0;
    std::map<std::string, int> reasons;
    std::string minName;
    for (const auto &[name, sensor] : sensors_) {
      frames += sensor.frames;
      lost += sensor.Lost();
      lostEver += sensor.bigGapLostEver + static_cast<long long>(sensor.missing.size());
      duplicates += sensor.duplicates;
      outOfOrder += sensor.outOfOrder;
      if (sensor.highest > 0) {
        ++framed;
        if (framesMin < 0 || sensor.frames < framesMin) {
          framesMin = sensor.frames;
          minName = name;
        }
        framesMax = std::max(framesMax, sensor.frames);
      }
      if (!sensor.state.empty()) {
        ++states;
        retainedStates += sensor.stateRetained ? 1 : 0;
        if (sensor.state != "online") {
          ++offline;
          ++reasons[sensor.reason];
        }
      }
      parameters += sensor.parameters ? 1 : 0;
      retainedParameters += sensor.parametersRetained ? 1 : 0;
    }
    char text[2048];
    std::snprintf(
        text, sizeof text,
        "{\"open\":%s,\"opened_at\":%.3f,\"closed_at\":%.3f,\"received\":%lld,\"frames\":%lld,"
        "\"sensors_framed\":%lld,\"frames_min\":%lld,\"frames_min_sensor\":%s,"
        "\"frames_max\":%lld,\"lost\":%lld,\"lost_ever\":%lld,\"duplicates\":%lld,\"out_of_order\":"
        "%lld,"
        "\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f,\"negative\":%lld,\"stale\":%lld,"
        "\"stale_last_at\":%.3f,\"first_at\":%.3f,\"last_at\":%.3f,\"longest_pause_s\":%.3f,"
        "\"resumed_at\":%.3f,\"states\":%d,\"retained_states\":%d,\"online\":%d,"
        "\"online_rose_at\":%.3f,\"offline\":%d,\"parameters\":%d,\"retained_parameters\":%d,"
        "\"connects\":%d,\"last_connect_at\":%.3f,\"monitor_dropped\":%lld,"
        "\"monitor_dropped_at_open\":%lld,\"monitor_state\":%s,\"offline_reasons\":{",
        open_ ? "true" : "false", openedAt_, closedAt_, received_, frames, framed,
        std::max(0LL, framesMin), JsonText(minName).c_str(), framesMax, lost, lostEver, duplicates,
        outOfOrder, Finite(latency_.PercentileMs(50)), Finite(latency_.PercentileMs(99)),
        Finite(latency_.MaxMs()), latency_.Negative(), stale_, staleLastAt_, firstAt_, lastAt_,
        longestPause_, resumedAt_, states, retainedStates, online_, onlineRoseAt_, offline,
        parameters, retainedParameters, connects_, lastConnectAt_, monitorDropped_,
        monitorDroppedAtOpen_, JsonText(monitorState_).c_str());
    std::string out = text;
    bool first = true;
    for (const auto &[reason, count] : reasons) {
      out += (first ? "" : ",") + JsonText(reason) + ":" + std::to_string(count);
      first = false;
    }
    return out + "}}";
  }

  std::string Detail() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = "{";
    bool first = true;
    for (const auto &[name, sensor] : sensors_) {
      out += (first ? "" : ",") + JsonText(name) + ":[" + std::to_string(sensor.frames) + "," +
             std::to_string(sensor.Lost()) + "," + std::to_string(sensor.duplicates) + "," +
             std::to_string(sensor.outOfOrder) + "]";
      first = false;
    }
    return out + "}";
  }

 private:
  static double Finite(double v) { return std::isfinite(v) ? v : -1; }

  Sensor &SensorNamed(std::string_view name) {
    // One look-up a message: the name is copied only for a sensor new to us.
    key_.assign(name.data(), name.size());
    auto it = sensors_.find(key_);
    if (it == sensors_.end()) it = sensors_.emplace(key_, Sensor{}).first;
    return it->second;
  }

  void TakeFrame(Sensor &sensor, std::string_view payload, double now) {
    long long seq = 0;
    if (!NumberField(payload, "seq", &seq) || seq <= 0) return;
    if (seq > sensor.highest) {
      const long long skipped = sensor.highest > 0 ? seq - sensor.highest - 1 : 0;
      if (skipped > kMissingKept) {
        sensor.bigGapLostEver += skipped;
        if (open_) sensor.bigGapLost += skipped;
      } else {
        for (long long s = sensor.highest + 1; skipped > 0 && s < seq; ++s)
          sensor.missing.emplace(s, open_);
      }
      sensor.highest = seq;
    } else {
      auto gap = sensor.missing.find(seq);
      if (gap != sensor.missing.end()) {
        sensor.missing.erase(gap);
        if (open_) ++sensor.outOfOrder;
      } else if (open_) {
        ++sensor.duplicates;
        ++received_;
        return;
      }
    }
    if (!open_) return;
    ++sensor.frames;
    ++received_;
    if (lastAt_ > 0 && now - lastAt_ > longestPause_) {
      longestPause_ = now - lastAt_;
      resumedAt_ = now;
    }
    if (firstAt_ == 0) firstAt_ = now;
    lastAt_ = now;
    std::string_view time;
    double sent = 0;
    if (StringField(payload, "time", &time) && ParseIsoTime(time, &sent)) {
      const double ms = (now - sent) * 1000.0;
      latency_.Add(ms);
      if (ms > options_.staleMs) {
        ++stale_;
        staleLastAt_ = now;
      }
    }
  }

  const Options &options_;
  std::mutex mutex_;
  std::unordered_map<std::string, Sensor> sensors_;
  std::string key_;
  LatencyHistogram latency_;
  bool open_ = false;
  double openedAt_ = 0, closedAt_ = 0;
  long long received_ = 0, stale_ = 0;
  double staleLastAt_ = 0, firstAt_ = 0, lastAt_ = 0, longestPause_ = 0, resumedAt_ = 0;
  int online_ = 0;
  double onlineRoseAt_ = 0;
  int connects_ = 0;
  double lastConnectAt_ = 0;
  long long monitorDropped_ = -1, monitorDroppedAtOpen_ = -1;  // -1: not heard
  std::string monitorState_;                                   // its latest "state"
};

std::mutex outputMutex;
void Say(const std::string &line) {
  std::lock_guard<std::mutex> lock(outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// MQTT 3.1.1 on a plain socket: reads of up to a few megabytes parsed in one go
// and the acknowledgements of a read sent in one write, where a general client
// library reads each packet in several calls.
class Client {
 public:
  Client(const Options &options, Subscriber &subscriber)
      : options_(options), subscriber_(subscriber) {
    if (pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  }
  ~Client() {
    for (int fd : stopPipe_)
      if (fd >= 0) close(fd);
  }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    char byte = 1;
    (void)!write(stopPipe_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kReadBytes = 4 << 20;
  static constexpr size_t kPacketLimit = 1 << 20;  // a larger packet ends the connection
  static constexpr int kKeepAliveSeconds = 60;
  static constexpr int kRetryMs = 200;  // the broker away: tried again well before the monitor

  void Run() {
    while (!Stopped(0)) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(options_.port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::string why = Converse();
        if (!why.empty()) Say("{\"error\":" + JsonText(why) + "}");
        // A refusal stays a refusal: no retry cures it, so the run ends here.
        if (refused_) std::_Exit(1);
      }
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      if (Stopped(kRetryMs)) return;
    }
  }

  bool Stopped(int waitMs) {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    return poll(&stop, 1, waitMs) > 0;
  }

  // One connection until it ends: "" when stopped, else why it ended.
  std::string Converse() {
    std::string out;
    AppendConnect(&out);
    if (!SendAll(out)) return "cannot send CONNECT: " + std::string(std::strerror(errno));
    std::vector<char> in(kReadBytes + kPacketLimit);
    size_t from = 0, to = 0;
    auto lastSent = std::chrono::steady_clock::now();
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      const int ready = poll(fds, 2, kKeepAliveSeconds * 1000 / 2);
      if (ready < 0 && errno != EINTR) return std::string("poll: ") + std::strerror(errno);
      if (fds[1].revents != 0) {
        SendAll(std::string("\xe0\x00", 2));  // DISCONNECT
        return "";
      }
      out.clear();
      if (fds[0].revents != 0) {
        if (from > 0 && in.size() - to < kReadBytes) {
          std::memmove(in.data(), in.data() + from, to - from);
          to -= from;
          from = 0;
        }
        const ssize_t n = read(fd_, in.data() + to, in.size() - to);
        if (n == 0) return "the broker closed the connection";
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return std::string("read: ") + std::strerror(errno);
        }
        to += static_cast<size_t>(n);
        // A short read at a high rate: let more gather rather than wake for each
        // message (the latency then reads up to that much high).
        if (options_.gatherUs > 0 && static_cast<size_t>(n) < kReadBytes / 4) {
          std::this_thread::sleep_for(std::chrono::microseconds(options_.gatherUs));
          const ssize_t more = recv(fd_, in.data() + to, in.size() - to, MSG_DONTWAIT);
          if (more > 0) to += static_cast<size_t>(more);
        }
        std::string why;
        from = Packets(in.data(), from, to, &out, &why);
        if (!why.empty()) return why;
      }
      const auto now = std::chrono::steady_clock::now();
      if (out.empty() && now - lastSent >= std::chrono::seconds(kKeepAliveSeconds / 2))
        out.assign("\xc0\x00", 2);  // PINGREQ
      if (!out.empty()) {
        if (!SendAll(out)) return std::string("send: ") + std::strerror(errno);
        lastSent = now;
      }
    }
  }

  // Takes every whole packet in data[from, to); where the first unfinished one begins.
  size_t Packets(const char *data, size_t from, size_t to, std::string *out, std::string *why) {
    const double now = UnixNow();
    std::lock_guard<std::mutex> lock(subscriber_.Lock());
    while (to - from >= 2) {
      const auto type = static_cast<unsigned char>(data[from]);
      size_t length = 0, at = from + 1;
      int shift = 0;
      bool whole = false;
      for (; at < to && shift <= 21; shift += 7) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        length |= static_cast<size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
          whole = true;
          break;
        }
      }
      if (!whole) {
        if (shift > 21) *why = "a packet length longer than four bytes";
        return from;
      }
      if (length > kPacketLimit) {
        *why = "a packet of " + std::to_string(length) + " bytes, above the limit";
        return from;
      }
      if (to - at < length) return from;
      Packet(type, std::string_view(data + at, length), now, out, why);
      if (!why->empty()) return from;
      from = at + length;
    }
    return from;
  }

  void Packet(unsigned char type, std::string_view body, double now, std::string *out,
              std::string *why) {
    switch (type >> 4) {
      case 2:  // CONNACK
        if (body.size() < 2 || body[1] != 0) {
          refused_ = true;
          *why = "the broker refused the connection (CONNACK " +
                 std::to_string(body.size() < 2 ? -1 : static_cast<unsigned char>(body[1])) + ")";
          return;
        }
        subscriber_.ConnectedLocked(now);
        AppendSubscribe(out);
        return;
      case 9:  // SUBACK
        for (size_t i = 2; i < body.size(); ++i)
          if (static_cast<unsigned char>(body[i]) == 0x80) {
            refused_ = true;
            *why = "the broker refused a subscription";
            return;
          }
        if (!readySaid_) {
          readySaid_ = true;
          Say("READY");
        }
        return;
      case 3: {  // PUBLISH
        const int qos = (type >> 1) & 3;
        if (body.size() < 2) break;
        const size_t topicLength =
            (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
        const size_t payloadAt = 2 + topicLength + (qos > 0 ? 2 : 0);
        if (payloadAt > body.size()) break;
        subscriber_.Take(body.substr(2, topicLength), body.substr(payloadAt), (type & 1) != 0, now);
        if (qos == 1) {  // PUBACK
          out->push_back('\x40');
          out->push_back('\x02');
          out->append(body.substr(2 + topicLength, 2));
        }
        return;
      }
      default:  // PINGRESP and whatever else: nothing to do
        return;
    }
    *why = "a malformed PUBLISH";
  }

  static void AppendLength(std::string *out, size_t n) {
    do {
      char byte = static_cast<char>(n % 128);
      n /= 128;
      out->push_back(static_cast<char>(byte | (n ? 0x80 : 0)));
    } while (n);
  }
  static void AppendText(std::string *out, const std::string &text) {
    out->push_back(static_cast<char>(text.size() >> 8));
    out->push_back(static_cast<char>(text.size() & 0xff));
    out->append(text);
  }

  void AppendConnect(std::string *out) const {
    std::string body("\x00\x04MQTT\x04", 7);
    body.push_back(options_.persistent ? '\x00' : '\x02');  // clean session or not
    body.push_back(static_cast<char>(kKeepAliveSeconds >> 8));
    body.push_back(static_cast<char>(kKeepAliveSeconds & 0xff));
    AppendText(&body, options_.clientId);
    out->push_back('\x10');
    AppendLength(out, body.size());
    out->append(body);
  }

  void AppendSubscribe(std::string *out) {
    std::string body("\x00\x01", 2);
    for (const std::string &topic : options_.topics) {
      AppendText(&body, topic);
      body.push_back(static_cast<char>(options_.qos));
    }
    out->push_back('\x82');
    AppendLength(out, body.size());
    out->append(body);
  }

  bool SendAll(const std::string &bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  const Options &options_;
  Subscriber &subscriber_;
  std::thread thread_;
  int stopPipe_[2] = {-1, -1};
  int fd_ = -1;
  bool readySaid_ = false;
  bool refused_ = false;
};

int Usage(const char *why) {
  std::fprintf(stderr,
               "kld7q-bench-subscriber: %s\nusage: kld7q-bench-subscriber PORT --topic FILTER... "
               "[--qos 0|1] [--client-id ID] [--persistent] [--stale-ms MS] [--gather-us US]\n",
               why);
  return 2;
}

bool WholeNumber(const char *text, long low, long high, long *value) {
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  long number = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--topic" && hasValue) {
      options.topics.push_back(argv[++i]);
    } else if (arg == "--qos" && hasValue && WholeNumber(argv[i + 1], 0, 1, &number)) {
      options.qos = static_cast<int>(number);
      ++i;
    } else if (arg == "--client-id" && hasValue) {
      options.clientId = argv[++i];
    } else if (arg == "--persistent") {
      options.persistent = true;
    } else if (arg == "--stale-ms" && hasValue && WholeNumber(argv[i + 1], 1, 3600000, &number)) {
      options.staleMs = static_cast<double>(number);
      ++i;
    } else if (arg == "--gather-us" && hasValue && WholeNumber(argv[i + 1], 0, 100000, &number)) {
      options.gatherUs = static_cast<int>(number);
      ++i;
    } else if (options.port == 0 && WholeNumber(argv[i], 1, 65535, &number)) {
      options.port = static_cast<int>(number);
    } else {
      return Usage(("not understood: " + arg).c_str());
    }
  }
  if (options.port == 0) return Usage("no port");
  if (options.topics.empty()) return Usage("no --topic");

  Subscriber subscriber(options);
  Client client(options, subscriber);
  client.Start();

  // Commands are short: a longer line is read in pieces, each refused.
  for (char text[256]; std::fgets(text, sizeof text, stdin) != nullptr;) {
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line == "open") {
      subscriber.Open();
      Say("{\"opened\":true}");
    } else if (line == "close") {
      subscriber.Close();
      Say(subscriber.Report());
    } else if (line == "report") {
      Say(subscriber.Report());
    } else if (line == "detail") {
      Say(subscriber.Detail());
    } else if (line == "quit") {
      break;
    } else {
      Say("{\"error\":" + JsonText("unknown command: " + line.substr(0, 100)) + "}");
    }
  }
  client.Stop();
  return 0;
}
