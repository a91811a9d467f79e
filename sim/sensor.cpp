/*
 * Plays the sensor behind the link: Respond takes one parsed request and returns the reply's
 * contents, leaving framing, faults and timing to its caller. Parameter requests read or replace
 * one of two word sets, while measurements and curves are computed from the time passed in plus
 * noise. The noise state advances with every sample, so equal replies need the same seed and the
 * same sequence of requests and times.
 */
#include "sensor.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Low byte first, as StoreParams reads it back: 0x1234 goes out as 34 12.
void PutWord(Bytes &bytes, int value) {
  const uint16_t word = static_cast<uint16_t>(value);
  bytes.push_back(word & 0xFF);
  bytes.push_back(word >> 8);
}

// Rounds first, then limits, so noise cannot push a reading outside 10 bits: -3.2 becomes 0 and
// 1025 becomes 1023.
int Clamp10Bit(double value) { return std::clamp(static_cast<int>(std::lround(value)), 0, 1023); }

// A dip of a trigger curve: the shadow of the object passing the laser line.
double Dip(double point, double centre, double width, double depth) {
  // A bell curve: the full depth at the centre, about 61 % of it one width away.
  const double d = (point - centre) / width;
  return depth * std::exp(-0.5 * d * d);
}

}  // namespace

// An index outside the table gets 19200, the rate of index 1.
long BaudRate(int baudIndex) {
  static const long rates[kBaudIndexCount] = {9600, 19200, 38400, 57600, 115200};
  return baudIndex >= 0 && baudIndex < kBaudIndexCount ? rates[baudIndex] : 19200;
}

// Both parameter sets start out equal. A zero seed is replaced because the shifts and XORs in
// Noise would keep a zero state at zero for good.
Sensor::Sensor(uint32_t seed, int baudIndex, const std::string &firmware, size_t firmwareLength)
    : baudIndex_(baudIndex),
      firmware_(firmware.begin(), firmware.end()),
      ram_(DefaultParams(baudIndex)),
      eeprom_(DefaultParams(baudIndex)),
      random_(seed ? seed : 1) {
  // Zero bytes after the text, as the sensor's fixed-size info block has them.
  firmware_.resize(std::min(firmwareLength, kMaxPayload), 0);
}

// The position is the word's number on the wire and in the "word" control line, so the order must
// stay: the baud index is word 17, the reserved word 18.
Sensor::ParamSet Sensor::DefaultParams(int baudIndex) {
  return ParamSet{500,
                  500,
                  500,  // laser power of channels 0..2
                  20,   // scan frequency
                  400,
                  800,
                  400,
                  800,
                  400,
                  800,  // raw limits low/high of channels 0..2
                  40,
                  40,
                  40,   // trigger thresholds
                  0,    // output polarity
                  100,  // hold time
                  4,    // averaging
                  0,    // diameter check off
                  static_cast<uint16_t>(baudIndex),
                  0x1234};  // reserved word, carried through by the tool
}

std::string Sensor::DefaultFirmware() {
  return "T-VEN-KLD-7Q laser trigger sensor  FW 3.14  2026-11-02  SN 00421";
}

// Only the RAM set follows the change; the EEPROM set keeps its word 17.
void Sensor::SetBaudIndex(int baudIndex) {
  baudIndex_ = baudIndex;
  ram_[17] = static_cast<uint16_t>(baudIndex);
}

Reply Sensor::Respond(const Request &request, double seconds) {
  // Checked before the code, so a damaged payload gets the line error even when the code is
  // unknown.
  if (!request.payloadCrcOk) return Error(kErrorLine);
  Reply reply{request.code, 0, {}, -1};
  switch (request.code) {
    case kWriteRam:
      return StoreParams(request, ram_) ? reply : Error(kErrorLine);
    case kWriteEeprom:
      return StoreParams(request, eeprom_) ? reply : Error(kErrorLine);
    case kReadRam:
      reply.payload = ParamBytes(ram_);
      return reply;
    case kReadEeprom:
      reply.payload = ParamBytes(eeprom_);
      return reply;
    case kEcho:
      reply.argument = 0xAA;
      return reply;
    case kFirmware:
      reply.payload = firmware_;
      return reply;
    case kMeasurement:
      reply.payload = LiveRecord(seconds);
      return reply;
    case kTriggerCurve:
      if (request.argument > 2) return Error(kErrorBadOrder);
      reply.argument = request.argument;
      reply.payload = TriggerCurves(request.argument, seconds);
      return reply;
    case kChangeBaud:
      if (request.argument >= kBaudIndexCount) return Error(kErrorBadOrder);
      reply.argument = request.argument;
      // Only announces the switch. The reply still has to leave at the old rate, so SetBaudIndex
      // must be called after it is out.
      reply.switchBaudTo = request.argument;
      return reply;
    default:
      return Error(kErrorBadOrder);
  }
}

Bytes Sensor::ParamBytes(const ParamSet &set) {
  Bytes bytes;
  for (uint16_t word : set) PutWord(bytes, word);
  return bytes;
}

// A payload of the wrong size leaves the set untouched. Writing word 17 changes the stored word,
// not baudIndex_.
bool Sensor::StoreParams(const Request &request, ParamSet &set) {
  if (request.payload.size() != kParamBytes) return false;
  for (size_t i = 0; i < kParamWords; ++i)
    set[i] = request.payload[2 * i] | (request.payload[2 * i + 1] << 8);
  return true;
}

// A xorshift step, then a remainder moved to be centred on zero: amplitude 6 gives 0..12 less 6,
// so -6..6.
int Sensor::Noise(int amplitude) {
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return static_cast<int>(random_ % (2 * amplitude + 1)) - amplitude;
}

// Builds 11 words, 22 bytes: three pairs of readings, their three distances, the inputs and the
// output.
Bytes Sensor::LiveRecord(double seconds) {
  int values[9];
  for (int c = 0; c < 3; ++c) {
    const double a = 520 + 260 * std::sin(kTwoPi * seconds / (5.0 + 1.3 * c) + c);
    const double b = 480 + 220 * std::sin(kTwoPi * seconds / (7.0 + 1.7 * c) + 2 * c + 1);
    values[2 * c] = Clamp10Bit(a + Noise(6));
    values[2 * c + 1] = Clamp10Bit(b + Noise(6));
    // Taken from the values before noise, so it can differ slightly from the gap between the two
    // readings sent.
    values[6 + c] = Clamp10Bit(std::fabs(a - b));
  }
  // Comes after the noise is drawn, so the generator advances as usual; the two state words below
  // keep changing.
  if (still_ >= 0) std::fill(std::begin(values), std::end(values), still_);
  Bytes record;
  for (int value : values) PutWord(record, value);
  // Steps through 0..3, each held for 2.5 s: at 6 s it is 2, at 10 s it is 0 again.
  PutWord(record, static_cast<int>(seconds / 2.5) % 4);  // IN0/IN1 change now and then
  PutWord(record, static_cast<int>(seconds / 0.8) % 2);  // trigger output toggles
  return record;
}

Bytes Sensor::TriggerCurves(int channel, double seconds) {
  int rawA[kCurvePoints], rawB[kCurvePoints];
  const double centreA = 22 + 5 * std::sin(kTwoPi * seconds / 6 + channel);
  const double centreB = 42 + 5 * std::sin(kTwoPi * seconds / 8 + 2 * channel);
  const double width = 3.5 + 0.5 * channel;
  const double depthA = 520 + 40 * std::sin(seconds);
  for (size_t i = 0; i < kCurvePoints; ++i) {
    rawA[i] = Clamp10Bit(880 - Dip(i, centreA, width, depthA) + Noise(4));
    rawB[i] = Clamp10Bit(860 - Dip(i, centreB, width, 480) + Noise(4));
  }
  Bytes payload;
  // The offset keeps the difference positive: with both curves in 0..1023 it stays in 1..2047.
  for (size_t i = 0; i < kCurvePoints; ++i) PutWord(payload, 1024 + rawA[i] - rawB[i]);
  for (int value : rawA) PutWord(payload, value);
  for (int value : rawB) PutWord(payload, value);
  // The curve reply ends with a fresh live record, which draws its own noise after the curves.
  const Bytes live = LiveRecord(seconds);
  payload.insert(payload.end(), live.begin(), live.end());
  return payload;
}

}  // namespace sim
