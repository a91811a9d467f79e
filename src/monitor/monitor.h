// kld7q monitor: a line of sensors watched until stopped. One poller per sensor
// opens it, identifies it, reads its parameter set and then asks for frames at
// its own pace; a lost sensor goes offline and is tried again (1 s doubling to
// 30 s) while the others go on. The pollers hand events through one bounded
// queue to the output thread, which writes the CSV files and standard output and
// feeds the MQTT publisher (its own network thread).
//
// Threads: every poller runs on its own thread, with the sensor's session that
// it opens there; the calling thread only waits for them.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link_target.h"
#include "mqtt_publisher.h"
#include "sensor_link.h"

class MonitorLog;

struct MonitorTarget {
  std::string name;  // topic-safe: the <sensor> of the topics, CSV files and lines
  LinkTarget link;
  std::string given = {};  // the name as given, for messages
};

struct MonitorOptions {
  std::vector<MonitorTarget> targets;
  double rateHz = 10;  // 0: as fast as the sensor answers (--rate max)
  std::string topicPrefix = kDefaultTopicPrefix;
  bool mqtt = false;
  MqttSettings broker;
  std::string csvDir;
  bool json = false;  // log lines as JSON
};

enum { kRetryFirstMs = 1000, kRetryLastMs = 30000 };

// What RunMonitor returns when the reader of its JSON lines went away (a closed pipe).
enum { kMonitorReaderGone = -1 };

// Runs until *stop, a stop request (SIGINT/SIGTERM once InstallStopSignals ran) or
// standard output takes no more; then publishes every sensor offline, flushes the
// CSV files and disconnects. links[i] belongs to options.targets[i]. frames: where
// JSON lines go without --mqtt and --csv-dir. Returns 0; 1 when writing standard
// output failed, the broker refused the first connection for good, or frames,
// rows or messages were lost (each said in the log); kMonitorReaderGone when its
// pipe was closed; 128 + the signal when a second stop request cut the hand-over
// to the broker short.
int RunMonitor(const MonitorOptions &options, std::vector<std::unique_ptr<SensorLink>> links,
               MonitorLog &log, std::FILE *frames, const std::atomic<bool> &stop);
