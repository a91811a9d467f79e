// The text of a recording: its header and one row per live record. Shared by the
// window's recording and kld7q's monitor, so both write the same files.
//
// Row: wall-clock time (ISO 8601, local time with milliseconds and UTC offset),
// seconds since the recording started, then the 11 words of the live record.
#pragma once

#include <climits>
#include <cstddef>

extern const char kRecordingHeader[];  // with its line break

// Local wall-clock time as "2024-05-01T12:00:00.123+02:00". The date, time and
// offset of one second are formatted once and kept for the rows of that second.
class RecordClock {
 public:
  // unixMs: milliseconds since 1970 (UTC). Writes at most size bytes, zero-terminated;
  // returns the length.
  int Format(long long unixMs, char *text, size_t size);
  // The local date of the last formatted time as "2024-05-01".
  const char *Date() const { return dateText_; }

 private:
  long long second_ = LLONG_MIN;  // none formatted yet (-1 is a second like any other)
  char secondText_[40] = "";
  char offsetText_[8] = "";
  char dateText_[16] = "";
};

// One row with its line break into row (160 bytes are enough); returns its length,
// or 0 when it does not fit.
int FormatRecordRow(char *row, size_t size, const char *timeText, double seconds,
                    const unsigned short measValue[9], unsigned short inputState,
                    unsigned short triggerState);

// One row read back: its time text is only checked, not kept.
struct RecordRowValues {
  double seconds = 0.0;
  unsigned short measValue[9] = {};
  unsigned short inputState = 0;
  unsigned short triggerState = 0;
};
// Longest row a reader takes; a row of this file format is well under it.
enum { RECORD_ROW_MAX = 256 };
// Reads one row without its line break (a trailing carriage return is allowed).
// Returns nullptr on success, else why it is no row ("13 fields expected",
// "measValue3 is not a number from 0 to 65535", ...).
const char *ParseRecordRow(const char *line, size_t length, RecordRowValues *row);
// 1 when line (without its line break) is the header row.
int IsRecordingHeader(const char *line, size_t length);
