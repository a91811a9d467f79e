// CSV recording of live records.
#include "recording.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "gui.h"
#include "outfile.h"
#include "record_row.h"
#include "utility.h"

namespace {

struct Recording {
  OutputFile file = nullptr;  // buffers the rows itself
  std::string path;
  long rows = 0;
  bool failed = false;
  std::string failure;
  std::chrono::steady_clock::time_point start;
  RecordClock clock;
} g_recording;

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
      (OutputFile_Write(file, kRecordingHeader, std::strlen(kRecordingHeader)) != 0 ||
       OutputFile_Flush(file) != 0)) {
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
  const double elapsed = duration<double>(steady_clock::now() - g_recording.start).count();
  char time[48];
  g_recording.clock.Format(ms, time, sizeof time);
  char row[160];
  int n =
      FormatRecordRow(row, sizeof row, time, elapsed, r->measValue, r->inputState, r->triggerState);
  if (n <= 0) return;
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
