// The simulated sensor answers every command of the protocol like a sensor would,
// over loopback TCP and over its pseudo-terminal alike, and keeps answering
// whatever noise or broken clients it meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "child.h"
#include "com232.h"
#include "raw_link.h"
#include "sim_process.h"

namespace {

enum class Transport { kTcp, kPty };

void PrintTo(Transport transport, std::ostream *os) {
  *os << (transport == Transport::kTcp ? "Tcp" : "Pty");
}

const Bytes kEchoReply = {0x55, 0x05, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0xB2};
// Error number 1 in the argument answers requests with an unknown code or an argument out of
// range, while number 2 below answers writes whose payload is damaged or of the wrong size.
const Bytes kBadOrderReply = {0x55, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x1A};
const Bytes kLineErrorReply = {0x55, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0x54};

// The 19 words, 38 bytes, of a parameter set in the order they are sent. Word 17 holds the baud
// index, which the rate change test reads back.
const std::vector<uint16_t> kDefaultParams = {500, 500, 500, 20, 400, 800, 400, 800, 400,   800,
                                              40,  40,  40,  0,  100, 4,   0,   1,   0x1234};

// Decodes the payload low byte first. The division rounds down, so an odd last byte is left out.
std::vector<uint16_t> Words(const Frame &frame) {
  std::vector<uint16_t> words;
  for (size_t i = 0; i < frame.payload.size() / 2; ++i) words.push_back(frame.Word(i));
  return words;
}

// A live record is 11 words: nine values up to 1023 and two states. It starts at word 0 of a
// measurement frame and at word 192 of a trigger reply, behind the curves. Word does not check its
// index, so callers assert the payload size first.
void ExpectLiveRecord(const Frame &frame, size_t offsetWords) {
  for (size_t i = 0; i < 9; ++i) EXPECT_LE(frame.Word(offsetWords + i), 1023) << "word " << i;
  EXPECT_LE(frame.Word(offsetWords + 9), 3) << "inputState";
  EXPECT_LE(frame.Word(offsetWords + 10), 1) << "triggerState";
}

class SimProtocol : public testing::TestWithParam<Transport> {
 protected:
  // Runs while the fixture is being constructed, as the initializer of `link_`, and needs the port
  // or path of a simulator that has already started.
  RawLink Connect() {
    return GetParam() == Transport::kTcp ? RawLink::Tcp(sim_.tcpPort())
                                         : RawLink::Pty(sim_.ptyPath());
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both
  // members without checking them again.
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(link_.ok());
  }

  // Must stay declared before `link_`: members are initialized in this order, and Connect asks
  // `sim_` for its address. Destruction runs the other way, so the link closes before the
  // simulator goes.
  SimProcess sim_;
  RawLink link_ = Connect();
};

TEST_P(SimProtocol, EchoAnswersWithAA) {
  Frame reply;
  ASSERT_TRUE(link_.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply);
}

TEST_P(SimProtocol, FirmwareTextNamesASupportedSensor) {
  Frame reply;
  ASSERT_TRUE(link_.Exchange(0x07, 0, reply));
  ASSERT_TRUE(reply.headerSound());
  EXPECT_TRUE(reply.payloadSound());
  EXPECT_GE(reply.payload.size(), 72u);
  EXPECT_EQ(std::string(reply.payload.begin(), reply.payload.begin() + 9), "T-VEN-KLD");
}

TEST_P(SimProtocol, ParameterSetsLiveApartInRamAndEeprom) {
  Frame reply;
  // Requests 0x02 and 0x04 read the RAM and the EEPROM set, and 0x01 and 0x03 write them. A write
  // is acknowledged with its own order and no payload.
  ASSERT_TRUE(link_.Exchange(0x02, 0, reply));
  ASSERT_TRUE(reply.headerSound() && reply.payloadSound());
  EXPECT_EQ(Words(reply), kDefaultParams);

  std::vector<uint16_t> written = kDefaultParams;
  written[0] = 777;
  written[14] = 1500;
  ASSERT_TRUE(link_.Exchange(0x01, 0, reply, written));
  EXPECT_TRUE(reply.headerSound());
  EXPECT_EQ(reply.order(), 0x01);
  EXPECT_EQ(reply.length(), 0);

  ASSERT_TRUE(link_.Exchange(0x02, 0, reply));
  EXPECT_EQ(Words(reply), written);
  ASSERT_TRUE(link_.Exchange(0x04, 0, reply));
  EXPECT_EQ(Words(reply), kDefaultParams) << "a RAM write leaves the EEPROM alone";

  // A further change makes this set differ from the defaults and from what RAM holds, so the read
  // below can match only if the EEPROM write itself took effect.
  written[1] = 3;
  ASSERT_TRUE(link_.Exchange(0x03, 0, reply, written));
  ASSERT_TRUE(link_.Exchange(0x04, 0, reply));
  EXPECT_EQ(Words(reply), written);
}

TEST_P(SimProtocol, MeasurementFramesMove) {
  // Collects the distinct values of word 0 over 20 frames; two different ones are enough to show
  // movement.
  std::set<uint16_t> firstValues;
  for (int i = 0; i < 20; ++i) {
    Frame reply;
    ASSERT_TRUE(link_.Exchange(0x08, 0, reply));
    ASSERT_TRUE(reply.headerSound() && reply.payloadSound());
    ASSERT_EQ(reply.payload.size(), 22u);
    ExpectLiveRecord(reply, 0);
    firstValues.insert(reply.Word(0));
  }
  EXPECT_GT(firstValues.size(), 1u) << "channel 0 stands still";
}

// --still: a value of its own in every frame, so tests can tell sensors' frames apart.
TEST(SimStill, EveryMeasuredValueReadsTheGivenOne) {
  SimProcess sim({"--still", "321"});
  ASSERT_TRUE(sim.ok());
  RawLink link = RawLink::Tcp(sim.tcpPort());
  for (int i = 0; i < 5; ++i) {
    Frame reply;
    ASSERT_TRUE(link.Exchange(0x08, 0, reply));
    ASSERT_TRUE(reply.headerSound() && reply.payloadSound());
    ASSERT_EQ(reply.payload.size(), 22u);
    ExpectLiveRecord(reply, 0);
    // Only the nine measured values are held at 321. The two state words after them keep their
    // small ranges, which ExpectLiveRecord has just checked.
    for (size_t word = 0; word < 9; ++word) EXPECT_EQ(reply.Word(word), 321) << "word " << word;
  }
}

TEST_P(SimProtocol, TriggerCurvesHoldTwoDipsAndTheirNorm) {
  for (uint16_t channel = 0; channel < 3; ++channel) {
    Frame reply;
    ASSERT_TRUE(link_.Exchange(0x09, channel, reply));
    ASSERT_TRUE(reply.headerSound() && reply.payloadSound()) << "channel " << channel;
    ASSERT_EQ(reply.payload.size(), 406u);
    // The lows start at the top of the range and the highs at the bottom, so the first point
    // replaces both.
    uint16_t lowA = 1023, highA = 0, lowB = 1023, highB = 0;
    for (size_t i = 0; i < 64; ++i) {
      // The payload is three curves of 64 words and a live record: norm at 0 to 63, the raw curves
      // at 64 to 127 and 128 to 191, the record at 192 to 202. That makes 203 words, the 406 bytes
      // asserted above.
      const uint16_t norm = reply.Word(i), a = reply.Word(64 + i), b = reply.Word(128 + i);
      ASSERT_LE(a, 1023);
      ASSERT_LE(b, 1023);
      // The sum is computed in int, so a below b does not wrap: a = 300 and b = 500 give 824. With
      // both at most 1023 the norm stays between 1 and 2047.
      EXPECT_EQ(norm, 1024 + a - b) << "point " << i;
      lowA = std::min(lowA, a), highA = std::max(highA, a);
      lowB = std::min(lowB, b), highB = std::max(highB, b);
    }
    EXPECT_GT(highA - lowA, 200) << "no dip in the first raw curve";
    EXPECT_GT(highB - lowB, 200) << "no dip in the second raw curve";
    ExpectLiveRecord(reply, 192);
  }
}

TEST_P(SimProtocol, BaudChangeIsAnsweredThenReportedInRam) {
  Frame reply;
  ASSERT_TRUE(link_.Exchange(0xBE, 3, reply));
  EXPECT_TRUE(reply.headerSound());
  EXPECT_EQ(reply.order(), 0xBE);
  EXPECT_EQ(reply.length(), 0);
  // The link keeps its old speed on the terminal and is still expected to get an answer, because
  // this simulator runs without --check-baud.
  ASSERT_TRUE(link_.Exchange(0x02, 0, reply));
  EXPECT_EQ(reply.Word(17), 3);
}

TEST_P(SimProtocol, RefusesWhatItCannotDo) {
  struct Refusal {
    const char *what;
    Bytes request;
    Bytes reply;
  };
  Bytes badCrcWrite = RequestBytes(0x01, 0, kDefaultParams);
  // Flipping one bit after the frame was built leaves the header sound, so the refusal has to come
  // from the payload check.
  badCrcWrite.back() ^= 0x01;
  // The bad values lie just outside what is accepted: channels run from 0 to 2, baud index 4 is
  // still valid, and a parameter set has 19 words, not 18.
  const Refusal refusals[] = {
      {"unknown code", RequestBytes(0x06), kBadOrderReply},
      {"curve of channel 3", RequestBytes(0x09, 3), kBadOrderReply},
      {"baud index 5", RequestBytes(0xBE, 5), kBadOrderReply},
      {"write with a bad payload CRC", badCrcWrite, kLineErrorReply},
      {"write of 18 words", RequestBytes(0x03, 0, std::vector<uint16_t>(18, 1)), kLineErrorReply},
  };
  for (const Refusal &refusal : refusals) {
    Frame reply;
    ASSERT_TRUE(link_.Send(refusal.request) && link_.ReadFrame(reply)) << refusal.what;
    EXPECT_EQ(reply.header, refusal.reply) << refusal.what;
  }
  Frame reply;
  // The write of 18 words was aimed at the EEPROM, so any of its ones that had been stored would
  // show in this read.
  ASSERT_TRUE(link_.Exchange(0x04, 0, reply));
  EXPECT_EQ(Words(reply), kDefaultParams) << "a refused write stores nothing";
}

TEST_P(SimProtocol, NoiseBeforeARequestIsSkipped) {
  Bytes noise;
  for (int b = 0; b < 256; ++b)
    if (b != 0x55) noise.push_back(static_cast<uint8_t>(b));
  noise.insert(noise.end(), 40, 0x55);  // sync bytes that never make a sound header
  Bytes badHeader = RequestBytes(0x08);
  // Inverting the CRC byte is certain to make it wrong, so this otherwise valid request 0x08 must
  // be passed over without an answer.
  badHeader[7] ^= 0xFF;
  noise.insert(noise.end(), badHeader.begin(), badHeader.end());
  Bytes hugeHeader = {0x55, 0x01, 0x00, 0x00, 0xF9, 0x0F, 0xAA, 0x00};  // 4089 bytes announced
  // The CRC covers bytes 0 to 6 and goes into byte 7. With a correct CRC, only the length 0x0FF9
  // is left as a reason to reject the header; a simulator that waited for those 4089 bytes would
  // swallow the echo request as payload.
  hugeHeader[7] = crc8Update(hugeHeader.data(), 0, 7, crc8Array);
  noise.insert(noise.end(), hugeHeader.begin(), hugeHeader.end());

  Frame reply;
  // Nothing is read between the noise and the echo, so a reply to any part of the noise would
  // arrive first and fail the comparison.
  ASSERT_TRUE(link_.Send(noise));
  ASSERT_TRUE(link_.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply);
}

INSTANTIATE_TEST_SUITE_P(Transports, SimProtocol, testing::Values(Transport::kTcp, Transport::kPty),
                         [](const testing::TestParamInfo<Transport> &info) {
                           return info.param == Transport::kTcp ? "Tcp" : "Pty";
                         });

TEST(SimClients, AClientThatVanishesMidFrameLeavesNoTrace) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  {
    RawLink first = RawLink::Tcp(sim.tcpPort());
    Bytes half = RequestBytes(0x01, 0, kDefaultParams);
    // Keeps the 8 header bytes and 12 of the 38 payload bytes. The link closes at the end of this
    // block with the write unfinished, and the simulator must forget it, or the next client's
    // request would be taken for the missing payload.
    half.resize(20);
    ASSERT_TRUE(first.Send(half));
  }
  RawLink second = RawLink::Tcp(sim.tcpPort());
  Frame reply;
  ASSERT_TRUE(second.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply);
}

TEST(SimClients, ANewClientReplacesTheOldOne) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  RawLink first = RawLink::Tcp(sim.tcpPort());
  Frame reply;
  ASSERT_TRUE(first.Exchange(0x05, 0, reply));
  RawLink second = RawLink::Tcp(sim.tcpPort());
  // The second client's answer shows that the simulator has taken it on, so the first connection
  // can be expected to be closed by the check below.
  ASSERT_TRUE(second.Exchange(0x05, 0, reply));
  EXPECT_EQ(reply.header, kEchoReply);
  EXPECT_TRUE(first.ReachesEnd());
}

// --sensors: independent sensors in one process, each on its own port; control
// lines reach the first only, the others keep their options on the threads they
// share (a delayed reply comes, and not before its delay), and SIGTERM ends them all.
TEST(SimSensors, ManyInOneProcessAnswerApart) {
  ChildOptions options;
  // Port 0 lets the system choose free ports, so the test has to learn them from the simulator's
  // output.
  options.argv = {KLD7Q_SIM_PATH, "--tcp-port", "0", "--sensors", "3", "--delay-ms", "200"};
  options.lineChannel = true;
  Child sim;
  ASSERT_TRUE(sim.Start(options));
  std::vector<int> ports;
  std::string line;
  while (sim.ReadLine(line, 10000) && line != "READY")
    if (line.rfind("TCP 127.0.0.1:", 0) == 0) ports.push_back(std::stoi(line.substr(14)));
  ASSERT_EQ(line, "READY");
  ASSERT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 3u);

  std::string answer;
  ASSERT_TRUE(sim.Ask("fault no-reply all", answer, 5000));
  EXPECT_EQ(answer, "OK");
  Frame reply;
  RawLink first = RawLink::Tcp(ports[0]);
  ASSERT_TRUE(first.SendRequest(0x05));
  Bytes none;
  // The 300 ms wait is longer than the 200 ms reply delay, so silence here comes from the fault
  // and not from the delay.
  EXPECT_FALSE(first.Read(1, none, 300)) << "the fault reaches the first sensor";
  for (size_t i = 1; i < ports.size(); ++i) {
    RawLink other = RawLink::Tcp(ports[i]);
    ASSERT_TRUE(other.SendRequest(0x05)) << "sensor " << i;
    // 50 ms is well short of the 200 ms delay. The ReadFrame that follows then picks up the same
    // reply when it is due.
    EXPECT_FALSE(other.Read(1, none, 50)) << "sensor " << i << " answered before its delay";
    ASSERT_TRUE(other.ReadFrame(reply)) << "sensor " << i;
    EXPECT_EQ(reply.header, kEchoReply);
    ASSERT_TRUE(other.Exchange(0x05, 0, reply)) << "sensor " << i;
  }
  sim.Stop();
  // WIFEXITED is false for a process ended by a signal, so a simulator that had to be killed fails
  // here, as does one with a nonzero status.
  EXPECT_TRUE(WIFEXITED(sim.exitStatus()) && WEXITSTATUS(sim.exitStatus()) == 0)
      << "every sensor ends on SIGTERM, none needs SIGKILL";
}

}  // namespace
