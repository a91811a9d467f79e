// kld7q monitor: a line of sensors watched until stopped. One poller per sensor
// opens it, identifies it, reads its parameter set and then asks for frames at
// its own pace; a lost sensor goes offline and is tried again (1 s doubling to
// 30 s) while the others go on. The pollers hand events through one bounded
// queue to the output thread, which writes the CSV files and standard output and
// feeds the MQTT publisher (its own network thread).
//
// Between its polls a poller serves its line's queue (line_queue.h): the jobs of
// others (gateway clients, broker requests) run with its link, one at a time,
// while its polls keep their time. With a broker the monitor answers requests on
// its sensors' request topics (broker_service.h).
//
// Threads: sensors on sockets (SensorLink::SocketSession) are polled by a few
// event threads, many sensors each, and lent to workers for whatever may wait
// (open, identification, jobs, a retry); every other link has a poller thread of
// its own, with the session it opens there. The calling thread only waits.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "line_queue.h"
#include "link_target.h"
#include "mqtt_publisher.h"
#include "sensor_link.h"

class MonitorLog;

struct MonitorTarget {
  std::string name;  // topic-safe: the <sensor> of the topics, CSV files and lines
  LinkTarget link;
  std::string given = {};    // the name as given, for messages
  std::string gateway = {};  // "ADDR:PORT" when served on a gateway port, in its state
};

struct MonitorOptions {
  std::vector<MonitorTarget> targets;
  double rateHz = 10;  // 0: as fast as the sensor answers (--rate max)
  std::string topicPrefix = kDefaultTopicPrefix;
  bool mqtt = false;
  MqttSettings broker;
  std::string csvDir;
  bool json = false;         // log lines as JSON
  bool readOnly = false;     // others' writes and baud-rate changes are refused
  bool allowWrites = false;  // writes through the broker are answered (not while readOnly)
  // The gateway: targets[i] on port gatewayBase + i (0: a free port each; -1: none).
  int gatewayBase = -1;
  std::string gatewayBind = "127.0.0.1";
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
// lines[i]: the queue of options.targets[i] that others submit to; its poller
// serves it and closes it when the monitor stops. Where none is given (lines
// empty) the monitor makes its own.
int RunMonitor(const MonitorOptions &options, std::vector<std::unique_ptr<SensorLink>> links,
               MonitorLog &log, std::FILE *frames, const std::atomic<bool> &stop,
               std::vector<LineQueue *> lines = {});
