// The sensor behind the line: its parameter sets in RAM and EEPROM, its firmware
// text, its live measurement record and trigger curves, and how it answers each
// command code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame.h"

namespace sim {

enum : uint8_t {
  kWriteRam = 0x01,
  kReadRam = 0x02,
  kWriteEeprom = 0x03,
  kReadEeprom = 0x04,
  kEcho = 0x05,
  kFirmware = 0x07,
  kMeasurement = 0x08,
  kTriggerCurve = 0x09,
  kChangeBaud = 0xBE,
};

// Argument of an error reply (order number 0).
enum : uint16_t { kErrorBadOrder = 1, kErrorLine = 2 };

constexpr size_t kParamWords = 19;
constexpr size_t kParamBytes = 2 * kParamWords;
constexpr size_t kLiveBytes = 22;
constexpr size_t kCurvePoints = 64;
constexpr size_t kCurveReplyBytes = 3 * 2 * kCurvePoints + kLiveBytes;  // 406
constexpr size_t kFirmwareBytes = 80;
constexpr int kBaudIndexCount = 5;

// Baud rate of an index 0..4 (any other index runs at 19200, as the tool does).
long BaudRate(int baudIndex);

struct Reply {
  uint8_t order = 0;
  uint16_t argument = 0;
  Bytes payload;
  int switchBaudTo = -1;  // a baud change takes effect once this reply is out
};

class Sensor {
 public:
  using ParamSet = std::array<uint16_t, kParamWords>;

  Sensor(uint32_t seed, int baudIndex, const std::string &firmware, size_t firmwareLength);

  // `seconds` is the sensor's running time; the live values move with it.
  Reply Respond(const Request &request, double seconds);

  int baudIndex() const { return baudIndex_; }
  // Switches the line; the parameter set in RAM follows, as the sensor reports it.
  void SetBaudIndex(int baudIndex);
  // value 0..1023: every measured value reads it from now on; -1: they move.
  void HoldStill(int value) { still_ = value; }
  const ParamSet &ram() const { return ram_; }
  const ParamSet &eeprom() const { return eeprom_; }
  // One word of the set in RAM or in EEPROM, as a test prepares or checks it.
  ParamSet &Memory(bool eeprom) { return eeprom ? eeprom_ : ram_; }

  static ParamSet DefaultParams(int baudIndex);
  static std::string DefaultFirmware();

  Bytes LiveRecord(double seconds);
  Bytes TriggerCurves(int channel, double seconds);

 private:
  static Reply Error(uint16_t code) { return Reply{0, code, {}, -1}; }
  static Bytes ParamBytes(const ParamSet &set);
  static bool StoreParams(const Request &request, ParamSet &set);
  int Noise(int amplitude);

  int baudIndex_;
  Bytes firmware_;
  ParamSet ram_;
  ParamSet eeprom_;
  uint32_t random_;
  int still_ = -1;
};

}  // namespace sim
