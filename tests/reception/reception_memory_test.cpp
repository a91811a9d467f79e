// Reception byte by byte on the in-memory channel and its virtual clock: replies
// split, joined, late, corrupt, stale. No line, no simulator, no real waiting;
// this program links the link library and the window's state alone (no panels).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel.h"
#include "com232.h"
#include "memory_channel.h"
#include "reply_frames.h"
#include "sensor_data.h"
#include "utility.h"

namespace {

using Bytes = MemoryBytes;

const char kHeaderTimeout[] = "TIMEOUT! TRY TO CONNECT AGAIN!";
const char kPayloadTimeout[] = "TIMEOUT! NO DATA RECEIVED! TRY TO CONNECT AGAIN!";
const char kHeaderBad[] = "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!";
const char kPayloadBad[] = "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!";

Bytes Counting(int count, unsigned char first = 1) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(first + i));
  return bytes;
}

Bytes Slice(const Bytes &bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

Bytes Join(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes FirmwareText(const std::string &text) {
  Bytes bytes(text.begin(), text.end());
  bytes.resize(80, 0);
  return bytes;
}

class MemoryReception : public testing::Test {
 protected:
  void SetUp() override {
    ResetWindowState();
    UseMemoryChannel();
  }
  void TearDown() override { StopUsingMemoryChannel(); }

  // An identification that answers the echo and firmware requests with these codes.
  IdentifyResult Identify(unsigned char echoCode, unsigned char firmwareCode) {
    MemoryChannelAnswerNextWrite({{0.01, ReplyFrame(echoCode, 0xAA)}});
    MemoryChannelAnswerNextWrite(
        {{0.01, ReplyFrame(firmwareCode, 0, FirmwareText("T-VEN-KLD-7Q memory sensor"))}});
    return IdentifySensor();
  }
};

TEST_F(MemoryReception, ReplySplitIntoPiecesIsTakenWhole) {
  const Bytes reply = ReplyFrame(ORDER_READ_RAM, 0, Counting(38));
  const std::vector<std::vector<MemoryPiece>> splits = {
      {{0.0, reply}},
      {{0.1, Slice(reply, 0, 1)}, {0.1, Slice(reply, 1, 8)}, {0.1, Slice(reply, 8, 46)}},
      {{0.2, Slice(reply, 0, 5)}, {0.2, Slice(reply, 5, 20)}, {1.0, Slice(reply, 20, 46)}},
  };
  for (const auto &pieces : splits) {
    UseMemoryChannel();
    MemoryChannelAnswerNextWrite(pieces);
    const LinkReply got = LinkRequest(ORDER_READ_RAM);
    ASSERT_TRUE(got.Usable(38)) << szStatus;
    EXPECT_EQ(got.order, ORDER_READ_RAM);
    EXPECT_EQ(Bytes(got.payload, got.payload + got.length), Counting(38));
    EXPECT_EQ(dataSizeRec, 46);
    EXPECT_EQ(MemoryChannelWritten(), Bytes({0x55, 0x02, 0, 0, 0, 0, 0xAA, 0xB9}));
  }
}

// What joins a reply in one arrival (the start of something else) is left behind
// and dropped by the next exchange before it writes.
TEST_F(MemoryReception, BytesJoinedToAReplyDoNotReachTheNextExchange) {
  MemoryChannelAnswerNextWrite(
      {{0.0, Join(ReplyFrame(ORDER_ECHO, 0xAA), Bytes{0x55, 0x08, 0x00})}});
  const LinkReply echo = LinkRequest(ORDER_ECHO);
  ASSERT_TRUE(echo.Received());
  EXPECT_EQ(echo.argument, 0xAA);
  EXPECT_EQ(MemoryChannelWaiting(), 3);

  MemoryChannelAnswerNextWrite({{0.05, ReplyFrame(ORDER_MEASUREMENT, 0, Counting(22))}});
  const LinkReply frame = LinkRequest(ORDER_MEASUREMENT);
  ASSERT_TRUE(frame.Usable(22)) << szStatus;
  EXPECT_EQ(frame.payload[0], 1);
}

struct BadReply {
  const char *name;
  Bytes reply;
  LinkStatus status;
  const char *text;
};

void PrintTo(const BadReply &c, std::ostream *os) { *os << c.name; }

class MemoryBadReplies : public MemoryReception, public testing::WithParamInterface<BadReply> {};

TEST_P(MemoryBadReplies, NameTheirFault) {
  MemoryChannelAnswerNextWrite({{0.01, GetParam().reply}});
  CopyText(szStatus, sizeof szStatus, "-");
  EXPECT_EQ(LinkRequest(ORDER_MEASUREMENT).status, GetParam().status);
  EXPECT_STREQ(szStatus, GetParam().text);
}

Bytes WithByte(Bytes bytes, size_t index, unsigned char value) {
  bytes[index] = value;
  return bytes;
}

Bytes HeaderAnnouncing(unsigned short length) {
  Bytes h = {0x55,
             0x08,
             0,
             0,
             static_cast<unsigned char>(length & 0xFF),
             static_cast<unsigned char>(length >> 8),
             0x00,
             0};
  h[7] = crc8Update(h.data(), 0, 7, crc8Array);
  return h;
}

INSTANTIATE_TEST_SUITE_P(
    Corrupt, MemoryBadReplies,
    testing::Values(
        BadReply{"HeaderCrc", WithByte(ReplyFrame(8, 0, Counting(22)), 7, 0x00), LINK_BAD_HEADER,
                 kHeaderBad},
        BadReply{"Sync", WithByte(ReplyFrame(8, 0), 0, 0x56), LINK_BAD_HEADER, kHeaderBad},
        BadReply{"PayloadByte", WithByte(ReplyFrame(8, 0, Counting(22)), 20, 0xFF),
                 LINK_BAD_PAYLOAD, kPayloadBad},
        BadReply{"LengthBeyondBuffer", HeaderAnnouncing(4089), LINK_BAD_HEADER, kHeaderBad},
        BadReply{"HeaderOnly", Slice(ReplyFrame(8, 0, Counting(22)), 0, 8), LINK_PAYLOAD_TIMEOUT,
                 kPayloadTimeout},
        BadReply{"SevenBytes", Slice(ReplyFrame(8, 0), 0, 7), LINK_HEADER_TIMEOUT, kHeaderTimeout},
        BadReply{"Refusal1", ReplyFrame(0, 1), LINK_SENSOR_BAD_ORDER, "INVALIDE ORDER NUMBER!"},
        BadReply{"Refusal2", ReplyFrame(0, 2), LINK_SENSOR_LINE_ERROR,
                 "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!"},
        // Any other refusal gets a text of its own: the line never keeps a stale one.
        BadReply{"Refusal7", ReplyFrame(0, 7), LINK_SENSOR_REFUSED, "SENSOR ERROR REPLY!"}),
    [](const testing::TestParamInfo<BadReply> &info) { return std::string(info.param.name); });

// The budgets on the virtual clock: the header within 1.5 s of the write (the
// last byte still counts in the pass in which the time runs out), the payload
// within the channel's budget from the end of the header stage.
TEST_F(MemoryReception, BudgetsOfBothStages) {
  const Bytes reply = ReplyFrame(ORDER_MEASUREMENT, 0, Counting(22));
  struct Row {
    double headerTail, payload;  // arrival of the 8th header byte and of the payload
    LinkStatus status;
    const char *text;
  } const rows[] = {
      {1.4, 0.1, LINK_OK, "-"},
      {1.5005, 0.1, LINK_OK, "-"},  // in the last pass
      {1.6, 0.1, LINK_HEADER_TIMEOUT, kHeaderTimeout},
      {0.1, 2.9, LINK_OK, "-"},
      {0.1, 3.1, LINK_PAYLOAD_TIMEOUT, kPayloadTimeout},
  };
  for (const Row &row : rows) {
    UseMemoryChannel();
    MemoryChannelAnswerNextWrite({{0.0, Slice(reply, 0, 7)},
                                  {row.headerTail, Slice(reply, 7, 8)},
                                  {row.payload, Slice(reply, 8, 30)}});
    CopyText(szStatus, sizeof szStatus, "-");
    EXPECT_EQ(LinkRequest(ORDER_MEASUREMENT).status, row.status) << row.headerTail;
    EXPECT_STREQ(szStatus, row.text) << row.headerTail << " " << row.payload;
  }
}

// A serial port reads on for its time-out after a stage ran out of time; what
// comes then is taken from the line, and the stage still fails.
TEST_F(MemoryReception, DrainTimeAfterAFailedStage) {
  MemoryChannelSetBudgets(1.5, 1.5);
  const LinkReply none = LinkRequest(ORDER_MEASUREMENT);
  EXPECT_EQ(none.status, LINK_HEADER_TIMEOUT);
  EXPECT_NEAR(MemoryChannelNow(), 3.0, 0.01);

  UseMemoryChannel();
  MemoryChannelSetBudgets(1.5, 1.5);
  MemoryChannelAnswerNextWrite({{2.0, ReplyFrame(ORDER_MEASUREMENT, 0, Counting(22))}});
  EXPECT_EQ(LinkRequest(ORDER_MEASUREMENT).status, LINK_HEADER_TIMEOUT);
  EXPECT_STREQ(szStatus, kHeaderTimeout);
  EXPECT_NEAR(MemoryChannelNow(), 2.0, 0.01) << "the missing bytes came in the drain time";
  EXPECT_EQ(MemoryChannelWaiting(), 22) << "the header was taken, its payload is left";
}

TEST_F(MemoryReception, LineFaultFailsTheStage) {
  MemoryChannelAnswerNextWrite({{0.01, ReplyFrame(ORDER_ECHO, 0xAA)}});
  MemoryChannelLineFault(0x0100);
  EXPECT_EQ(LinkRequest(ORDER_ECHO).status, LINK_HEADER_TIMEOUT);
  EXPECT_STREQ(szStatus, kHeaderTimeout);
}

// A sensor that answers with the request's code: a late answer to an earlier
// request is dropped with its payload and the wait goes on in the same budget.
TEST_F(MemoryReception, StaleRepliesAreSkippedWhenTheSensorEchoesTheCode) {
  ASSERT_EQ(Identify(ORDER_ECHO, ORDER_FIRMWARE), IDENTIFY_SUPPORTED);
  EXPECT_EQ(ReplyEchoesOrder(), 1);

  const Bytes stale = ReplyFrame(ORDER_MEASUREMENT, 0, Counting(22, 0x40));
  MemoryChannelAnswerNextWrite(
      {{0.3, Slice(stale, 0, 12)},
       {0.3, Join(Slice(stale, 12, 30), ReplyFrame(ORDER_READ_RAM, 0, Counting(38)))}});
  const LinkReply read = LinkRequest(ORDER_READ_RAM);
  ASSERT_TRUE(read.Usable(38)) << szStatus;
  EXPECT_EQ(read.order, ORDER_READ_RAM);
  EXPECT_EQ(read.payload[0], 1);

  // Its own answer too late: the stale one is no success.
  const double start = MemoryChannelNow();
  MemoryChannelAnswerNextWrite({{1.0, stale}, {1.0, ReplyFrame(ORDER_WRITE_RAM, 0)}});
  EXPECT_EQ(LinkRequest(ORDER_WRITE_RAM, 0, 38).status, LINK_HEADER_TIMEOUT);
  EXPECT_STREQ(szStatus, kHeaderTimeout);
  EXPECT_NEAR(MemoryChannelNow() - start, 1.5, 0.01) << "within the header's budget";

  // A refusal is never stale.
  UseMemoryChannel();
  MemoryChannelAnswerNextWrite({{0.1, ReplyFrame(0, 1)}});
  EXPECT_TRUE(LinkRequest(ORDER_WRITE_RAM, 0, 38).Refused());
}

TEST_F(MemoryReception, ASensorWithOtherCodesIsTakenAsBefore) {
  ASSERT_EQ(Identify(0x33, 0x33), IDENTIFY_SUPPORTED);
  EXPECT_EQ(ReplyEchoesOrder(), 0);
  MemoryChannelAnswerNextWrite({{0.1, ReplyFrame(0x33, 0, Counting(38))}});
  EXPECT_TRUE(LinkRequest(ORDER_READ_RAM).Usable(38));

  // Only one of the two answers echoed: nothing is learnt.
  ASSERT_EQ(Identify(ORDER_ECHO, 0x33), IDENTIFY_SUPPORTED);
  EXPECT_EQ(ReplyEchoesOrder(), 0);
}

// Each result comes back with the code of the step that decided it, the code
// beside the window's text.
TEST_F(MemoryReception, IdentificationResults) {
  const auto identify = [](IdentifyResult result, LinkStatus status, const char *text) {
    const Identification found = IdentifySensor(WindowLink());
    EXPECT_EQ(found.result, result) << text;
    EXPECT_EQ(found.status, status) << text;
    EXPECT_EQ(WindowLink().lastStatus, status) << text;
    EXPECT_STREQ(szStatus, text);
  };
  identify(IDENTIFY_NO_ECHO, LINK_HEADER_TIMEOUT, kHeaderTimeout);

  MemoryChannelAnswerNextWrite({{0.01, ReplyFrame(ORDER_ECHO, 0x01AA)}});
  identify(IDENTIFY_NO_ECHO, LINK_NOT_ECHO_ANSWER, "read error - not sync byte 0xAA!");

  MemoryChannelAnswerNextWrite({{0.01, ReplyFrame(ORDER_ECHO, 0xAA)}});
  MemoryChannelAnswerNextWrite({{0.01, ReplyFrame(ORDER_FIRMWARE, 0, Counting(71, 'A'))}});
  identify(IDENTIFY_BAD_FIRMWARE, LINK_FIRMWARE_BAD, "Error reading firmware-info!");

  // No firmware text at all reads as a bad one, as the window has always said.
  MemoryChannelAnswerNextWrite({{0.01, ReplyFrame(ORDER_ECHO, 0xAA)}});
  identify(IDENTIFY_BAD_FIRMWARE, LINK_FIRMWARE_BAD, "Error reading firmware-info!");

  MemoryChannelAnswerNextWrite({{0.01, ReplyFrame(ORDER_ECHO, 0xAA)}});
  MemoryChannelAnswerNextWrite(
      {{0.01, ReplyFrame(ORDER_FIRMWARE, 0, FirmwareText("OTHER sensor"))}});
  identify(IDENTIFY_OTHER_TYPE, LINK_IDENTIFIED, "OTHER sensor");
  EXPECT_STREQ(szVersion, "OTHER sensor");
}

// Sessions of their own, each with its own memory channel and clock: a reply that
// comes after its exchange timed out never answers a later request.
class LateReplies : public testing::Test {
 protected:
  // Identified as a sensor that answers with the request's code.
  void Identify(LinkSession &session, MemoryChannel &line) {
    line.AnswerNextWrite({{0.01, ReplyFrame(ORDER_ECHO, 0xAA)}});
    line.AnswerNextWrite(
        {{0.01, ReplyFrame(ORDER_FIRMWARE, 0, FirmwareText("T-VEN-KLD-7Q late"))}});
    ASSERT_EQ(IdentifySensor(session).result, IDENTIFY_SUPPORTED);
  }
  // A curve reply whose payload starts with its channel's mark.
  static Bytes Curve(unsigned short channel) {
    return ReplyFrame(ORDER_TRIGGER_CURVE, channel,
                      Counting(CURVE_REPLY_BYTES, 0x10 * (channel + 1)));
  }
};

TEST_F(LateReplies, AreNotTakenForTheNextRequest) {
  const struct {
    const char *name;
    OrderCode order;
    unsigned short firstArgument, secondArgument;
    int payload;
  } cases[] = {
      {"the next curve channel", ORDER_TRIGGER_CURVE, 0, 1, CURVE_REPLY_BYTES},
      {"the same request again", ORDER_MEASUREMENT, 0, 0, MEASUREMENT_BYTES},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LinkSession session;
    MemoryChannel &line = UseMemoryChannel(session);
    Identify(session, line);
    const Bytes late = ReplyFrame(c.order, c.firstArgument, Counting(c.payload, 0x40));
    const Bytes own = ReplyFrame(c.order, c.secondArgument, Counting(c.payload, 0x80));
    // The first answer comes 2.5 s late, the second right after it, as a sensor
    // that answers in order sends them.
    line.AnswerNextWrite({{2.5, late}});
    EXPECT_EQ(LinkRequest(session, c.order, c.firstArgument).status, LINK_HEADER_TIMEOUT);
    EXPECT_EQ(session.lastStatus, LINK_HEADER_TIMEOUT) << "the code of the session's text";
    line.AnswerNextWrite({{2.8 - line.Now(), own}});
    const LinkReply reply = LinkRequest(session, c.order, c.secondArgument);
    ASSERT_TRUE(reply.Usable(c.payload)) << session.status;
    EXPECT_EQ(reply.argument, c.secondArgument);
    EXPECT_EQ(reply.payload[0], 0x80) << "its own answer, not the late one";
    EXPECT_EQ(line.Pending(), 0);
  }
}

// A sensor that answers with the curve channel: an answer for another channel
// is dropped whole, whenever it comes, and the wait goes on.
TEST_F(LateReplies, ACurveForAnotherChannelIsSkipped) {
  LinkSession session;
  MemoryChannel &line = UseMemoryChannel(session);
  Identify(session, line);
  line.AnswerNextWrite({{0.1, Curve(1)}});
  ASSERT_TRUE(LinkRequest(session, ORDER_TRIGGER_CURVE, 1).Usable(CURVE_REPLY_BYTES));

  line.AnswerNextWrite({{0.1, Curve(1)}, {0.1, Curve(2)}});
  const LinkReply reply = LinkRequest(session, ORDER_TRIGGER_CURVE, 2);
  ASSERT_TRUE(reply.Usable(CURVE_REPLY_BYTES)) << session.status;
  EXPECT_EQ(reply.argument, 2);
  EXPECT_EQ(reply.payload[0], 0x30);
}

// Two sessions on their own clocks: one times out, the other is untouched.
TEST_F(LateReplies, SessionsShareNothing) {
  LinkSession a, b;
  MemoryChannel &lineA = UseMemoryChannel(a);
  MemoryChannel &lineB = UseMemoryChannel(b);
  lineA.AnswerNextWrite({{5.0, ReplyFrame(ORDER_ECHO, 0xAA)}});
  lineB.AnswerNextWrite({{0.1, ReplyFrame(ORDER_ECHO, 0xAA)}});
  EXPECT_EQ(LinkRequest(a, ORDER_ECHO).status, LINK_HEADER_TIMEOUT);
  EXPECT_EQ(LinkRequest(b, ORDER_ECHO).status, LINK_OK);
  EXPECT_STREQ(a.status, kHeaderTimeout);
  EXPECT_STREQ(b.status, "");
  EXPECT_NEAR(lineA.Now(), 1.5, 0.01);
  EXPECT_NEAR(lineB.Now(), 0.1, 0.01);
  EXPECT_EQ(a.writeBuf[1], ORDER_ECHO);
  EXPECT_EQ(b.readBuf[2], 0xAA);
}

}  // namespace
