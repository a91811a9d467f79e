// Text of recording rows.
#include "record_row.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Builds the CSV text of a recording: a fixed header, a timestamp and the row that joins it with
// the elapsed seconds and the record's words. The caller formats the time first and passes that
// text to FormatRecordRow. Header names and row format must keep the same 13 columns in the same
// order.
const char kRecordingHeader[] =
    "time,seconds,measValue0,measValue1,measValue2,measValue3,measValue4,measValue5,"
    "measValue6,measValue7,measValue8,inputState,triggerState\n";

int RecordClock::Format(long long unixMs, char *text, size_t size) {
  // Rounds down before 1970 too: -1 ms gives second -1 and 999 ms, where plain division would
  // leave negative milliseconds.
  const long long second = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  if (second != second_) {
    std::time_t t = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(secondText_, sizeof secondText_, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(dateText_, sizeof dateText_, "%Y-%m-%d", &local);
    char offset[8] = "";
    std::strftime(offset, sizeof offset, "%z", &local);  // +hhmm
    // Turns "+0200" into "+02:00"; an offset of any other length is written as "Z".
    if (std::strlen(offset) == 5)
      std::snprintf(offsetText_, sizeof offsetText_, "%.3s:%.2s", offset, offset + 3);
    else
      std::snprintf(offsetText_, sizeof offsetText_, "Z");
    second_ = second;
  }
  int n = std::snprintf(text, size, "%s.%03d%s", secondText_,
                        static_cast<int>(unixMs - second * 1000), offsetText_);
  return n < 0 ? 0 : n;
}

int FormatRecordRow(char *row, size_t size, const char *timeText, double seconds,
                    const unsigned short measValue[9], unsigned short inputState,
                    unsigned short triggerState) {
  int n = std::snprintf(row, size, "%s,%.3f,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u\n", timeText, seconds,
                        measValue[0], measValue[1], measValue[2], measValue[3], measValue[4],
                        measValue[5], measValue[6], measValue[7], measValue[8], inputState,
                        triggerState);
  // A row that was cut counts as 0, so RecordLiveRecord skips it instead of writing a partial
  // line.
  return n > 0 && static_cast<size_t>(n) < size ? n : 0;
}
