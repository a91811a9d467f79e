// Two sessions in one process, each on its own simulated sensor, their exchanges
// interleaved: one fails in each of the ways a link fails while the other goes
// on untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_fixture.h"
#include "loopback.h"
#include "session.h"

namespace {

const int kGoodComPort = 9;

struct FailureRow {
  const char *name;
  const char *fault;  // kld7q-sim control line; nullptr: the simulator goes away
  LinkStatus status;
};

void PrintTo(const FailureRow &c, std::ostream *os) { *os << c.name; }

const FailureRow kFailures[] = {
    {"timeout", "fault no-reply 1 8", LINK_HEADER_TIMEOUT},
    {"bad_crc", "fault bad-payload-crc 1 8", LINK_BAD_PAYLOAD},
    {"peer_gone", nullptr, LINK_CONNECTION_CLOSED},
};

class TwoSessions : public testing::TestWithParam<FailureRow> {};

TEST_P(TwoSessions, OneFailsTheOtherGoesOn) {
  const FailureRow &row = GetParam();
  SimProcess goodSim, badSim;
  ASSERT_TRUE(goodSim.ok() && badSim.ok());
  // One over a pseudo-terminal, one over TCP.
  MapComPortToPty(kGoodComPort, goodSim.ptyPath());
  LinkTarget goodTarget, badTarget;
  goodTarget.serial = true;
  goodTarget.comPort = kGoodComPort;
  badTarget.host = "127.0.0.1";
  badTarget.tcpPortText = std::to_string(badSim.tcpPort());

  LinkSession good, bad;
  ASSERT_TRUE(OpenLink(good, goodTarget).Opened()) << good.status;
  ASSERT_TRUE(OpenLink(bad, badTarget).Opened()) << bad.status;
  ASSERT_EQ(IdentifySensor(good).result, IDENTIFY_SUPPORTED);
  ASSERT_EQ(IdentifySensor(bad).result, IDENTIFY_SUPPORTED);
  const std::string firmware = good.status;

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const LinkReply fine = LinkRequest(good, ORDER_MEASUREMENT);
    EXPECT_TRUE(fine.Usable(22)) << good.status;
    if (round == 1) {
      if (row.fault != nullptr)
        badSim.command(row.fault);
      else
        badSim.stop();
    }
    const LinkReply other = LinkRequest(bad, ORDER_MEASUREMENT);
    if (round == 1) {
      EXPECT_EQ(other.status, row.status);
      EXPECT_EQ(bad.lastStatus, row.status) << "the code beside the session's text";
    } else if (round > 1 && row.fault == nullptr) {
      EXPECT_FALSE(other.Received()) << "the peer is gone";
    } else {
      EXPECT_TRUE(other.Usable(22)) << bad.status;
    }
    // Nothing of the failing session shows in the good one.
    EXPECT_EQ(fine.status, LINK_OK);
    EXPECT_EQ(good.lastStatus, LINK_IDENTIFIED);
    EXPECT_EQ(good.status, firmware);
    EXPECT_EQ(LinkBusy(good), 0);
  }
  EXPECT_EQ(LinkOpen(good), 1);
  CloseLink(good);
  CloseLink(bad);
}

INSTANTIATE_TEST_SUITE_P(EachFailure, TwoSessions, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureRow> &info) {
                           return std::string(info.param.name);
                         });

// Each session's port is its own object: a second session naming the same port
// is refused and says why, and the first goes on with its port untouched.
TEST(SessionPorts, ASecondSessionOnTheSamePortIsRefusedAndTheFirstGoesOn) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  MapComPortToPty(kGoodComPort, sim.ptyPath());
  LinkTarget target;
  target.serial = true;
  target.comPort = kGoodComPort;

  LinkSession first, second;
  ASSERT_TRUE(OpenLink(first, target).Opened()) << first.status;
  const LinkOpening refused = OpenLink(second, target);
  EXPECT_EQ(refused.status, LINK_SERIAL_OPEN_FAILED);
  EXPECT_NE(refused.Words().find("in use by another program"), std::string::npos)
      << refused.Words();
  EXPECT_EQ(IdentifySensor(first).result, IDENTIFY_SUPPORTED) << first.status;
  EXPECT_TRUE(LinkRequest(first, ORDER_MEASUREMENT).Usable(22)) << first.status;

  // Once the first lets go, the port is free for the second.
  CloseLink(first);
  ASSERT_TRUE(OpenLink(second, target).Opened()) << second.status;
  EXPECT_EQ(IdentifySensor(second).result, IDENTIFY_SUPPORTED) << second.status;
}

// Why a link did not open comes back with the open, as a code and the system's
// words, and the session keeps the code, whatever another session on the same
// thread opens after it.
TEST(SessionPorts, EachSessionKeepsItsOwnReasonForAFailedOpen) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  LinkTarget refused, missing, good;
  refused.host = "127.0.0.1";
  refused.tcpPortText = std::to_string(FreeLoopbackPort());  // nobody listens there
  missing.serial = true;
  missing.device = "/dev/kld7q-no-such-device";
  good.host = "127.0.0.1";
  good.tcpPortText = std::to_string(sim.tcpPort());

  LinkSession a, b, c;
  const LinkOpening notListening = OpenLink(a, refused);
  const LinkOpening noDevice = OpenLink(b, missing);
  ASSERT_TRUE(OpenLink(c, good).Opened()) << c.status;
  EXPECT_EQ(notListening.status, LINK_TCP_CONNECT_FAILED);
  EXPECT_EQ(notListening.Words(), "connection refused");
  EXPECT_EQ(noDevice.status, LINK_SERIAL_OPEN_FAILED);
  EXPECT_EQ(noDevice.detail, RS232_NO_PORT_FOUND);
  EXPECT_EQ(noDevice.Words(), "no such file or directory");
  EXPECT_EQ(a.lastStatus, LINK_TCP_CONNECT_FAILED);
  EXPECT_EQ(b.lastStatus, LINK_SERIAL_OPEN_FAILED);
  EXPECT_EQ(LinkOpen(c), 1);
}

// What an observer is told: the session that spoke and the context it was set
// with, so one observer can serve several sessions.
struct Heard {
  const LinkSession *session = nullptr;
  std::vector<const LinkSession *> exchanges;
  std::vector<std::string> texts;
};

void HearExchange(const LinkSession &session, void *context, const ExchangeTrace *trace) {
  auto *heard = static_cast<Heard *>(context);
  EXPECT_EQ(&session, heard->session);
  EXPECT_EQ(trace->result, 1);
  heard->exchanges.push_back(&session);
}

void HearStatus(const LinkSession &session, void *context, const char *text) {
  auto *heard = static_cast<Heard *>(context);
  EXPECT_EQ(&session, heard->session);
  heard->texts.push_back(text);
}

TEST(SessionObservers, EachObserverHearsItsOwnSessionWithItsContext) {
  SimProcess simA, simB;
  ASSERT_TRUE(simA.ok() && simB.ok());
  LinkSession a, b;
  Heard heardA, heardB;
  heardA.session = &a;
  heardB.session = &b;
  for (auto [session, heard] : {std::pair{&a, &heardA}, std::pair{&b, &heardB}}) {
    SetExchangeObserver(*session, HearExchange, heard);
    SetStatusObserver(*session, HearStatus, heard);
  }
  LinkTarget target;
  target.host = "127.0.0.1";
  target.tcpPortText = std::to_string(simA.tcpPort());
  ASSERT_TRUE(OpenLink(a, target).Opened());
  target.tcpPortText = std::to_string(simB.tcpPort());
  ASSERT_TRUE(OpenLink(b, target).Opened());

  EXPECT_TRUE(LinkRequest(a, ORDER_ECHO).Received());
  EXPECT_TRUE(LinkRequest(b, ORDER_ECHO).Received());
  EXPECT_TRUE(LinkRequest(b, ORDER_MEASUREMENT).Received());
  EXPECT_EQ(heardA.exchanges.size(), 1u);
  EXPECT_EQ(heardB.exchanges.size(), 2u);
  EXPECT_EQ(heardA.texts, std::vector<std::string>{"TCP-server-connect successful!"});
  EXPECT_EQ(heardB.texts, std::vector<std::string>{"TCP-server-connect successful!"});
}

}  // namespace

// A session that reopens a closed conversation: each failure comes back as the
// reply's code, with the text beside it in the session and kld7q's words for it.
TEST(ReopeningSession, EachFailureIsTheReplysCode) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  LinkTarget target;
  target.host = "127.0.0.1";
  target.tcpPortText = std::to_string(sim.tcpPort());
  LinkSession session;
  session.reopenClosedLink = true;
  ASSERT_TRUE(OpenLink(session, target).Opened()) << session.status;
  ASSERT_EQ(LinkRequest(session, ORDER_MEASUREMENT).status, LINK_OK);

  sim.stop();
  const LinkReply cut = LinkRequest(session, ORDER_MEASUREMENT);
  EXPECT_EQ(cut.status, LINK_CONNECTION_CLOSED);
  EXPECT_EQ(cut.detail, LINK_HEADER_TIMEOUT) << "the stage the close ended";
  EXPECT_STREQ(session.status, "TIMEOUT! TRY TO CONNECT AGAIN!");
  EXPECT_EQ(LinkFailureWords(session, cut.status, cut.detail), "connection closed by the sensor");

  const LinkReply again = LinkRequest(session, ORDER_MEASUREMENT);
  EXPECT_FALSE(again.Received());
  EXPECT_EQ(again.status, LINK_TCP_CONNECT_FAILED);
  EXPECT_EQ(session.lastStatus, again.status);
  EXPECT_STREQ(session.status, LinkStatusText(again.status, again.detail));
  EXPECT_EQ(LinkFailureWords(session, again.status, again.detail), "connection refused");
  CloseLink(session);
}
