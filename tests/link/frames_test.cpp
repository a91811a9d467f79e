// Request frames and the CRC-8: byte-exact vectors of every request the tool sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com232.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes out, so a later FillTxBuf cannot change a value already taken for comparison.
Bytes Written(int count) { return Bytes(szWriteBuf, szWriteBuf + count); }

struct RequestCase {
  const char *name;
  unsigned char code;
  unsigned short argument;
  Bytes frame;
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// struct.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

class RequestFrames : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestFrames, BuildsTheExactEightBytes) {
  const RequestCase &c = GetParam();
  // 0xEE occurs in none of the expected frames, so a byte that FillTxBuf leaves unwritten shows up
  // as a mismatch.
  memset(szWriteBuf, 0xEE, sizeof szWriteBuf);
  FillTxBuf(c.code, c.argument, 0);
  EXPECT_EQ(Written(8), c.frame);
  EXPECT_EQ(szWriteBuf[8], 0xEE) << "bytes behind the frame keep what they held";
  EXPECT_EQ(crc8Update(szWriteBuf, 0, 8, crc8Array), 0) << "a sound header sums to 0";
}

// Bytes are sync 0x55, code, argument and length (both low byte first), payload CRC, header CRC.
// With no payload the payload CRC stays at its start value 0xAA. CurveCh2 puts argument 2 into
// byte 2, which changes the last byte too.
INSTANTIATE_TEST_SUITE_P(
    EveryRequest, RequestFrames,
    testing::Values(
        RequestCase{"Echo", 0x05, 0, {0x55, 0x05, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x3C}},
        RequestCase{"ReadRam", 0x02, 0, {0x55, 0x02, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xB9}},
        RequestCase{"ReadEeprom", 0x04, 0, {0x55, 0x04, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x0B}},
        RequestCase{"Firmware", 0x07, 0, {0x55, 0x07, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x52}},
        RequestCase{"Measurement", 0x08, 0, {0x55, 0x08, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x76}},
        RequestCase{"CurveCh0", 0x09, 0, {0x55, 0x09, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x41}},
        RequestCase{"CurveCh1", 0x09, 1, {0x55, 0x09, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x8C}},
        RequestCase{"CurveCh2", 0x09, 2, {0x55, 0x09, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xC2}},
        RequestCase{"Baud115200", 0xBE, 4, {0x55, 0xBE, 0x04, 0x00, 0x00, 0x00, 0xAA, 0xDC}}),
    [](const testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

TEST(Frames, ParameterWriteCarriesTheWordsLowByteFirst) {
  // Payload bytes 0x00, 0x01, ... 0x25 as 19 words.
  for (int i = 0; i < 19; ++i) paraBuf[i] = static_cast<unsigned short>((2 * i + 1) << 8 | 2 * i);
  memset(szWriteBuf, 0xEE, sizeof szWriteBuf);
  FillTxBuf(0x01, 0, 38);
  // 0x26 is the length 38, 0x94 the CRC of the 38 payload bytes, and 0x04 the CRC of the seven
  // header bytes before it.
  EXPECT_EQ(Written(8), (Bytes{0x55, 0x01, 0x00, 0x00, 0x26, 0x00, 0x94, 0x04}));
  // Word 1 is 0x0302 and must leave as 0x02, 0x03, so payload byte i equals i only if the low byte
  // goes first.
  for (int i = 0; i < 38; ++i) EXPECT_EQ(szWriteBuf[8 + i], i) << "payload byte " << i;
  EXPECT_EQ(szWriteBuf[46], 0xEE) << "the frame is 46 bytes";
}

TEST(Frames, CrcStartsAtAAWithoutFinalXor) {
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(crc8Update(digits, 0, 9, crc8Array), 0x6D);
  EXPECT_EQ(crc8Update(digits, 0, 0, crc8Array), 0xAA);
  // With a count of zero the offset has no influence: nothing is read and the start value comes
  // back.
  EXPECT_EQ(crc8Update(digits, 3, 0, crc8Array), 0xAA);
}

TEST(Frames, TableIsTheReflected8CPolynomial) {
  for (int i = 0; i < 256; ++i) {
    unsigned char r = static_cast<unsigned char>(i);
    // Entry 1, for example, runs 0x8C, 0x46, 0x23, 0x9D, 0xC2, 0x61, 0xBC and ends at 0x5E.
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0x8C : r >> 1;
    EXPECT_EQ(crc8Array[i], r) << "entry " << i;
  }
}

TEST(Frames, EchoAnswerPassesTheHeaderCheck) {
  const unsigned char reply[] = {0x55, 0x05, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0xB2};
  EXPECT_EQ(crc8Update(reply, 0, 8, crc8Array), 0);
}

TEST(Frames, AnySingleBitFlipOfAHeaderIsDetected) {
  for (int i = 0; i < 19; ++i) paraBuf[i] = static_cast<unsigned short>(i * 977);
  const unsigned char codes[] = {0x01, 0x02, 0x05, 0x09, 0xBE};
  for (unsigned char code : codes) {
    // Only code 0x09 gets an argument and only 0x01 a payload, so the headers tried include
    // non-zero argument, length and payload CRC fields.
    FillTxBuf(code, code == 0x09 ? 2 : 0, code == 0x01 ? 38 : 0);
    unsigned char header[8];
    memcpy(header, szWriteBuf, 8);
    for (int bit = 0; bit < 64; ++bit) {
      // Bit 13, for example, is mask 0x20 in byte 1. The same XOR after the check restores the
      // byte, so exactly one bit is wrong at a time.
      header[bit / 8] ^= 1 << (bit % 8);
      EXPECT_NE(crc8Update(header, 0, 8, crc8Array), 0) << "code " << int(code) << " bit " << bit;
      header[bit / 8] ^= 1 << (bit % 8);
    }
  }
}

TEST(Frames, OversizedLengthStaysInsideTheBuffers) {
  // The sanitizer build catches a read past paraBuf or a write past szWriteBuf.
  memset(paraBuf, 0, sizeof paraBuf);
  FillTxBuf(0x01, 0, 0xFFFF);
  // The length is read back from the header because the test fixes no exact value, just the two
  // upper bounds. The header CRC must match whatever length was written.
  unsigned short length = szWriteBuf[4] | szWriteBuf[5] << 8;
  EXPECT_LE(length, LINK_MAX_PAYLOAD);
  EXPECT_LE(length, sizeof paraBuf);
  EXPECT_EQ(crc8Update(szWriteBuf, 0, 8, crc8Array), 0);
}

}  // namespace
