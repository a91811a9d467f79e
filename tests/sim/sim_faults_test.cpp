// Fault injection of the simulated sensor: each kind spoils exactly the replies it
// is asked to, in the way the tool's failure paths need, and the line is sound
// again afterwards. Also its baud-rate check on the terminal and its help text.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "raw_link.h"
#include "sim_process.h"

namespace {

enum class Transport { kTcp, kPty };

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type it prints.
void PrintTo(Transport transport, std::ostream *os) {
  *os << (transport == Transport::kTcp ? "Tcp" : "Pty");
}

// A complete header: sync 0x55, order 0x05, argument 0x00AA with the low byte first, length 0,
// then 0xAA and the CRC byte. The tests compare all eight bytes, so a single byte left over from
// an earlier reply shifts the frame and shows up as a mismatch.
const Bytes kEchoReply = {0x55, 0x05, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0xB2};

// The count is capped at the bytes present, so a payload that is too short gives a shorter string
// and a failed comparison, not a read past its end.
std::string Text(const Bytes &bytes, size_t count) {
  return std::string(bytes.begin(), bytes.begin() + std::min(count, bytes.size()));
}

// `kind` is the word sent in the simulator's fault command and looked up in its help text, and
// `code` is a request whose reply has what the fault spoils. `check` has to take every byte of the
// spoiled reply off the line, because the test reads the next reply from the same link.
struct FaultCase {
  const char *name;
  const char *kind;
  uint8_t code;
  // Reads and checks what the spoiled reply put on the line.
  std::function<void(RawLink &, Transport)> check;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// The frame must be sound in both CRCs and differ at most in size, so this also serves kinds such
// as short-frame: 10 payload bytes where request 0x08 normally brings 22. A failed ASSERT leaves
// only this helper, and callers notice it through HasFatalFailure.
void ExpectSoundFrame(RawLink &link, uint8_t order, size_t payloadBytes) {
  Frame reply;
  ASSERT_TRUE(link.ReadFrame(reply));
  EXPECT_TRUE(reply.headerSound());
  EXPECT_EQ(reply.order(), order);
  EXPECT_EQ(reply.payload.size(), payloadBytes);
  EXPECT_TRUE(reply.payloadSound());
}

// Takes eight bytes and no payload, which fits replies whose length field, bytes 4 and 5, is zero.
void ExpectHeader(RawLink &link, const Bytes &header) {
  Bytes bytes;
  ASSERT_TRUE(link.Read(8, bytes));
  EXPECT_EQ(bytes, header);
}

// An empty check, as for no-reply, still proves something: the echo that follows must then be the
// first thing on the line. The late reply is delayed by 50 ms, far inside the 5000 ms that Read
// waits by default, so it is read like any other.
const FaultCase kFaultCases[] = {
    {"NoReply", "no-reply", 0x08, [](RawLink &, Transport) {}},
    {"LateReply", "late-reply", 0x08,
     [](RawLink &link, Transport) { ExpectSoundFrame(link, 0x08, 22); }},
    {"BadHeaderCrc", "bad-header-crc", 0x08,
     [](RawLink &link, Transport) {
       // Header and payload are read separately, so that the announced length can be checked
       // although the header CRC is wrong. The 22 payload bytes must be drained too, or they would
       // be taken for the start of the echo reply.
       Frame reply;
       ASSERT_TRUE(link.Read(8, reply.header));
       EXPECT_FALSE(reply.headerSound());
       EXPECT_EQ(reply.length(), 22);
       ASSERT_TRUE(link.Read(22, reply.payload)) << "the payload still follows";
     }},
    {"BadPayloadCrc", "bad-payload-crc", 0x08,
     [](RawLink &link, Transport) {
       Frame reply;
       ASSERT_TRUE(link.ReadFrame(reply));
       EXPECT_TRUE(reply.headerSound());
       EXPECT_EQ(reply.payload.size(), 22u);
       EXPECT_FALSE(reply.payloadSound());
     }},
    {"Error1", "error-1", 0x08,
     [](RawLink &link, Transport) {
       // An error reply has order 0x00 and carries its number in the argument, 1 here and 2 in the
       // next case, which also changes the CRC byte from 0x1A to 0x54.
       ExpectHeader(link, {0x55, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x1A});
     }},
    {"Error2", "error-2", 0x08,
     [](RawLink &link, Transport) {
       ExpectHeader(link, {0x55, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0x54});
     }},
    {"ShortPayload", "short-payload", 0x09,
     [](RawLink &link, Transport) {
       // ReadFrame would go on to look for all 406 announced bytes. Reading 406 / 2 = 203 by hand
       // takes just what was sent, which ends in the middle of a word.
       Frame reply;
       ASSERT_TRUE(link.Read(8, reply.header));
       EXPECT_TRUE(reply.headerSound());
       EXPECT_EQ(reply.length(), 406) << "the full length is announced";
       ASSERT_TRUE(link.Read(203, reply.payload)) << "half of it is sent";
     }},
    {"HugeLength", "huge-length", 0x08,
     [](RawLink &link, Transport) {
       // Only the header is read, since no payload comes to match the announced 5000 bytes.
       Frame reply;
       ASSERT_TRUE(link.Read(8, reply.header));
       EXPECT_TRUE(reply.headerSound());
       EXPECT_EQ(reply.length(), 5000) << "and nothing after the header";
     }},
    {"Drop", "drop", 0x08,
     [](RawLink &link, Transport transport) {
       // The terminal cannot be hung up on: there it is a missing reply.
       if (transport == Transport::kTcp) {
         EXPECT_TRUE(link.ReachesEnd());
       }
     }},
    {"ShortFirmware", "short-firmware", 0x07,
     [](RawLink &link, Transport) {
       // Both CRCs hold and the text is the usual one, so the length alone gives this fault away:
       // 71 bytes, one below the 72 that the other firmware checks ask for.
       Frame reply;
       ASSERT_TRUE(link.ReadFrame(reply));
       EXPECT_TRUE(reply.headerSound() && reply.payloadSound());
       EXPECT_EQ(reply.payload.size(), 71u);
       EXPECT_EQ(Text(reply.payload, 9), "T-VEN-KLD");
     }},
    {"OtherType", "other-type", 0x07,
     [](RawLink &link, Transport) {
       // The reverse of the short firmware: the length is sufficient and the CRCs hold, and only
       // the first nine characters differ.
       Frame reply;
       ASSERT_TRUE(link.ReadFrame(reply));
       EXPECT_TRUE(reply.headerSound() && reply.payloadSound());
       EXPECT_GE(reply.payload.size(), 72u);
       EXPECT_NE(Text(reply.payload, 9), "T-VEN-KLD");
     }},
    {"Pieces", "pieces", 0x09, [](RawLink &link, Transport) { ExpectSoundFrame(link, 0x09, 406); }},
    {"ShortFrame", "short-frame", 0x08,
     [](RawLink &link, Transport) { ExpectSoundFrame(link, 0x08, 10); }},
    {"ZeroLengthParam", "zero-length-param", 0x04,
     [](RawLink &link, Transport) { ExpectSoundFrame(link, 0x04, 4); }},
};

class SimFaults : public testing::TestWithParam<std::tuple<FaultCase, Transport>> {};

TEST_P(SimFaults, SpoilsOneReplyThenTheLineIsSoundAgain) {
  const auto &[fault, transport] = GetParam();
  // Each case starts a simulator of its own, so no fault or count carries over from another. The
  // delay option is passed to all of them but matters to late-reply.
  SimProcess sim({"--late-ms", "50"});
  ASSERT_TRUE(sim.ok());
  RawLink link =
      transport == Transport::kTcp ? RawLink::Tcp(sim.tcpPort()) : RawLink::Pty(sim.ptyPath());
  ASSERT_TRUE(link.ok());

  // The command, for example "fault no-reply 1", goes out before the request, and its count of 1
  // confines the fault to the next matching reply.
  sim.command(std::string("fault ") + fault.kind + " 1");
  ASSERT_TRUE(link.SendRequest(fault.code));
  fault.check(link, transport);
  // A fatal failure inside `check` returns only from `check`, so it has to be asked for here; the
  // line may then still hold unread bytes. After a drop over TCP the connection is gone and cannot
  // carry the echo.
  if (HasFatalFailure() || (std::string(fault.kind) == "drop" && transport == Transport::kTcp))
    return;

  // The next bytes on the line are the answer to the next request, unspoiled.
  Frame reply;
  ASSERT_TRUE(link.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply);
}

// Combines 14 kinds with 2 transports into 28 tests.
INSTANTIATE_TEST_SUITE_P(EveryKind, SimFaults,
                         testing::Combine(testing::ValuesIn(kFaultCases),
                                          testing::Values(Transport::kTcp, Transport::kPty)),
                         [](const testing::TestParamInfo<std::tuple<FaultCase, Transport>> &info) {
                           // Gives names such as "NoReplyTcp". GoogleTest does not accept hyphens
                           // in test names, which is why a case has `name` besides `kind`.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Transport::kTcp ? "Tcp" : "Pty");
                         });

TEST(SimFaultSelection, CommandLineFaultKeepsToItsCodeAndCount) {
  SimProcess sim({"--fault", "error-1", "--fault-code", "0x08", "--fault-count", "2"});
  ASSERT_TRUE(sim.ok());
  RawLink link = RawLink::Tcp(sim.tcpPort());
  // The echoes between the faulty requests must pass untouched and leave the count of 2 alone: the
  // first two 0x08 requests get order 0x00 and the third is answered normally.
  const struct {
    uint8_t code;
    uint8_t order;
  } steps[] = {{0x05, 0x05}, {0x08, 0x00}, {0x05, 0x05}, {0x08, 0x00}, {0x08, 0x08}};
  for (const auto &step : steps) {
    Frame reply;
    ASSERT_TRUE(link.Exchange(step.code, 0, reply));
    EXPECT_EQ(reply.order(), step.order) << "request 0x" << std::hex << int(step.code);
  }
}

TEST(SimFaultSelection, PayloadFaultWaitsForAReplyThatCarriesItsPayload) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  RawLink link = RawLink::Tcp(sim.tcpPort());
  sim.command("fault short-firmware 1");
  Frame reply;
  ASSERT_TRUE(link.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply) << "an echo does not use up the count";
  // The count of 1 is still unspent here, so this reply is cut to 71 bytes and the following one
  // is back at the full 80.
  ASSERT_TRUE(link.Exchange(0x07, 0, reply));
  EXPECT_EQ(reply.payload.size(), 71u);
  ASSERT_TRUE(link.Exchange(0x07, 0, reply));
  EXPECT_EQ(reply.payload.size(), 80u);
}

TEST(SimFaultSelection, ClearEndsAFaultWithoutCount) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  RawLink link = RawLink::Tcp(sim.tcpPort());
  // The arguments are kind, count and code: "all" sets no limit, and 8 selects request 0x08. Three
  // spoiled replies in a row show that the fault does not wear off by itself.
  sim.command("fault error-2 all 8");
  Frame reply;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(link.Exchange(0x08, 0, reply));
    EXPECT_EQ(reply.order(), 0x00);
  }
  sim.command("clear");
  ASSERT_TRUE(link.Exchange(0x08, 0, reply));
  EXPECT_EQ(reply.order(), 0x08);
}

// The benchmark counts the frames the tool fetched by asking the simulator.
TEST(SimControl, CountsRequestsTakenByCode) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  RawLink link = RawLink::Tcp(sim.tcpPort());
  Frame reply;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(link.Exchange(0x08, 0, reply));
  ASSERT_TRUE(link.Exchange(0x05, 0, reply));
  std::string count;
  // Three requests 0x08 and one 0x05 give 3 for code 8, 4 in total without a code, and 0 for a
  // code that was not sent. All replies have been read by now, so no request is still under way.
  ASSERT_TRUE(sim.query("count 8", count));
  EXPECT_EQ(count, "3");
  ASSERT_TRUE(sim.query("count", count));
  EXPECT_EQ(count, "4");
  ASSERT_TRUE(sim.query("count 0", count));
  EXPECT_EQ(count, "0");
}

// At the wrong speed a real line delivers garbage. Waiting a moment for a reply
// that must not come is the only way to see that nothing was understood.
TEST(SimCheckBaud, UnderstandsOnlyRequestsAtItsOwnRate) {
  constexpr int kSilenceMs = 300;
  SimProcess sim({"--check-baud"});
  ASSERT_TRUE(sim.ok());
  RawLink link = RawLink::Pty(sim.ptyPath(), B9600);
  Bytes bytes;
  Frame reply;

  ASSERT_TRUE(link.SendRequest(0x08));
  EXPECT_FALSE(link.Read(1, bytes, kSilenceMs)) << "answered at 9600 baud, set to 19200";
  link.SetSpeed(B19200);
  // Getting the echo and not a 0x08 frame also shows that the request sent at 9600 baud was not
  // merely answered late.
  ASSERT_TRUE(link.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply);

  // The answer to the rate change still arrives at the old 19200 baud, so the link may switch
  // speed only after reading it. Argument 4 selects 115200.
  ASSERT_TRUE(link.Exchange(0xBE, 4, reply));
  EXPECT_EQ(reply.order(), 0xBE);
  ASSERT_TRUE(link.SendRequest(0x08));
  EXPECT_FALSE(link.Read(1, bytes, kSilenceMs)) << "still answered at the old rate";
  link.SetSpeed(B115200);
  ASSERT_TRUE(link.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply);
}

TEST(SimHelp, NamesEveryOptionAndFaultKind) {
  // popen runs the command through a shell, and the single quotes keep a path with spaces in one
  // piece.
  FILE *pipe = popen("'" KLD7Q_SIM_PATH "' --help", "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) help.append(buffer, n);
  // The output has been read to its end before this, so the child cannot be stuck on a full pipe
  // while pclose waits for it. Zero means a normal exit with status 0.
  EXPECT_EQ(pclose(pipe), 0);
  for (const char *option :
       {"--tcp-port", "--no-tcp", "--pty", "--baud-index", "--pace", "--delay-ms", "--firmware",
        "--seed", "--fault", "--fault-count", "--fault-code", "--late-ms", "--check-baud"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // Uses the same table as the fault tests, so a kind added there must also appear in the help
  // text.
  for (const FaultCase &fault : kFaultCases)
    EXPECT_NE(help.find(fault.kind), std::string::npos) << fault.kind;
}

}  // namespace
