// The gateway's reader of a client's bytes: whole requests out of any pieces,
// noise skipped as the sensor skips it, a half request dropped once stale, and
// a client that floods refused.
#include "gateway_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Frame(unsigned char code, unsigned short argument = 0, Bytes payload = {}) {
  Bytes frame(LINK_HEADER_SIZE + payload.size());
  std::copy(payload.begin(), payload.end(), frame.begin() + LINK_HEADER_SIZE);
  SealFrame(frame.data(), code, argument, static_cast<unsigned short>(payload.size()));
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes BadHeaderCrc(Bytes frame) {
  frame[7] ^= 0x01;
  return frame;
}

std::vector<Bytes> ReadAllOf(RequestReader &reader) {
  std::vector<Bytes> requests;
  for (Bytes request; reader.Next(&request);) requests.push_back(request);
  return requests;
}

struct StreamCase {
  const char *name;
  Bytes stream;
  std::vector<Bytes> requests;
  size_t noise;  // skipped in all
};

void PrintTo(const StreamCase &c, std::ostream *out) { *out << c.name; }

class ReaderStreams : public ::testing::TestWithParam<StreamCase> {};

// Whole at once, byte by byte and in 5-byte pieces alike.
TEST_P(ReaderStreams, GiveTheSameRequestsInAnyPieces) {
  const StreamCase &c = GetParam();
  for (size_t piece : {c.stream.size(), size_t{1}, size_t{5}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    RequestReader reader;
    std::vector<Bytes> requests;
    for (size_t at = 0; at < c.stream.size(); at += piece) {
      const size_t n = std::min(piece, c.stream.size() - at);
      ASSERT_TRUE(reader.Feed(c.stream.data() + at, n, 0));
      for (const Bytes &request : ReadAllOf(reader)) requests.push_back(request);
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(reader.DroppedBytes(), c.noise);
  }
}

const Bytes kWrite = Frame(ORDER_WRITE_RAM, 0, Bytes(38, 0x11));
const Bytes kRead = Frame(ORDER_READ_RAM);
const Bytes kCurve = Frame(ORDER_TRIGGER_CURVE, 2);
// A sound header announcing one byte more than the link takes.
const Bytes kTooLong = [] {
  // Sealed over a payload of zeros (the seal reads it), which is then left off.
  Bytes header(LINK_HEADER_SIZE + LINK_MAX_PAYLOAD + 1);
  SealFrame(header.data(), ORDER_WRITE_RAM, 0, LINK_MAX_PAYLOAD + 1);
  header.resize(LINK_HEADER_SIZE);
  return header;
}();

INSTANTIATE_TEST_SUITE_P(
    Streams, ReaderStreams,
    ::testing::Values(
        StreamCase{"OneRead", kRead, {kRead}, 0},
        StreamCase{"WriteWithItsPayload", kWrite, {kWrite}, 0},
        StreamCase{"ThreeBackToBack", Join({kRead, kWrite, kCurve}), {kRead, kWrite, kCurve}, 0},
        StreamCase{"NoiseBeforeARequest", Join({{0x00, 0x55, 0x12, 0xFF}, kRead}), {kRead}, 4},
        StreamCase{"HeaderWithABadCrcIsNoise", Join({BadHeaderCrc(kCurve), kRead}), {kRead}, 8},
        StreamCase{"LengthBeyondTheMaximumIsNoise", Join({kTooLong, kRead}), {kRead}, 8},
        StreamCase{"OnlyNoise", Bytes(100, 0x55), {}, 93}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RequestReader, AHalfRequestGoesStaleAfterItsTimeNotBefore) {
  RequestReader reader;
  ASSERT_TRUE(reader.Feed(kWrite.data(), 20, 10.0));
  ASSERT_TRUE(ReadAllOf(reader).empty());
  EXPECT_DOUBLE_EQ(reader.StaleDeadline(), 10.0 + RequestReader::kStaleSeconds);
  // More of it keeps the time of its first byte: a trickle cannot hold it forever.
  ASSERT_TRUE(reader.Feed(kWrite.data() + 20, 5, 12.0));
  EXPECT_FALSE(reader.DropStale(12.9));
  EXPECT_TRUE(reader.DropStale(13.0));
  EXPECT_EQ(reader.Waiting(), 0u);
  EXPECT_LT(reader.StaleDeadline(), 0);
  // The next request is not swallowed by the rest of the broken one.
  ASSERT_TRUE(reader.Feed(kRead.data(), kRead.size(), 14.0));
  EXPECT_EQ(ReadAllOf(reader), std::vector<Bytes>{kRead});
}

TEST(RequestReader, WholeRequestsWaitBehindOneInFlightUpToTheBound) {
  RequestReader reader;
  Bytes request;
  ASSERT_TRUE(reader.Feed(kRead.data(), kRead.size(), 0));
  ASSERT_TRUE(reader.Next(&request));  // in flight: the next ones only wait
  size_t fed = 0;
  while (fed + kWrite.size() <= RequestReader::kWaitingLimit) {
    ASSERT_TRUE(reader.Feed(kWrite.data(), kWrite.size(), 0));
    fed += kWrite.size();
  }
  EXPECT_FALSE(reader.Feed(kWrite.data(), kWrite.size(), 0)) << "beyond the bound: flooding";
  EXPECT_EQ(reader.Waiting(), fed) << "a refused piece is not taken";
  EXPECT_EQ(ReadAllOf(reader).size(), fed / kWrite.size());
}

}  // namespace
