// Reply checking on bytes already received: header decoding, error replies,
// payload CRC and lengths the buffer cannot hold. No line involved: the bytes
// wait on the in-memory channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com232.h"
#include "memory_channel.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A header with its CRC made right, so only the field under test is wrong.
Bytes Header(unsigned char sync, unsigned char order, unsigned short arg, unsigned short length,
             unsigned char payloadCrc) {
  // Argument and length go low byte first: the length 4089 is 0x0FF9 and becomes 0xF9, 0x0F. The
  // last byte is a placeholder until the CRC is known.
  Bytes h = {sync,
             order,
             static_cast<unsigned char>(arg & 0xFF),
             static_cast<unsigned char>(arg >> 8),
             static_cast<unsigned char>(length & 0xFF),
             static_cast<unsigned char>(length >> 8),
             payloadCrc,
             0};
  // Covers the seven bytes before it, so a check over all eight gives 0 even when a field such as
  // the sync byte is deliberately wrong.
  h[7] = crc8Update(h.data(), 0, 7, crc8Array);
  return h;
}

// These bytes have arrived for the exchange.
void Received(const Bytes &bytes) {
  // Clears what an earlier case left, so that old bytes cannot stand in for ones this case never
  // delivered.
  memset(szReadBuf, 0, sizeof szReadBuf);
  UseMemoryChannel();
  MemoryChannelReceived(bytes);
}

// The last three fields are the values expected in the globals of the same names after the checks.
// For a refused header they are the ones SetUp planted.
struct ReplyCase {
  const char *name;
  Bytes reply;
  int headerResult;
  int payloadResult;  // 0: no payload stage
  const char *status;
  unsigned char orderN;
  unsigned short headArg;
  unsigned short rxLen;
};

void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class ReplyChecks : public testing::TestWithParam<ReplyCase> {
 protected:
  void SetUp() override {
    ResetWindowState();
    WindowTarget().serial = false;
    // The status text and the numbers below are markers that no sound reply in the table produces.
    // They show whether a refused header left the decoded fields untouched and whether an accepted
    // one kept the status line.
    CopyStatus("before");
    orderN = 0x42;  // fields of an earlier exchange
    headArg = 0x4242;
    rxLen = 77;
    dataCRC = 0x42;
  }
  static void CopyStatus(const char *text) { snprintf(szStatus, sizeof szStatus, "%s", text); }
};

TEST_P(ReplyChecks, DecodesOrRefuses) {
  const ReplyCase &c = GetParam();
  Received(c.reply);
  // Fatal, because the steps below depend on whether the header was accepted.
  ASSERT_EQ(GetHeaderFrame(), c.headerResult);
  int payload = 0;
  // The payload is checked only after an accepted header that announces one. Otherwise payload
  // stays 0, which the rows use for "no payload stage".
  if (c.headerResult == 1 && rxLen > 0) payload = GetDataFrame(rxLen);
  EXPECT_EQ(payload, c.payloadResult);
  EXPECT_STREQ(szStatus, c.status);
  EXPECT_EQ(orderN, c.orderN);
  EXPECT_EQ(headArg, c.headArg);
  EXPECT_EQ(rxLen, c.rxLen);
}

// A wrong sync byte, a wrong header CRC and a length beyond the buffer all expect this one text.
const char kHeaderBad[] = "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!";

// An error reply has order 0 and its reason in the argument. Its header is sound, so the result is
// still 1 and just the status text tells of the error: argument 1 gives the invalid order text, 2
// the communication text. In PayloadByteChanged the last byte is 0x05 instead of 0x04, so the
// payload CRC 0x46 no longer fits and the payload stage returns -1, while the header fields stay
// decoded.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyChecks,
    testing::Values(
        ReplyCase{"EchoAnswer",
                  {0x55, 0x05, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0xB2},
                  1,
                  0,
                  "before",
                  0x05,
                  0xAA,
                  0},
        ReplyCase{"PayloadSound",
                  {0x55, 0x02, 0x00, 0x00, 0x04, 0x00, 0x46, 0x6D, 0x01, 0x02, 0x03, 0x04},
                  1,
                  1,
                  "before",
                  0x02,
                  0,
                  4},
        ReplyCase{"PayloadByteChanged",
                  {0x55, 0x02, 0x00, 0x00, 0x04, 0x00, 0x46, 0x6D, 0x01, 0x02, 0x03, 0x05},
                  1,
                  -1,
                  "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!",
                  0x02,
                  0,
                  4},
        ReplyCase{"ErrorInvalidOrder",
                  {0x55, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x1A},
                  1,
                  0,
                  "INVALIDE ORDER NUMBER!",
                  0,
                  1,
                  0},
        ReplyCase{"ErrorCommunication",
                  {0x55, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0x54},
                  1,
                  0,
                  "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!",
                  0,
                  2,
                  0},
        ReplyCase{"WrongSyncRightCrc", Header(0x56, 0x05, 0xAA, 0, 0xAA), -1, 0, kHeaderBad, 0x42,
                  0x4242, 77},
        ReplyCase{"HeaderCrcWrong",
                  {0x55, 0x05, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0xB3},
                  -1,
                  0,
                  kHeaderBad,
                  0x42,
                  0x4242,
                  77},
        // A bad header of an error reply keeps the header text.
        ReplyCase{"ErrorReplyCrcWrong",
                  {0x55, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x1B},
                  -1,
                  0,
                  kHeaderBad,
                  0x42,
                  0x4242,
                  77},
        // More than the 4088 bytes behind the header: refused at once, nothing read.
        ReplyCase{"LengthBeyondBuffer", Header(0x55, 0x02, 0, 4089, 0x00), -1, 0, kHeaderBad, 0x42,
                  0x4242, 77}),
    [](const testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

// The counterpart of LengthBeyondBuffer: 8 header bytes and 4088 of payload make 4096, the largest
// reply that must still be accepted, while a length of 4089 is refused.
TEST(ReplyLimits, LongestPayloadFillsTheBufferExactly) {
  ResetWindowState();
  WindowTarget().serial = false;
  // Starts as a whole buffer of payload filler. The first eight bytes are replaced by the header
  // below.
  Bytes reply(LINK_BUFFER_SIZE, 0x5A);
  // The payload CRC is taken from offset LINK_HEADER_SIZE on, so copying the header in afterwards
  // does not change the bytes it covers.
  Bytes header = Header(0x55, 0x09, 0, LINK_MAX_PAYLOAD,
                        crc8Update(reply.data(), LINK_HEADER_SIZE, LINK_MAX_PAYLOAD, crc8Array));
  std::copy(header.begin(), header.end(), reply.begin());
  Received(reply);
  // GetHeaderFrame has to run first, as it sets the rxLen that is handed to GetDataFrame.
  ASSERT_EQ(GetHeaderFrame(), 1);
  EXPECT_EQ(rxLen, LINK_MAX_PAYLOAD);
  // A result of 1 means the CRC matched over the full payload, up to the last byte of the buffer.
  EXPECT_EQ(GetDataFrame(rxLen), 1);
}

}  // namespace
