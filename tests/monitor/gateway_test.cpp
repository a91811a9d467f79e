// The monitor's gateway end to end: kld7q monitor as the operator runs it on a
// simulated sensor (TCP and a pseudo-terminal), kld7q and raw clients on its
// port, the monitor's frames going on meanwhile with seq gapless.
#include <thread>

#include "watched_line.h"

namespace {

class GatewayTest : public ::testing::Test, public WatchedLine {};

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

// A reply reaches its client from the poller's thread; the gateway's thread
// learns of it late or at once. Either way no request is left waiting: one sent
// the moment its reply lands, and several sent together behind one in flight.
TEST_P(GatewayOnEitherLine, RequestsBackToBackAndSentTogetherEachGetTheirReply) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  RawClient client(port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(client.Send(Request(ORDER_READ_RAM)));
    ASSERT_TRUE(SoundSetReply(client.Receive(kSetReplyBytes, 3000))) << "request " << i;
  }
  constexpr int kTogether = 5;
  Bytes requests;
  for (int i = 0; i < kTogether; ++i) {
    const Bytes one = Request(ORDER_READ_RAM);
    requests.insert(requests.end(), one.begin(), one.end());
  }
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(client.Send(requests));
    for (int i = 0; i < kTogether; ++i)
      ASSERT_TRUE(SoundSetReply(client.Receive(kSetReplyBytes, 3000)))
          << "round " << round << ", reply " << i;
  }
  StopAndExpectEveryFrame();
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

// One monitor on a line of two sensors, one over TCP and one on a terminal: each
// on its own port, reached there and nowhere else, also by a fleet command.
TEST_F(GatewayTest, EachSensorOfALineIsServedOnItsOwnPort) {
  SimProcess a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::ofstream(File("line.txt")) << "a = 127.0.0.1:" << a.tcpPort() << "\nb = " << b.ptyPath()
                                  << "\n";
  ASSERT_NO_FATAL_FAILURE(
      StartMonitor({"monitor", "--targets", File("line.txt"), "--gateway", "0"}));
  ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), ": online, firmware") == 2; })) << Log();
  const std::string log = Log();
  auto portOf = [&log](const std::string &sensor) {
    std::smatch found;
    const std::regex line(" " + sensor + ": gateway on (127\\.0\\.0\\.1:[0-9]+)\n");
    return std::regex_search(log, found, line) ? found[1].str() : std::string();
  };
  const std::string portOfA = portOf("a"), portOfB = portOf("b");
  ASSERT_FALSE(portOfA.empty() || portOfB.empty()) << log;
  ASSERT_NE(portOfA, portOfB);

  ASSERT_TRUE(b.command("word ram 14 321"));  // Hold-Time of b alone
  CliRun fleet = RunProgram(KLD7Q_CLI_PATH, {"--tcp", portOfA, "--tcp", portOfB, "get", "--json"},
                            dir_.path().string());
  EXPECT_EQ(fleet.exitStatus, 0) << fleet.err;
  EXPECT_EQ(Occurrences(fleet.out, "\"Hold-Time\":321"), 1u) << fleet.out;
  CliRun ofB =
      RunProgram(KLD7Q_CLI_PATH, {"--tcp", portOfB, "get", "--json"}, dir_.path().string());
  EXPECT_NE(ofB.out.find("\"Hold-Time\":321"), std::string::npos) << ofB.out;
  CliRun ofA =
      RunProgram(KLD7Q_CLI_PATH, {"--tcp", portOfA, "get", "--json"}, dir_.path().string());
  EXPECT_EQ(ofA.out.find("\"Hold-Time\":321"), std::string::npos) << ofA.out;

  EXPECT_EQ(monitor_.Terminate(), 0) << Log();
  const std::string frames = monitor_.Out();
  for (const char *sensor : {"a", "b"}) {
    std::string own;
    for (size_t at = 0, end; at < frames.size(); at = end + 1) {
      end = frames.find('\n', at);
      if (end == std::string::npos) end = frames.size();
      const std::string line = frames.substr(at, end - at);
      if (line.find(std::string("{\"sensor\":\"") + sensor + "\"") == 0) own += line + "\n";
    }
    SCOPED_TRACE(sensor);
    ExpectSeqsGapless(Seqs(own));
  }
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

// Eight clients a port are served; a ninth is closed at once with a log line,
// and a place that frees up is taken again.
TEST_F(GatewayTest, ANinthClientOnAPortIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start(Transport::kTcp));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<RawClient>(port()));
  // Each answered: all eight are in.
  for (auto &client : clients) {
    ASSERT_TRUE(client->Send(Request(ORDER_READ_RAM)));
    EXPECT_TRUE(SoundSetReply(client->Receive(kSetReplyBytes, 3000)));
  }
  RawClient ninth(port());
  EXPECT_TRUE(ninth.ClosedWithin(3000));
  clients.pop_back();
  ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), " closed\n") == 1; }));
  EXPECT_EQ(Kld({"get"}).exitStatus, 0);
  StopAndExpectEveryFrame();
  EXPECT_NE(Log().find(" refused: 8 clients are already on " + Gateway()), std::string::npos)
      << Log();
}

// A gateway port another program holds ends the monitor at once, with the reason.
TEST_F(GatewayTest, APortThatCannotBeBoundEndsTheMonitorWithTheReason) {
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(held, 1), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(monitor_.Start(
      {"monitor", "--tcp", "127.0.0.1:" + std::to_string(sim.tcpPort()), "--gateway", port},
      dir_.path().string()));
  EXPECT_EQ(monitor_.Wait(), 1);
  EXPECT_NE(Log().find("cannot listen on 127.0.0.1:" + port + " for 127.0.0.1:" +
                       std::to_string(sim.tcpPort()) + ": Address already in use"),
            std::string::npos)
      << Log();
  std::string count;
  ASSERT_TRUE(sim.query("count", count));
  EXPECT_EQ(count, "0") << "no request reached the sensor";
  close(held);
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
