// The monitor's log: one line per change of state on standard error, as text
// ("<time> <subject>: <what>") or, with --json, one JSON object per line. Lines
// from every thread come out whole. Secrets never reach it: callers pass texts
// that hold none.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class MonitorLog {
 public:
  explicit MonitorLog(bool json, std::FILE *out = stderr) : json_(json), out_(out) {}
  // subject: a sensor's name, "broker" or "monitor".
  void Say(const std::string &subject, const std::string &what);

 private:
  bool json_;
  std::FILE *out_;
  std::mutex mutex_;
};

// Now as local ISO 8601 with milliseconds and UTC offset, as frames carry it.
std::string LocalTimeNow(void);
long long UnixMillisNow(void);
