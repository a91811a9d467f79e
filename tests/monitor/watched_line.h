// A watched line for the gateway's tests: kld7q-sim, kld7q monitor on it with a
// gateway port, and a raw client of that port.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "broker.h"
#include "cli_run.h"
#include "monitor_process.h"
#include "paramset.h"
#include "session.h"
#include "sim_process.h"
#include "temp_dir.h"

using Bytes = std::vector<unsigned char>;

enum class Transport { kTcp, kPty };

inline void PrintTo(Transport transport, std::ostream *out) {
  *out << (transport == Transport::kTcp ? "Tcp" : "Pty");
}

inline Bytes Request(unsigned char code, unsigned short argument = 0) {
  Bytes frame(LINK_HEADER_SIZE);
  SealFrame(frame.data(), code, argument, 0);
  return frame;
}

// A client that speaks bytes, as any program on the port may.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~RawClient() { Close(); }
  bool connected() const { return connected_; }
  bool Send(const Bytes &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // What came within timeoutMs, at most count bytes.
  Bytes Receive(size_t count, int timeoutMs) {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      unsigned char chunk[4096];
      const ssize_t n = read(fd_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }
  // True when the gateway closed the connection within timeoutMs.
  bool ClosedWithin(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // As nc does at the end of its input: nothing more to send, replies still read.
  void ShutWrite() { shutdown(fd_, SHUT_WR); }
  // Gone at once, as a program that crashed: a reset, no orderly close.
  void Reset() {
    linger now{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    Close();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

inline constexpr size_t kSetReplyBytes = size_t{LINK_HEADER_SIZE} + PSET_BYTES;

// A sound 46-byte answer to a parameter read.
inline bool SoundSetReply(const Bytes &reply) {
  unsigned short length = 0;
  return reply.size() == kSetReplyBytes && FrameHeaderSound(reply.data(), &length) &&
         length == PSET_BYTES && reply[1] != ORDER_ERROR_REPLY &&
         crc8Update(reply.data(), LINK_HEADER_SIZE, PSET_BYTES, crc8Array) == reply[6];
}

inline std::vector<long long> Seqs(const std::string &jsonLines) {
  std::vector<long long> seqs;
  static const std::regex seq("\"seq\":([0-9]+)");
  for (auto it = std::sregex_iterator(jsonLines.begin(), jsonLines.end(), seq);
       it != std::sregex_iterator(); ++it)
    seqs.push_back(std::stoll((*it)[1]));
  return seqs;
}

// 1, 2, 3, ... without a gap or a repeat.
inline void ExpectSeqsGapless(const std::vector<long long> &seqs) {
  ASSERT_FALSE(seqs.empty());
  for (size_t i = 0; i < seqs.size(); ++i)
    ASSERT_EQ(seqs[i], static_cast<long long>(i + 1)) << "frame " << i;
}

inline size_t Occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// kld7q-sim and kld7q monitor on it with a gateway port; frames as JSON lines
// on the monitor's standard output unless a broker is named.
class WatchedLine {
 public:
  // Fails the test when either does not start (wrap it in ASSERT_NO_FATAL_FAILURE).
  void Start(Transport transport, const std::vector<std::string> &monitorArgs = {},
             const std::vector<std::string> &simArgs = {}) {
    sim_ = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim_->ok());
    std::vector<std::string> args = {"monitor"};
    if (transport == Transport::kTcp)
      args.insert(args.end(), {"--tcp", "127.0.0.1:" + std::to_string(sim_->tcpPort())});
    else
      args.insert(args.end(), {"--serial", sim_->ptyPath()});
    args.insert(args.end(), {"--rate", "10", "--gateway", "0"});
    args.insert(args.end(), monitorArgs.begin(), monitorArgs.end());
    StartMonitor(args);
  }
  void StartMonitor(const std::vector<std::string> &args) {
    ASSERT_TRUE(monitor_.Start(args, dir_.path().string()));
    static const std::regex gateway(": gateway on 127\\.0\\.0\\.1:([0-9]+)\n");
    std::smatch found;
    std::string err;  // what found points into
    ASSERT_TRUE(WaitFor([&] {
      err = monitor_.Err();
      return std::regex_search(err, found, gateway) && err.find(": online, firmware") != err.npos;
    })) << err;
    port_ = std::stoi(found[1].str());
  }

  std::string Gateway() const { return "127.0.0.1:" + std::to_string(port_); }
  CliRun Kld(std::vector<std::string> args) {
    args.insert(args.begin(), {"--tcp", Gateway()});
    return RunProgram(KLD7Q_CLI_PATH, args, dir_.path().string());
  }
  // Frames so far (the monitor's standard output).
  size_t FramesNow() { return Seqs(monitor_.Out()).size(); }
  // Stops the monitor: exit status 0, and its frames' seq from 1 without a gap.
  void StopAndExpectEveryFrame() {
    EXPECT_EQ(monitor_.Terminate(), 0) << monitor_.Err();
    ExpectSeqsGapless(Seqs(monitor_.Out()));
  }

  SimProcess &sim() { return *sim_; }
  std::string Log() const { return monitor_.Err(); }
  std::string File(const std::string &name) const { return dir_.file(name); }
  int port() const { return port_; }

  TempDir dir_;
  std::unique_ptr<SimProcess> sim_;
  MonitorProcess monitor_;
  int port_ = 0;
};
