// A private mosquitto broker on a free loopback port with a generated
// configuration (never the system's service), a subscriber through
// mosquitto_sub, and waiting for conditions with generous bounds.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "loopback.h"

// Polls condition every 50 ms for up to seconds.
inline bool WaitFor(const std::function<bool()> &condition, double seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

inline std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PrivateBroker {
 public:
  // dir: where its configuration (and store, with persistence) goes. extra:
  // further configuration lines (a password file).
  bool Start(const std::string &dir, int port = 0,
             const std::string &extra = "allow_anonymous true\n", bool persistence = false) {
    dir_ = dir;
    port_ = port != 0 ? port : FreeLoopbackPort();
    std::string conf = dir + "/mosquitto-" + std::to_string(port_) + ".conf";
    std::ofstream out(conf);
    out << "listener " << port_ << " 127.0.0.1\n"
        << extra << "user root\n"  // started as root it would switch users otherwise
        << "persistence " << (persistence ? "true" : "false") << "\n"
        << "persistence_location " << dir << "/\n"
        << "log_dest file " << dir << "/mosquitto.log\n";
    out.close();
    ChildOptions options;
    options.argv = {"/usr/sbin/mosquitto", "-c", conf};
    options.quiet = true;
    if (!child_.Start(options)) return false;
    return WaitFor([&] { return LoopbackPortOpen(port_); }, 20);
  }
  void Stop() { child_.Stop(); }
  void Kill() {
    if (child_.pid() > 0) kill(child_.pid(), SIGKILL);
    child_.Stop();
  }
  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

 private:
  Child child_;
  std::string dir_;
  int port_ = 0;
};

// mosquitto_sub on topic (with '#'), printing "<retained> <topic> <payload>" a line.
class Subscriber {
 public:
  bool Start(int port, const std::string &topic, const std::vector<std::string> &extra = {}) {
    ChildOptions options;
    options.argv = {"/usr/bin/mosquitto_sub",
                    "-h",
                    "127.0.0.1",
                    "-p",
                    std::to_string(port),
                    "-q",
                    "1",
                    "-t",
                    topic,
                    "-F",
                    "%r %t %p"};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.lineChannel = true;
    if (!child_.Start(options)) return false;
    // Subscribed once a retained probe under its filter comes through.
    std::string probe = topic;
    for (size_t at; (at = probe.find_first_of("+#")) != std::string::npos;)
      probe.replace(at, 1, "probe");
    Child publisher;
    ChildOptions pub;
    pub.argv = {"/usr/bin/mosquitto_pub",
                "-h",
                "127.0.0.1",
                "-p",
                std::to_string(port),
                "-t",
                probe,
                "-r",
                "-m",
                "probe"};
    for (size_t i = 0; i + 1 < extra.size(); ++i)
      if (extra[i] == "-u" || extra[i] == "-P")
        pub.argv.insert(pub.argv.end(), {extra[i], extra[i + 1]});
    pub.quiet = true;
    if (!publisher.Start(pub) || !publisher.WaitExit(20000)) return false;
    return !WaitForText(" " + probe + " probe", 20).empty();
  }
  // Everything received so far.
  const std::vector<std::string> &Lines() {
    std::string line;
    while (child_.ReadLine(line, 0)) lines_.push_back(line);
    return lines_;
  }
  // Waits until a line satisfies match; the line or "".
  std::string WaitForLine(const std::function<bool(const std::string &)> &match,
                          double seconds = 30) {
    std::string found;
    WaitFor(
        [&] {
          for (const std::string &line : Lines())
            if (match(line)) return found = line, true;
          return false;
        },
        seconds);
    return found;
  }
  std::string WaitForText(const std::string &part, double seconds = 30) {
    return WaitForLine([&](const std::string &l) { return l.find(part) != std::string::npos; },
                       seconds);
  }
  void Stop() { child_.Stop(); }

 private:
  Child child_;
  std::vector<std::string> lines_;
};

// A request as any broker client sends one: mosquitto_pub at QoS 1, MQTT 5, with
// a response topic and correlation data when given. True once it was handed over.
inline bool PublishRequest(int port, const std::string &topic, const std::string &payload,
                           const std::string &responseTopic = {},
                           const std::string &correlation = {}) {
  ChildOptions options;
  options.argv = {"/usr/bin/mosquitto_pub",
                  "-h",
                  "127.0.0.1",
                  "-p",
                  std::to_string(port),
                  "-V",
                  "mqttv5",
                  "-q",
                  "1",
                  "-t",
                  topic};
  // A large payload from a file: an argument holds at most 128 KiB.
  char file[] = "/tmp/kld7q-request-XXXXXX";
  const int fd = payload.size() > 4096 ? mkstemp(file) : -1;
  if (fd >= 0) {
    const bool written =
        write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
    close(fd);
    if (!written) return false;
    options.argv.insert(options.argv.end(), {"-f", file});
  } else {
    options.argv.insert(options.argv.end(), {"-m", payload});
  }
  if (!responseTopic.empty())
    options.argv.insert(options.argv.end(), {"-D", "publish", "response-topic", responseTopic});
  if (!correlation.empty())
    options.argv.insert(options.argv.end(), {"-D", "publish", "correlation-data", correlation});
  options.quiet = true;
  Child publisher;
  const bool ok =
      publisher.Start(options) && publisher.WaitExit(20000) && publisher.exitStatus() == 0;
  if (fd >= 0) unlink(file);
  return ok;
}

// The seq numbers of the frame lines of one sensor's topic.
inline std::vector<long long> FrameSeqs(const std::vector<std::string> &lines,
                                        const std::string &frameTopic) {
  std::vector<long long> seqs;
  for (const std::string &line : lines) {
    if (line.find(" " + frameTopic + " ") == std::string::npos) continue;
    size_t at = line.find("\"seq\":");
    if (at != std::string::npos) seqs.push_back(std::stoll(line.substr(at + 6)));
  }
  return seqs;
}

// Every seq from 1 to last is there (at QoS 1 one may come twice).
inline bool Gapless(const std::vector<long long> &seqs, long long last) {
  std::set<long long> seen(seqs.begin(), seqs.end());
  for (long long s = 1; s <= last; ++s)
    if (seen.count(s) == 0) return false;
  return last > 0;
}
