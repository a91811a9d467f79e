// The monitor's gateway end to end: kld7q monitor as the operator runs it on a
// simulated sensor (TCP and a pseudo-terminal), kld7q and raw clients on its
// port, the monitor's frames going on meanwhile with seq gapless.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <thread>

#include "broker.h"
#include "cli_run.h"
#include "monitor_process.h"
#include "paramset.h"
#include "session.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

enum class Transport { kTcp, kPty };

void PrintTo(Transport transport, std::ostream *out) {
  *out << (transport == Transport::kTcp ? "Tcp" : "Pty");
}

Bytes Request(unsigned char code, unsigned short argument = 0) {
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

constexpr size_t kSetReplyBytes = size_t{LINK_HEADER_SIZE} + PSET_BYTES;

// A sound 46-byte answer to a parameter read.
bool SoundSetReply(const Bytes &reply) {
  unsigned short length = 0;
  return reply.size() == kSetReplyBytes && FrameHeaderSound(reply.data(), &length) &&
         length == PSET_BYTES && reply[1] != ORDER_ERROR_REPLY &&
         crc8Update(reply.data(), LINK_HEADER_SIZE, PSET_BYTES, crc8Array) == reply[6];
}

std::vector<long long> Seqs(const std::string &jsonLines) {
  std::vector<long long> seqs;
  static const std::regex seq("\"seq\":([0-9]+)");
  for (auto it = std::sregex_iterator(jsonLines.begin(), jsonLines.end(), seq);
       it != std::sregex_iterator(); ++it)
    seqs.push_back(std::stoll((*it)[1]));
  return seqs;
}

// 1, 2, 3, ... without a gap or a repeat.
void ExpectSeqsGapless(const std::vector<long long> &seqs) {
  ASSERT_FALSE(seqs.empty());
  for (size_t i = 0; i < seqs.size(); ++i)
    ASSERT_EQ(seqs[i], static_cast<long long>(i + 1)) << "frame " << i;
}

size_t Occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// kld7q-sim and kld7q monitor on it with a gateway port; frames as JSON lines
// on the monitor's standard output unless a broker is named.
class GatewayTest : public ::testing::Test {
 protected:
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
    ASSERT_TRUE(WaitFor([&] {
      const std::string err = monitor_.Err();
      return std::regex_search(err, found, gateway) && err.find(": online, firmware") != err.npos;
    })) << monitor_.Err();
    port_ = std::stoi(found[1]);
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

class GatewayOnEitherLine : public GatewayTest, public ::testing::WithParamInterface<Transport> {};

// What an operator does with kld7q on a watched sensor, each command on a new
// connection, the monitor's polls going on between its requests.
TEST_P(GatewayOnEitherLine, KldSevenQWorksOnAWatchedSensorWhileTheMonitorPolls) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  CliRun identify = Kld({"identify"});
  EXPECT_EQ(identify.exitStatus, 0) << identify.err;
  EXPECT_NE(identify.out.find("supported"), std::string::npos) << identify.out;

  CliRun get = Kld({"get", "-o", File("p.ini")});
  ASSERT_EQ(get.exitStatus, 0) << get.err;
  std::string file = ReadAll(File("p.ini"));
  const size_t at = file.find("Trigg-Thd0 = 40");
  ASSERT_NE(at, std::string::npos) << file;
  file.replace(at, 15, "Trigg-Thd0 = 55");
  WriteBytes(File("p.ini"), file);
  CliRun send = Kld({"send", File("p.ini"), "--verify"});
  EXPECT_EQ(send.exitStatus, 0) << send.err;
  EXPECT_NE(send.out.find("verified"), std::string::npos) << send.out;
  std::string word;
  ASSERT_TRUE(sim().query("word ram 10", word));
  EXPECT_EQ(word, "55") << "Trigg-Thd0 reached the sensor";

  const size_t before = FramesNow();
  CliRun stream = Kld({"stream", "--seconds", "1"});
  EXPECT_EQ(stream.exitStatus, 0) << stream.err;
  EXPECT_GT(CountLines(stream.out), 20) << stream.err;
  EXPECT_GE(FramesNow(), before + 3) << "the monitor polls while a client streams";

  CliRun curves = Kld({"curves", "--channels", "0,1,2", "--csv", File("c.csv")});
  EXPECT_EQ(curves.exitStatus, 0) << curves.err;
  EXPECT_EQ(CountLines(ReadAll(File("c.csv"))), 1 + 3 * 64);

  // A baud-rate change is the sensor's refusal: the line stays at the monitor's rate.
  RawClient raw(port());
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Send(Request(ORDER_CHANGE_BAUDRATE, 4)));
  Bytes refusal(LINK_HEADER_SIZE);
  SealFrame(refusal.data(), ORDER_ERROR_REPLY, 1, 0);
  EXPECT_EQ(raw.Receive(LINK_HEADER_SIZE, 3000), refusal);
  ASSERT_TRUE(sim().query("word ram 17", word));
  EXPECT_EQ(word, "1") << "the sensor's baud index";
  raw.Close();

  StopAndExpectEveryFrame();
  const std::string log = Log();
  EXPECT_NE(log.find("parameters written to RAM by 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("Trigg-Thd0 40 -> 55"), std::string::npos) << log;
  EXPECT_NE(log.find("baud-rate change refused"), std::string::npos) << log;
  EXPECT_NE(log.find(" connected to " + Gateway()), std::string::npos) << log;
  EXPECT_GE(Occurrences(log, " closed\n"), 5u) << log;
}

// Two clients at once, one streaming and one reading the set over and over:
// neither starves the other, nor the monitor.
TEST_P(GatewayOnEitherLine, TwoClientsAtOnceEachGetTheirOwnReplies) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  const size_t before = FramesNow();
  CliRun stream, gets[3];
  std::thread streaming([&] { stream = Kld({"stream", "--seconds", "2", "--json"}); });
  for (CliRun &get : gets) get = Kld({"get", "--json"});
  streaming.join();
  EXPECT_EQ(stream.exitStatus, 0) << stream.err;
  EXPECT_GT(CountLines(stream.out), 20);
  for (CliRun &get : gets) {
    EXPECT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_NE(get.out.find("\"Trigg-Thd0\":40"), std::string::npos) << get.out;
  }
  // Every frame the streaming client got is a measurement, never a set meant for the other.
  EXPECT_EQ(stream.out.find("Trigg-Thd0"), std::string::npos);
  EXPECT_GE(FramesNow(), before + 5);
  StopAndExpectEveryFrame();
}

// A request that the sensor refuses comes back as it sent it; one whose reply is
// spoilt or late gets nothing, and the next request its own reply.
TEST_P(GatewayOnEitherLine, RepliesGoBackByteForByteAndSpoiltOnesNever) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  RawClient client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Request(ORDER_READ_RAM)));
  EXPECT_TRUE(SoundSetReply(client.Receive(kSetReplyBytes, 3000)));
  // One that shuts its side after the request still gets the reply, then the close.
  RawClient once(port());
  ASSERT_TRUE(once.Send(Request(ORDER_READ_RAM)));
  once.ShutWrite();
  EXPECT_TRUE(SoundSetReply(once.Receive(kSetReplyBytes, 3000)));
  EXPECT_TRUE(once.ClosedWithin(3000));

  Bytes refusal(LINK_HEADER_SIZE);
  SealFrame(refusal.data(), ORDER_ERROR_REPLY, 2, 0);
  ASSERT_TRUE(sim().command("fault error-2 1 2"));
  ASSERT_TRUE(client.Send(Request(ORDER_READ_RAM)));
  EXPECT_EQ(client.Receive(LINK_HEADER_SIZE, 3000), refusal);

  for (const char *fault : {"fault bad-payload-crc 1 2", "fault late-reply 1 2"}) {
    ASSERT_TRUE(sim().command(fault));
    RawClient spoilt(port());
    ASSERT_TRUE(spoilt.Send(Request(ORDER_READ_RAM)));
    EXPECT_TRUE(spoilt.Receive(1, 2500).empty()) << fault;
    // As kld7q does after a time-out: the next request on a new connection.
    spoilt.Close();
    RawClient next(port());
    ASSERT_TRUE(next.Send(Request(ORDER_READ_RAM)));
    EXPECT_TRUE(SoundSetReply(next.Receive(kSetReplyBytes, 4000))) << fault;
  }
  StopAndExpectEveryFrame();
  EXPECT_NE(Log().find("order 0x02 got no reply: "), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Lines, GatewayOnEitherLine,
                         ::testing::Values(Transport::kTcp, Transport::kPty),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                           return info.param == Transport::kTcp ? "Tcp" : "Pty";
                         });

// A client's write is seen by the plant: an event naming the client, the
// memory and the changed field, and the parameters topic anew.
TEST_F(GatewayTest, AClientsWriteIsAnEventAndNewParameters) {
  TempDir brokerDir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(brokerDir.path().string()));
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  sim_ = std::make_unique<SimProcess>();
  ASSERT_TRUE(sim_->ok());
  std::ofstream(File("line.txt")) << "cell = 127.0.0.1:" << sim_->tcpPort() << "\n";
  ASSERT_NO_FATAL_FAILURE(StartMonitor({"monitor", "--targets", File("line.txt"), "--gateway", "0",
                                        "--mqtt", broker.url(), "--client-id", "gw"}));
  const std::string state = live.WaitForText("kld7q/cell/state {\"state\":\"online\"");
  EXPECT_NE(state.find(",\"gateway\":\"" + Gateway() + "\""), std::string::npos) << state;
  ASSERT_FALSE(live.WaitForText("kld7q/cell/parameters ").empty());

  CliRun get = Kld({"get", "--from", "eeprom", "-o", File("p.ini")});
  ASSERT_EQ(get.exitStatus, 0) << get.err;
  std::string file = ReadAll(File("p.ini"));
  const size_t at = file.find("Hold-Time = ");
  ASSERT_NE(at, std::string::npos) << file;
  file.replace(at, file.find_first_of("\r\n", at) - at, "Hold-Time = 123");
  WriteBytes(File("p.ini"), file);
  CliRun send = Kld({"send", File("p.ini"), "--to", "eeprom", "--verify"});
  ASSERT_EQ(send.exitStatus, 0) << send.err;

  const std::string event = live.WaitForText("kld7q/cell/event ");
  EXPECT_TRUE(
      std::regex_search(event, std::regex("\"event\":\"parameters written\",\"by\":"
                                          "\"127\\.0\\.0\\.1:[0-9]+\",\"memory\":"
                                          "\"eeprom\",\"changed\":\\[\\{\"item\":"
                                          "\"Hold-Time\",\"old\":[0-9]+,\"new\":123\\}\\]")))
      << event;
  ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), "parameters written to EEPROM by ") == 1; }));
  // The parameters topic anew after the write (RAM, what the sensor runs on).
  EXPECT_TRUE(WaitFor([&] {
    int n = 0;
    for (const std::string &line : live.Lines())
      n += line.rfind("1 kld7q/cell/parameters ", 0) == 0 ||
           line.rfind("0 kld7q/cell/parameters ", 0) == 0;
    return n >= 2;
  })) << Log();
  EXPECT_EQ(monitor_.Terminate(), 0) << Log();
  const std::vector<long long> seqs = FrameSeqs(live.Lines(), "kld7q/cell/frame");
  ASSERT_FALSE(seqs.empty());
  EXPECT_TRUE(Gapless(seqs, seqs.back()));
}

// --read-only: writes get the sensor's refusal, so a client shows a failure;
// reads go on.
TEST_F(GatewayTest, ReadOnlyRefusesWritesWithTheSensorsRefusal) {
  ASSERT_NO_FATAL_FAILURE(Start(Transport::kTcp, {"--read-only"}));
  CliRun get = Kld({"get", "-o", File("p.ini")});
  ASSERT_EQ(get.exitStatus, 0) << get.err;
  CliRun send = Kld({"send", File("p.ini"), "--to", "eeprom"});
  EXPECT_EQ(send.exitStatus, 1) << send.out;
  EXPECT_NE(send.err.find("sensor error reply: order number not accepted"), std::string::npos)
      << send.err;
  std::string count;
  ASSERT_TRUE(sim().query("count 3", count));
  EXPECT_EQ(count, "0") << "no write reached the sensor";
  EXPECT_EQ(Kld({"get"}).exitStatus, 0);
  StopAndExpectEveryFrame();
  EXPECT_NE(Log().find("write to EEPROM refused (--read-only)"), std::string::npos) << Log();
}

// Clients that connect and say nothing, send half a request, garbage, a flood,
// or go away while their request is on the line: each said in the log, and the
// others and the monitor lose nothing.
TEST_F(GatewayTest, MisbehavingClientsCostTheOthersNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(Transport::kTcp, {}, {"--delay-ms", "30"}));
  RawClient silent(port()), half(port()), garbage(port()), flood(port()), vanishing(port());
  for (RawClient *client : {&silent, &half, &garbage, &flood, &vanishing})
    ASSERT_TRUE(client->connected());
  ASSERT_TRUE(half.Send({0x55, 0x02, 0x00}));
  ASSERT_TRUE(garbage.Send(Bytes(6000, 0x13)));
  Bytes many;
  for (int i = 0; i < 3000; ++i) {
    const Bytes echo = Request(ORDER_ECHO);
    many.insert(many.end(), echo.begin(), echo.end());
  }
  flood.Send(many);  // may fail part way: the gateway drops it
  ASSERT_TRUE(vanishing.Send(Request(ORDER_READ_RAM)));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // its request on the line
  vanishing.Reset();

  EXPECT_TRUE(garbage.ClosedWithin(3000));
  EXPECT_TRUE(flood.ClosedWithin(3000));
  for (int i = 0; i < 3; ++i) {
    CliRun get = Kld({"get"});
    EXPECT_EQ(get.exitStatus, 0) << get.err;
  }
  ASSERT_TRUE(WaitFor([&] { return Log().find("half a request dropped") != std::string::npos; }, 6))
      << Log();
  // The half request's client still works.
  ASSERT_TRUE(half.Send(Request(ORDER_READ_RAM)));
  EXPECT_TRUE(SoundSetReply(half.Receive(kSetReplyBytes, 3000)));
  StopAndExpectEveryFrame();
  const std::string log = Log();
  for (const char *said :
       {"bytes that are no request ignored", "bytes without a request", "(flooding)",
        "lost: Connection reset by peer (its reply, when it comes, is thrown away)",
        "without its rest"})
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
}

// A sensor gone quiet answers clients with nothing (their own time-outs), and
// they work again once it is back.
TEST_F(GatewayTest, ClientsOfAnOfflineSensorGetNothingAndWorkAgainWhenItIsBack) {
  ASSERT_NO_FATAL_FAILURE(Start(Transport::kTcp));
  ASSERT_TRUE(sim().command("fault no-reply all"));
  ASSERT_TRUE(WaitFor([&] { return Log().find(": offline: ") != std::string::npos; })) << Log();
  CliRun away = Kld({"get"});
  EXPECT_EQ(away.exitStatus, 1);
  EXPECT_NE(away.err.find("timed out"), std::string::npos) << away.err;
  ASSERT_TRUE(sim().command("clear"));
  ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), ": online, firmware") == 2; })) << Log();
  CliRun back = Kld({"get"});
  EXPECT_EQ(back.exitStatus, 0) << back.err;
  StopAndExpectEveryFrame();
  EXPECT_NE(Log().find(": requests not served: the sensor is offline: "), std::string::npos)
      << Log();
}

}  // namespace
