// CSV recording of live records.
#include "recording.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "gui.h"
#include "outfile.h"
#include "utility.h"

namespace {

struct Recording {
  OutputFile file = nullptr;  // buffers the rows itself
  std::string path;
  long rows = 0;
  bool failed = false;
  std::string failure;
  std::chrono::steady_clock::time_point start;
  // The date, time and offset of one wall-clock second, formatted once per second.
  long long second = -1;
  char secondText[40] = "";
  char offsetText[8] = "";
} g_recording;

const char kHeader[] =
    "time,seconds,measValue0,measValue1,measValue2,measValue3,measValue4,measValue5,"
    "measValue6,measValue7,measValue8,inputState,triggerState\n";

void FormatSecond(long long second) {
  std::time_t t = static_cast<std::time_t>(second);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(g_recording.secondText, sizeof g_recording.secondText, "%Y-%m-%dT%H:%M:%S", &local);
  char offset[8] = "";
  std::strftime(offset, sizeof offset, "%z", &local);  // +hhmm
  if (std::strlen(offset) == 5)
    std::snprintf(g_recording.offsetText, sizeof g_recording.offsetText, "%.3s:%.2s", offset,
                  offset + 3);
  else
    CopyText(g_recording.offsetText, sizeof g_recording.offsetText, "Z");
  g_recording.second = second;
}

// The file takes the recording whole, or stays as it was with the reason kept.
void Finish(void) {
  if (g_recording.file == nullptr) return;
  if (OutputFile_Commit(g_recording.file, &g_recording.failure) != 0) g_recording.failed = true;
  g_recording.file = nullptr;
}

}  // namespace

int StartRecording(const char *path, char *error, int errorSize) {
  StopRecording();
  g_recording = Recording{};
  if (path == nullptr || path[0] == '\0') {
    if (error) CopyText(error, static_cast<size_t>(errorSize), "no file name");
    return 0;
  }
  // Only a regular file is recorded to: a pipe or device would block or swallow
  // the rows. The header reaches the disk at once, so a full one shows here.
  std::string reason;
  OutputFile file = OutputFile_Open(path, &reason);
  if (file != nullptr &&
      (OutputFile_Write(file, kHeader, sizeof kHeader - 1) != 0 || OutputFile_Flush(file) != 0)) {
    OutputFile_Commit(file, &reason);  // fails with the reason; the old file stays
    file = nullptr;
  }
  if (file == nullptr) {
    if (error) CopyText(error, static_cast<size_t>(errorSize), reason.c_str());
    return 0;
  }
  g_recording.file = file;
  g_recording.path = path;
  g_recording.start = std::chrono::steady_clock::now();
  return 1;
}

long StopRecording(void) {
  Finish();
  return g_recording.failed ? 0 : g_recording.rows;
}

void RecordLiveRecord(const LiveRecord *r) {
  if (g_recording.file == nullptr || r == nullptr) return;
  using namespace std::chrono;
  const auto wall = system_clock::now();
  const long long ms = duration_cast<milliseconds>(wall.time_since_epoch()).count();
  const long long second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  if (second != g_recording.second) FormatSecond(second);
  const double elapsed = duration<double>(steady_clock::now() - g_recording.start).count();
  char row[160];
  int n = std::snprintf(
      row, sizeof row, "%s.%03d%s,%.3f,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u\n", g_recording.secondText,
      static_cast<int>(ms - second * 1000), g_recording.offsetText, elapsed, r->measValue[0],
      r->measValue[1], r->measValue[2], r->measValue[3], r->measValue[4], r->measValue[5],
      r->measValue[6], r->measValue[7], r->measValue[8], r->inputState, r->triggerState);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof row) return;
  if (OutputFile_Write(g_recording.file, row, static_cast<size_t>(n)) != 0) {
    Finish();
    return;
  }
  ++g_recording.rows;
}

void FlushRecording(void) {
  if (g_recording.file != nullptr && OutputFile_Flush(g_recording.file) != 0) Finish();
}

int RecordingActive(void) { return g_recording.file != nullptr ? 1 : 0; }
long RecordingRows(void) { return g_recording.rows; }
const char *RecordingPath(void) { return g_recording.path.c_str(); }
int RecordingFailed(void) { return g_recording.failed ? 1 : 0; }
const char *RecordingFailure(void) { return g_recording.failure.c_str(); }
