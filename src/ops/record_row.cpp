// Text of recording rows.
#include "record_row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Turns measurements into comma-separated recording lines and parses such lines back.
// RecordClock::Format makes the time text that FormatRecordRow puts in front of the numbers;
// ParseRecordRow splits a line into the same 13 fields and checks each. The field order is
// repeated in this header, the row format, kFieldNames and the parser, so a change to one has to
// be made in all four.
const char kRecordingHeader[] =
    "time,seconds,measValue0,measValue1,measValue2,measValue3,measValue4,measValue5,"
    "measValue6,measValue7,measValue8,inputState,triggerState\n";

// The calendar texts are rebuilt only when the second changes; otherwise just the milliseconds are
// new. Returns the full length without the terminator, even when text was too small and got a cut
// copy.
int RecordClock::Format(long long unixMs, char *text, size_t size) {
  // Rounds down for times before 1970 as well: -1 ms gives second -1 and 999 ms. Plain division
  // would give second 0 and -1 ms, which the digit arithmetic below can't write.
  const long long second = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  if (second != second_) {
    std::time_t t = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(secondText_, sizeof secondText_, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(dateText_, sizeof dateText_, "%Y-%m-%d", &local);
    char offset[8] = "";
    std::strftime(offset, sizeof offset, "%z", &local);  // +hhmm
    // Turns "+0130" into "+01:30"; an offset of any other length becomes "Z".
    if (std::strlen(offset) == 5)
      std::snprintf(offsetText_, sizeof offsetText_, "%.3s:%.2s", offset, offset + 3);
    else
      std::snprintf(offsetText_, sizeof offsetText_, "Z");
    second_ = second;
  }
  // Once a frame: put together by hand, as snprintf("%s.%03d%s") would.
  const int ms = static_cast<int>(unixMs - second * 1000);
  char whole[sizeof secondText_ + 4 + sizeof offsetText_];
  const size_t head = std::strlen(secondText_), tail = std::strlen(offsetText_);
  std::memcpy(whole, secondText_, head);
  whole[head] = '.';
  whole[head + 1] = static_cast<char>('0' + ms / 100);
  whole[head + 2] = static_cast<char>('0' + ms / 10 % 10);
  whole[head + 3] = static_cast<char>('0' + ms % 10);
  std::memcpy(whole + head + 4, offsetText_, tail);
  const size_t length = head + 4 + tail;
  if (size > 0) {
    const size_t kept = std::min(length, size - 1);
    std::memcpy(text, whole, kept);
    text[kept] = '\0';
  }
  return static_cast<int>(length);
}

int FormatRecordRow(char *row, size_t size, const char *timeText, double seconds,
                    const unsigned short measValue[9], unsigned short inputState,
                    unsigned short triggerState) {
  int n = std::snprintf(row, size, "%s,%.3f,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u\n", timeText, seconds,
                        measValue[0], measValue[1], measValue[2], measValue[3], measValue[4],
                        measValue[5], measValue[6], measValue[7], measValue[8], inputState,
                        triggerState);
  // A row that did not fit counts as failed and gives 0. n equal to size is already too long,
  // since the terminator needs a byte.
  return n > 0 && static_cast<size_t>(n) < size ? n : 0;
}

namespace {

const char *const kFieldNames[13] = {"time",        "seconds",    "measValue0", "measValue1",
                                     "measValue2",  "measValue3", "measValue4", "measValue5",
                                     "measValue6",  "measValue7", "measValue8", "inputState",
                                     "triggerState"};

size_t WithoutReturn(const char *line, size_t length) {
  return length > 0 && line[length - 1] == '\r' ? length - 1 : length;
}

bool ParseWord(const char *text, size_t length, unsigned short *word) {
  // Five digits at most keep value below 100000, so the sum can't overflow; 65536 to 99999 are
  // refused after the loop. Leading zeros pass: "00042" is 42.
  if (length == 0 || length > 5) return false;
  unsigned value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (value > 65535) return false;
  *word = static_cast<unsigned short>(value);
  return true;
}

bool ParseSeconds(const char *text, size_t length, double *seconds) {
  char buffer[40];
  if (length == 0 || length >= sizeof buffer) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    // Keeps out what strtod would otherwise accept, such as signs, exponents, hex, "inf" and
    // leading spaces.
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  char *end = nullptr;
  const double value = std::strtod(buffer, &end);
  // strtod must have used the whole field: "1.2.3" stops after "1.2" and "." converts nothing, so
  // both are refused.
  if (end != buffer + length || !std::isfinite(value)) return false;
  *seconds = value;
  return true;
}

}  // namespace

int IsRecordingHeader(const char *line, size_t length) {
  length = WithoutReturn(line, length);
  const size_t header = std::strlen(kRecordingHeader) - 1;  // without its line break
  return length == header && std::memcmp(line, kRecordingHeader, header) == 0 ? 1 : 0;
}

// Returns nullptr on success, else the reason. The text in reason is overwritten by the thread's
// next bad word. After an error row->seconds may already be set, while the words are stored only
// once all are valid.
const char *ParseRecordRow(const char *line, size_t length, RecordRowValues *row) {
  thread_local char reason[64];
  length = WithoutReturn(line, length);
  if (length > RECORD_ROW_MAX) return "line too long";
  const char *fields[13];
  size_t lengths[13];
  size_t count = 0, start = 0;
  // Runs one step past the end so that the end of the line closes the last field; line[length]
  // itself is not read.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && line[i] != ',') continue;
    // Checked before storing, so a 14th field can't write beyond the arrays.
    if (count == 13) return "13 fields expected";
    fields[count] = line + start;
    lengths[count] = i - start;
    ++count;
    start = i + 1;
  }
  if (count != 13) return "13 fields expected";
  // The time text is checked only for its length, 1 to 40 characters, and is not stored in row.
  if (lengths[0] == 0 || lengths[0] > 40) return "time is missing";
  if (!ParseSeconds(fields[1], lengths[1], &row->seconds)) return "seconds is not a number";
  unsigned short words[11];
  for (int w = 0; w < 11; ++w) {
    if (!ParseWord(fields[2 + w], lengths[2 + w], &words[w])) {
      std::snprintf(reason, sizeof reason, "%s is not a number from 0 to 65535",
                    kFieldNames[2 + w]);
      return reason;
    }
  }
  std::memcpy(row->measValue, words, sizeof row->measValue);
  row->inputState = words[9];
  row->triggerState = words[10];
  return nullptr;
}
