// The frame poll the monitor's event threads run on a socket session, in two
// halves around their own waits, must end exactly as the blocking exchange ends
// on the same bytes: the same status, detail, payload and "a reply may still
// follow". A scripted sensor on 127.0.0.1 answers each connection the same way.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "loopback_listener.h"
#include "reply_frames.h"
#include "sensor.h"
#include "socket_link.h"
#include "utility.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Measurement(unsigned char first = 1) {
  Bytes values;
  for (int i = 0; i < MEASUREMENT_BYTES; ++i)
    values.push_back(static_cast<unsigned char>(first + i));
  return ReplyFrame(ORDER_MEASUREMENT, 0, values);
}

// What the sensor sends after a request: pieces, each after a pause; then it
// closes the connection or keeps it open.
struct Piece {
  int afterMs;
  Bytes bytes;
};
struct Script {
  const char *name;
  std::vector<Piece> pieces;
  bool closeAfter = false;
  bool echoesOrder = false;  // as identification learns it: another order's reply is a late one
};

void PrintTo(const Script &script, std::ostream *os) { *os << script.name; }

Bytes Part(const Bytes &bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from),
               bytes.begin() + static_cast<long>(std::min(to, bytes.size())));
}
Bytes Corrupt(Bytes bytes, size_t at) {
  bytes[at] ^= 0x40;
  return bytes;
}
Bytes Join(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Accepts connections on a free loopback port and plays the script to each
// request that comes on them, until stopped.
class ScriptedSensor {
 public:
  explicit ScriptedSensor(const Script &script) : script_(script) {
    listener_ = ListenOnLoopback(&port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedSensor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    std::vector<int> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : clients) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0)
        clients.push_back(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        unsigned char request[LINK_BUFFER_SIZE];
        if (recv(fds[i].fd, request, sizeof request, 0) <= 0) continue;
        for (const Piece &piece : script_.pieces) {
          std::this_thread::sleep_for(std::chrono::milliseconds(piece.afterMs));
          (void)!send(fds[i].fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
        }
        if (script_.closeAfter) shutdown(fds[i].fd, SHUT_RDWR);
      }
    }
    for (int fd : clients) close(fd);
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Outcome {
  bool ok = false;
  LinkStatus status = LINK_OK;
  int detail = 0;
  std::string reason;
  MeasurementFrame frame{};
  bool replyOwed = false;
};

void Prepare(LinkSession &session, int port, const Script &script) {
  ASSERT_TRUE(OpenSocketConversation(session, "127.0.0.1", port).Opened());
  session.repliesEchoOrder = script.echoesOrder ? 1 : 0;
  session.replyTimeout = 0.3;
  session.channel->payloadBudget = 0.3;
}

Outcome Blocking(int port, const Script &script) {
  LinkSession session;
  Outcome out;
  Prepare(session, port, script);
  const SensorOutcome read = ReadMeasurementFrame(session, &out.frame, &out.reason);
  out.ok = read.ok;
  out.status = read.status;
  out.detail = read.detail;
  out.replyOwed = session.replyOwed;
  return out;
}

// As an event thread runs it: the request, then the socket's bytes whenever
// poll(2) says so or the deadline comes, then the reply without a wait (or,
// where the reply may wait, the blocking second half).
Outcome Split(int port, const Script &script, std::vector<ReplyState> *states) {
  LinkSession session;
  Outcome out;
  Prepare(session, port, script);
  EXPECT_TRUE(SendMeasurementRequest(session));
  for (;;) {
    const ReplyProgress progress = LinkTakeArrived(session);
    states->push_back(progress.state);
    if (progress.state != REPLY_WAITING) break;
    const int ms = static_cast<int>((progress.until - Timer()) * 1000.0) + 1;
    pollfd fd{LinkSocket(session), POLLIN, 0};
    poll(&fd, 1, std::max(ms, 0));
  }
  const SensorOutcome read = TakeMeasurementFrame(session, &out.frame, &out.reason);
  out.ok = read.ok;
  out.status = read.status;
  out.detail = read.detail;
  out.replyOwed = session.replyOwed;
  // Left as a blocking exchange leaves it: the next one starts its own budgets.
  EXPECT_EQ(session.headerDeadline, 0);
  EXPECT_EQ(session.payloadDeadline, 0);
  EXPECT_EQ(session.busy, 0);
  return out;
}

class SplitExchange : public testing::TestWithParam<Script> {};

TEST_P(SplitExchange, EndsAsTheBlockingExchangeEnds) {
  ScriptedSensor sensor(GetParam());
  ASSERT_NE(sensor.port(), 0);
  const Outcome blocking = Blocking(sensor.port(), GetParam());
  std::vector<ReplyState> states;
  const Outcome split = Split(sensor.port(), GetParam(), &states);
  EXPECT_EQ(split.ok, blocking.ok);
  EXPECT_EQ(split.status, blocking.status) << split.reason << " / " << blocking.reason;
  EXPECT_EQ(split.detail, blocking.detail);
  EXPECT_EQ(split.reason, blocking.reason);
  EXPECT_EQ(split.replyOwed, blocking.replyOwed);
  EXPECT_EQ(std::memcmp(&split.frame, &blocking.frame, sizeof split.frame), 0);
  // Only a late reply to skip hands the second half a wait.
  if (states.back() == REPLY_MAY_WAIT) {
    EXPECT_TRUE(GetParam().echoesOrder) << GetParam().name;
  }
}

const Bytes kFrame = Measurement();

INSTANTIATE_TEST_SUITE_P(
    Replies, SplitExchange,
    testing::Values(
        Script{"WholeAtOnce", {{0, kFrame}}},
        Script{"HeaderInPiecesThenPayload",
               {{0, Part(kFrame, 0, 3)}, {20, Part(kFrame, 3, 8)}, {20, Part(kFrame, 8, 99)}}},
        Script{"PayloadInPieces",
               {{0, Part(kFrame, 0, 12)}, {20, Part(kFrame, 12, 20)}, {20, Part(kFrame, 20, 99)}}},
        Script{"NoReply", {}}, Script{"HeaderOnly", {{0, Part(kFrame, 0, 8)}}},
        Script{"HalfAHeader", {{0, Part(kFrame, 0, 5)}}},
        Script{"BadHeaderCrc", {{0, Corrupt(kFrame, 7)}}},
        Script{"BadPayloadCrc", {{0, Corrupt(kFrame, 12)}}},
        Script{"Refused", {{0, ReplyFrame(ORDER_ERROR_REPLY, 1)}}},
        Script{"ClosedMidPayload", {{0, Part(kFrame, 0, 12)}}, true},
        Script{"ClosedWithoutReply", {}, true},
        Script{"WrongOrder", {{0, ReplyFrame(ORDER_READ_RAM, 0, Bytes(38, 7))}}},
        Script{"TrailingBytes", {{0, Join(kFrame, Bytes{1, 2, 3})}}},
        Script{"LateReplyBeforeItsOwn",
               {{0, ReplyFrame(ORDER_READ_RAM, 0, Bytes(38, 7))}, {20, kFrame}},
               false,
               true},
        Script{"LateReplyAlone", {{0, ReplyFrame(ORDER_READ_RAM, 0, Bytes(38, 7))}}, false, true}),
    [](const testing::TestParamInfo<Script> &info) { return std::string(info.param.name); });

}  // namespace
