// A sensor for the monitor's tests: answers or not as the test says, and counts
// its frames so that a test knows what a subscriber must have seen.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "options.h"
#include "sensor_link.h"

struct FakeSensorControl {
  std::atomic<bool> reachable{true};  // Open succeeds
  std::atomic<bool> answering{true};  // ReadFrame and the others' calls succeed
  std::atomic<long> frames{0};        // frames handed out
  std::atomic<int> opens{0};
  std::atomic<long> exchanges{0};       // Exchange calls answered
  std::atomic<int> exchangeMs{0};       // how long an Exchange takes
  std::atomic<long> writes{0};          // WriteParameters calls answered
  std::atomic<int> writeMs{0};          // how long a write takes
  std::atomic<bool> keepsWrites{true};  // false: a write is answered but not stored

  // The sets in RAM and EEPROM, as WriteParameters leaves them.
  ParameterSet Set(int memory) {
    std::lock_guard<std::mutex> lock(mutex);
    return memory == MEMORY_EEPROM ? eeprom : ram;
  }
  void Store(int memory, const ParameterSet &set) {
    std::lock_guard<std::mutex> lock(mutex);
    (memory == MEMORY_EEPROM ? eeprom : ram) = set;
  }
  std::mutex mutex;
  ParameterSet ram{}, eeprom{};
};

class FakeSensor : public SensorLink {
 public:
  explicit FakeSensor(std::shared_ptr<FakeSensorControl> control) : control_(control) {}
  bool Open(std::string *reason) override {
    ++control_->opens;
    if (control_->reachable) return true;
    *reason = "cannot connect: Connection refused";
    return false;
  }
  bool Identify(std::string *firmware, std::string *) override {
    *firmware = "KLD-7Q fake V1.00";
    return true;
  }
  bool ReadParameters(ParameterSet *set, std::string *reason) override {
    return ReadParameters(MEMORY_RAM, set, reason);
  }
  bool ReadFrame(MeasurementFrame *frame, std::string *reason) override {
    if (!control_->answering) return Silent(reason, "measurement frame failed: Timeout");
    long n = ++control_->frames;
    for (int i = 0; i < 9; ++i) frame->measValue[i] = static_cast<unsigned short>(n + i);
    frame->inputState = 1;
    frame->triggerState = static_cast<unsigned short>(n % 8);
    return true;
  }
  void Close() override {}

  // The request comes back as its reply, after exchangeMs.
  bool Exchange(const unsigned char *request, int length, std::vector<unsigned char> *reply,
                std::string *reason) override {
    if (!control_->answering) return Silent(reason, "request failed: Timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(control_->exchangeMs.load()));
    reply->assign(request, request + length);
    ++control_->exchanges;
    return true;
  }
  bool ReadParameters(int memory, ParameterSet *set, std::string *reason) override {
    if (!control_->answering) return Silent(reason, "parameter read failed: Timeout");
    *set = control_->Set(memory);
    return true;
  }
  bool WriteParameters(int memory, const ParameterSet &set, std::string *reason) override {
    if (!control_->answering) return Silent(reason, "parameter write failed: Timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(control_->writeMs.load()));
    if (control_->keepsWrites) control_->Store(memory, set);
    ++control_->writes;
    return true;
  }
  // Channel c's curves count up from c * 100.
  bool ReadCurves(int channel, ChannelCurves *curves, std::string *reason) override {
    if (!control_->answering) return Silent(reason, "trigger curves failed: Timeout");
    for (int i = 0; i < CURVE_POINT_COUNT; ++i) {
      curves->norm[i] = static_cast<unsigned short>(channel * 100 + i);
      curves->raw1[i] = static_cast<unsigned short>(channel * 100 + i + 1);
      curves->raw2[i] = static_cast<unsigned short>(channel * 100 + i + 2);
    }
    return true;
  }

 private:
  static bool Silent(std::string *reason, const char *text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *reason = text;
    return false;
  }
  std::shared_ptr<FakeSensorControl> control_;
};
