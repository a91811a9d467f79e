// The monitor on fake sensors in a thread of this test, with the line queues a
// gateway would submit to, and the options its tests start it with.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker.h"
#include "fake_sensor.h"
#include "line_queue.h"
#include "monitor.h"
#include "monitor_log.h"

// A monitor on fake sensors in a thread of its own, its log in a file.
class RunningMonitor {
 public:
  RunningMonitor(MonitorOptions options, const std::string &dir) : options_(std::move(options)) {
    logPath_ = dir + "/monitor.log";
    framesPath_ = dir + "/frames.jsonl";
    logFile_ = std::fopen(logPath_.c_str(), "w");
    framesFile_ = std::fopen(framesPath_.c_str(), "w");
    log_ = std::make_unique<MonitorLog>(false, logFile_);
    std::vector<std::unique_ptr<SensorLink>> links;
    std::vector<LineQueue *> queues;
    for (size_t i = 0; i < options_.targets.size(); ++i) {
      sensors.push_back(std::make_shared<FakeSensorControl>());
      links.push_back(std::make_unique<FakeSensor>(sensors.back()));
      lines.push_back(std::make_unique<LineQueue>());
      queues.push_back(lines.back().get());
    }
    thread_ = std::thread([this, l = std::move(links), q = std::move(queues)]() mutable {
      status_ = RunMonitor(options_, std::move(l), *log_, framesFile_, stop_, std::move(q));
    });
  }
  ~RunningMonitor() { Stop(); }
  // Asks it to stop without waiting for it.
  void RequestStop() { stop_ = true; }
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (logFile_ != nullptr) std::fclose(logFile_), logFile_ = nullptr;
    if (framesFile_ != nullptr) std::fclose(framesFile_), framesFile_ = nullptr;
    return status_;
  }
  std::string Log() const { return ReadAll(logPath_); }
  std::string Frames() const { return ReadAll(framesPath_); }

  std::vector<std::shared_ptr<FakeSensorControl>> sensors;
  std::vector<std::unique_ptr<LineQueue>> lines;  // each sensor's, as a gateway submits to it

 private:
  MonitorOptions options_;
  std::string logPath_, framesPath_;
  std::FILE *logFile_ = nullptr, *framesFile_ = nullptr;
  std::unique_ptr<MonitorLog> log_;
  std::atomic<bool> stop_{false};
  int status_ = -1;
  std::thread thread_;
};

inline MonitorOptions Options(const std::vector<std::string> &names, double rate = 50) {
  MonitorOptions options;
  for (const std::string &name : names) options.targets.push_back({name, LinkTarget{}});
  options.rateHz = rate;
  return options;
}

inline MonitorOptions WithBroker(MonitorOptions options, const std::string &url,
                                 const std::string &id) {
  std::string error;
  EXPECT_TRUE(ParseBrokerUrl(url, &options.broker, &error)) << error;
  options.mqtt = true;
  options.broker.clientId = id;
  return options;
}
