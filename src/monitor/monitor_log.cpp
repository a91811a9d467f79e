// The monitor's log lines.
#include "monitor_log.h"

#include <chrono>

#include "record_row.h"
#include "report.h"

// Each line is built in full, time stamp included, before the lock is taken, so threads wait for
// one another only during the write and the flush.
long long UnixMillisNow(void) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string LocalTimeNow(void) {
  RecordClock clock;
  char text[48];
  clock.Format(UnixMillisNow(), text, sizeof text);
  return text;
}

void MonitorLog::Say(const std::string &subject, const std::string &what) {
  std::string line;
  if (json_) {
    JsonWriter j;
    j.BeginObject().Field("time", LocalTimeNow()).Field("sensor", subject).Field("what", what);
    line = j.EndObject().Text();
  } else {
    line = LocalTimeNow() + " " + subject + ": " + what;
  }
  // Added to both forms, so the newline goes out in the same write as its line.
  line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}
