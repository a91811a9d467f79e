// Request/reply exchanges against the simulated sensor over TCP and over a
// pseudo-terminal: every failure text of the reply checks, and the channel
// events around them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "link_fixture.h"

namespace {

const char kUnchanged[] = "-";
const char kPortLost[] = "SERIAL PORT LOST! TRY TO CONNECT AGAIN!";

struct FaultRow {
  const char *fault;  // kld7q-sim fault kind, for the next reply only
  unsigned char code;
  LinkStatus result;  // the reply's status
  const char *status;
  unsigned short rxLen;  // after the exchange
};

void PrintTo(const FaultRow &c, std::ostream *os) { *os << c.fault; }

const FaultRow kFaultRows[] = {
    {"no-reply", 0x08, LINK_HEADER_TIMEOUT, "TIMEOUT! TRY TO CONNECT AGAIN!", 0},
    {"bad-header-crc", 0x08, LINK_BAD_HEADER, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!", 0},
    {"huge-length", 0x08, LINK_BAD_HEADER, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!", 0},
    {"error-1", 0x08, LINK_SENSOR_BAD_ORDER, "INVALIDE ORDER NUMBER!", 0},
    {"error-2", 0x08, LINK_SENSOR_LINE_ERROR, "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!", 0},
    {"short-payload", 0x08, LINK_PAYLOAD_TIMEOUT,
     "TIMEOUT! NO DATA RECEIVED! TRY TO CONNECT AGAIN!", 22},
    {"bad-payload-crc", 0x08, LINK_BAD_PAYLOAD, "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!", 22},
    {"pieces", 0x09, LINK_OK, kUnchanged, 406},  // a reply that arrives bit by bit
};

class ReplyFaults : public testing::TestWithParam<std::tuple<Channel, FaultRow>> {
 protected:
  static void SetUpTestSuite() { sim_ = std::make_unique<SimProcess>(); }
  static void TearDownTestSuite() { sim_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok());
    ASSERT_TRUE(OpenLinkToSim(*sim_, std::get<0>(GetParam()))) << szStatus;
  }
  void TearDown() override {
    sim_->command("clear");
    CloseLink();
  }
  static std::unique_ptr<SimProcess> sim_;
};
std::unique_ptr<SimProcess> ReplyFaults::sim_;

TEST_P(ReplyFaults, StatusTextThenASoundExchange) {
  const FaultRow &row = std::get<1>(GetParam());
  sim_->command(std::string("fault ") + row.fault + " 1 " + std::to_string(row.code));
  rxLen = 0;
  CopyText(szStatus, sizeof szStatus, kUnchanged);
  const LinkReply reply = LinkRequest(static_cast<OrderCode>(row.code));
  EXPECT_EQ(reply.status, row.result);
  EXPECT_STREQ(szStatus, row.status);
  EXPECT_EQ(rxLen, row.rxLen);
  EXPECT_EQ(LinkBusy(), 0);

  // Whatever the fault left on the line must not spoil the next exchange.
  EXPECT_EQ(Exchange(0x08), 1) << szStatus;
  EXPECT_EQ(rxLen, 22);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, ReplyFaults,
                         testing::Combine(testing::Values(Channel::kTcp, Channel::kSerial),
                                          testing::ValuesIn(kFaultRows)),
                         [](const testing::TestParamInfo<std::tuple<Channel, FaultRow>> &info) {
                           std::string name = std::string(ChannelName(std::get<0>(info.param))) +
                                              "_" + std::get<1>(info.param).fault;
                           for (char &c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// ---- Exchanges that succeed ----------------------------------------------------

class SoundExchanges : public testing::TestWithParam<Channel> {};

TEST_P(SoundExchanges, EveryReplyTheToolUses) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, GetParam())) << szStatus;
  struct {
    unsigned char code;
    unsigned short argument;
    unsigned short payload;
  } const requests[] = {{0x05, 0, 0},      {0x07, 0, 80},  {0x02, 0, 38}, {0x04, 0, 38},
                        {0x08, 0, 0 + 22}, {0x09, 0, 406}, {0x09, 2, 406}};
  for (const auto &r : requests) {
    EXPECT_EQ(Exchange(r.code, r.argument), 1) << "code " << int(r.code) << ": " << szStatus;
    EXPECT_EQ(rxLen, r.payload) << "code " << int(r.code);
  }
  EXPECT_EQ(Exchange(0x05), 1);
  EXPECT_EQ(headArg, 0xAA) << "the echo answer";
  CloseLink();
}

// An exchange started from a callback while a reply is awaited is refused and
// leaves the running exchange alone.
struct NestedAttempt {
  int result = 0;
  int busy = 0;
  std::string status;
};

void TryExchangeInsideTheWait(void *data) {
  auto *attempt = static_cast<NestedAttempt *>(data);
  attempt->busy = LinkBusy();
  attempt->result = DataExchange(LINK_HEADER_SIZE);
  attempt->status = szStatus;
}

TEST_P(SoundExchanges, SecondExchangeInsideTheWaitIsRefused) {
  SimProcess sim({"--delay-ms", "50"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, GetParam())) << szStatus;
  NestedAttempt attempt;
  PostDeferredCall(TryExchangeInsideTheWait, &attempt, 0.0);
  orderN = 0x09;
  FillTxBuf(orderN, 1, 0);
  EXPECT_EQ(DataExchange(LINK_HEADER_SIZE), 1) << szStatus;
  EXPECT_EQ(rxLen, 406) << "the running exchange got its own reply";
  EXPECT_EQ(attempt.busy, 1);
  EXPECT_EQ(attempt.result, -1);
  EXPECT_EQ(attempt.status, "Link busy - command not sent!");
  EXPECT_EQ(LinkBusy(), 0);
  CloseLink();
}

INSTANTIATE_TEST_SUITE_P(BothChannels, SoundExchanges,
                         testing::Values(Channel::kTcp, Channel::kSerial),
                         [](const testing::TestParamInfo<Channel> &info) {
                           return std::string(ChannelName(info.param));
                         });

// ---- Opening the channels and losing them ----------------------------------------

TEST(Channels, SerialPortsThatCannotOpen) {
  struct {
    int port;
    const char *device;  // map entry, nullptr for none
    int result;
    const char *status;
  } const rows[] = {
      {300, nullptr, RS232_INVALID_PORT_NUMBER, "Invalid port number"},
      {0, nullptr, RS232_INVALID_PORT_NUMBER, "Invalid port number"},
      {kSimComPort, "/dev/pts/999999", RS232_NO_PORT_FOUND, "No serial port found"},
  };
  for (const auto &row : rows) {
    ResetWindowState();
    MapComPortToPty(kSimComPort, row.device ? row.device : "/dev/pts/999999");
    EXPECT_EQ(InitRS232(row.port, 1), row.result) << "port " << row.port;
    EXPECT_STREQ(szStatus, row.status) << "port " << row.port;
  }
}

TEST(Channels, StatusTextsOfTheOpenCodes) {
  EXPECT_STREQ(Rs232ErrorText(-99), "Timeout");
  EXPECT_STREQ(Rs232ErrorText(-4), "Unknown I/0 error");
  EXPECT_STREQ(Rs232ErrorText(-5), "RS-232 error!");
  EXPECT_STREQ(Rs232ErrorText(-12), "RS-232 error!");
  EXPECT_STREQ(Rs232ErrorText(-13), "Invalid parameter");
  EXPECT_EQ(BaudFromIndex(4), 115200);
  EXPECT_EQ(BaudFromIndex(7), 19200) << "any other index opens at 19200";
}

TEST(Channels, NothingListeningOnTheLoopbackPort) {
  // A port that was free a moment ago: nothing listens there.
  int port = 0;
  {
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    port = sim.tcpPort();
  }
  ResetWindowState();
  WindowTarget().serial = false;
  WindowTarget().host = "127.0.0.1";
  WindowTarget().tcpPortText = std::to_string(port);
  EXPECT_EQ(InitTCP_IP(), 0);
  EXPECT_EQ(TcpConversationOpen(), 0);
  EXPECT_STREQ(szStatus, "FailedToConnect");
  // With no conversation every exchange ends in the header time-out.
  EXPECT_EQ(Exchange(0x08), -1);
  EXPECT_STREQ(szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
}

TEST(Channels, BadTcpPortOrHost) {
  ResetWindowState();
  WindowTarget().serial = false;
  WindowTarget().host = "127.0.0.1";
  WindowTarget().tcpPortText = "abc";  // letters in the port field: port 0
  EXPECT_EQ(InitTCP_IP(), 0);
  EXPECT_STREQ(szStatus, "InvalidParameter");
  WindowTarget().tcpPortText = "10001";
  WindowTarget().host = "";
  EXPECT_EQ(InitTCP_IP(), 0);
  EXPECT_STREQ(szStatus, "InvalidParameter");
}

TEST(Channels, ServerClosingTheConnection) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, Channel::kTcp)) << szStatus;
  EXPECT_STREQ(szStatus, "TCP-server-connect successful!");
  ASSERT_EQ(Exchange(0x08), 1);

  sim.stop();
  double deadline = Timer() + 5.0;
  while (TcpConversationOpen() != 0 && Timer() < deadline) WaitForSystemEvents(deadline);
  EXPECT_EQ(TcpConversationOpen(), 0);
  EXPECT_EQ(LinkTcpConversation(WindowLink()), 0u);
  EXPECT_STREQ(szStatus, "SERVER HAS CLOSED CONNECTION!");

  EXPECT_EQ(Exchange(0x08), -1);
  EXPECT_STREQ(szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
}

TEST(Channels, ServerDroppingTheConnectionInsteadOfAnswering) {
  SimProcess sim({"--fault", "drop", "--fault-code", "8"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, Channel::kTcp)) << szStatus;
  EXPECT_EQ(Exchange(0x08), -1);
  EXPECT_STREQ(szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
  EXPECT_EQ(TcpConversationOpen(), 0);
  EXPECT_EQ(LinkTcpConversation(WindowLink()), 0u);
  // Connecting again brings the link back.
  EXPECT_EQ(InitTCP_IP(), 1);
  EXPECT_EQ(Exchange(0x05), 1);
  CloseLink();
}

// Events that ran in the event loop within `seconds` (an idle program runs none).
int WakeupsWithin(double seconds) {
  int wakeups = 0;
  const double deadline = Timer() + seconds;
  while (Timer() < deadline) wakeups += WaitForSystemEvents(deadline);
  return wakeups;
}

// The adapter pulled: the port is closed and stops waking the program, the
// operator is told, the next command times out as on a silent line, and
// connecting again opens it.
TEST(Channels, SerialPortHangingUpClosesIt) {
  auto sim = std::make_unique<SimProcess>();
  ASSERT_TRUE(sim->ok());
  ASSERT_TRUE(OpenLinkToSim(*sim, Channel::kSerial)) << szStatus;
  ASSERT_EQ(Exchange(0x08), 1);

  sim.reset();  // the far side of the terminal goes away
  const double deadline = Timer() + 5.0;
  while (strcmp(szStatus, kPortLost) != 0 && Timer() < deadline) WaitForSystemEvents(deadline);
  EXPECT_STREQ(szStatus, kPortLost);
  EXPECT_EQ(LinkOpen(WindowLink()), 0) << "the port closed itself";
  EXPECT_LE(WakeupsWithin(0.3), 2) << "a closed port wakes nobody";

  EXPECT_EQ(Exchange(0x08), -1);
  EXPECT_STREQ(szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");

  SimProcess again;
  ASSERT_TRUE(again.ok());
  MapComPortToPty(kSimComPort, again.ptyPath());
  ASSERT_EQ(InitRS232(kSimComPort, 1), 1) << szStatus;
  EXPECT_EQ(Exchange(0x05), 1) << szStatus;
  CloseLink();
}

// After a serial stage ran out of time the line is read on for the port's
// time-out; the program answers events all the while.
TEST(Channels, SerialTimeoutKeepsTheEventLoopRunning) {
  SimProcess sim({"--fault", "no-reply"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, Channel::kSerial)) << szStatus;
  struct Seen {
    int busy = -1;
    double at = 0;
  } seen;
  PostDeferredCall(
      [](void *data) {
        auto *s = static_cast<Seen *>(data);
        s->busy = LinkBusy();
        s->at = Timer();
      },
      &seen, 2.0);
  EXPECT_EQ(Exchange(0x08), -1);
  EXPECT_STREQ(szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
  EXPECT_EQ(seen.busy, 1) << "an event ran during the final read, after the 1.5 s budget";
  CloseLink();
}

// A long reply trickling in at the line's rate (a curve, about 0.2 s at 19200
// baud): the wait wakes for the bytes still owed rather than for each one, yet
// other events run meanwhile and the reply is taken whole.
TEST(Channels, PacedReplyIsTakenWholeWhileEventsRun) {
  SimProcess sim({"--pace"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, Channel::kSerial)) << szStatus;
  int busy = -1;
  PostDeferredCall([](void *data) { *static_cast<int *>(data) = LinkBusy(); }, &busy, 0.05);
  EXPECT_EQ(Exchange(0x09), 1) << szStatus;
  EXPECT_EQ(rxLen, 406);
  EXPECT_EQ(dataSizeRec, LINK_HEADER_SIZE + 406);
  EXPECT_EQ(busy, 1) << "an event ran while the reply was on the line";
  EXPECT_EQ(Exchange(0x08), 1) << szStatus;
  CloseLink();
}

// The sensor echoes the request's code (learnt by the identification): the late
// answer to a request that timed out is not taken for the next request's.
TEST(Channels, LateReplyIsNotTakenForTheNextRequest) {
  SimProcess sim({"--late-ms", "2000"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, Channel::kTcp)) << szStatus;
  ASSERT_EQ(IdentifySensor(), IDENTIFY_SUPPORTED);
  ASSERT_EQ(ReplyEchoesOrder(), 1);

  sim.command("fault late-reply 2");  // this reply and the next come 2 s late
  EXPECT_EQ(Exchange(0x08), -1);
  EXPECT_EQ(Exchange(0x02), -1) << "the measurement arrived in its wait, its own answer did not";
  EXPECT_STREQ(szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");

  sim.command("clear");
  EXPECT_EQ(Exchange(0x05), 1) << szStatus;
  EXPECT_EQ(headArg, 0xAA) << "the echo's own answer, not the late parameter set";
  CloseLink();
}

// A curve answer 3 s late (its exchange timed out): the next channels get their
// own curves, never the one still on its way, on either link.
class LateCurve : public testing::TestWithParam<Channel> {};

TEST_P(LateCurve, NextChannelsGetTheirOwnCurves) {
  SimProcess sim({"--late-ms", "3000"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, GetParam())) << szStatus;
  ASSERT_EQ(IdentifySensor(), IDENTIFY_SUPPORTED);
  sim.command("fault late-reply 1 9");
  EXPECT_EQ(Exchange(ORDER_TRIGGER_CURVE, 0), -1);
  EXPECT_STREQ(szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
  for (unsigned short channel : {1, 2}) {
    EXPECT_EQ(Exchange(ORDER_TRIGGER_CURVE, channel), 1) << szStatus;
    EXPECT_EQ(headArg, channel) << "the answer for channel " << channel;
  }
  EXPECT_EQ(Exchange(ORDER_ECHO), 1) << szStatus;
  EXPECT_EQ(headArg, 0xAA);
  CloseLink();
}

INSTANTIATE_TEST_SUITE_P(BothChannels, LateCurve, testing::Values(Channel::kTcp, Channel::kSerial),
                         [](const testing::TestParamInfo<Channel> &info) {
                           return std::string(ChannelName(info.param));
                         });

TEST(Channels, ReconnectingReplacesTheConversation) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, Channel::kTcp));
  unsigned first = LinkTcpConversation(WindowLink());
  ASSERT_EQ(InitTCP_IP(), 1);
  EXPECT_NE(LinkTcpConversation(WindowLink()), first);
  EXPECT_EQ(Exchange(0x08), 1) << szStatus;
  CloseLink();
}

}  // namespace
