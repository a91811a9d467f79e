// A sensor for the monitor's tests: answers or not as the test says, and counts
// its frames so that a test knows what a subscriber must have seen.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "sensor_link.h"

struct FakeSensorControl {
  std::atomic<bool> reachable{true};  // Open succeeds
  std::atomic<bool> answering{true};  // ReadFrame succeeds
  std::atomic<long> frames{0};        // frames handed out
  std::atomic<int> opens{0};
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
  bool ReadParameters(ParameterSet *set, std::string *) override {
    *set = ParameterSet{};
    return true;
  }
  bool ReadFrame(MeasurementFrame *frame, std::string *reason) override {
    if (!control_->answering) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      *reason = "measurement frame failed: Timeout";
      return false;
    }
    long n = ++control_->frames;
    for (int i = 0; i < 9; ++i) frame->measValue[i] = static_cast<unsigned short>(n + i);
    frame->inputState = 1;
    frame->triggerState = static_cast<unsigned short>(n % 8);
    return true;
  }
  void Close() override {}

 private:
  std::shared_ptr<FakeSensorControl> control_;
};
