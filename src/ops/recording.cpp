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
#include "window_state.h"

namespace {

RecordingState &Recording(void) { return Window().recording; }

// The file takes the recording whole, or stays as it was with the reason kept.
void Finish(void) {
  RecordingState &recording = Recording();
  if (recording.file == nullptr) return;
  if (OutputFile_Commit(recording.file, &recording.failure) != 0) recording.failed = true;
  recording.file = nullptr;
}

}  // namespace

int StartRecording(const char *path, char *error, int errorSize) {
  StopRecording();
  RecordingState &recording = Recording();
  recording = RecordingState{};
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
  recording.file = file;
  recording.path = path;
  recording.start = std::chrono::steady_clock::now();
  return 1;
}

long StopRecording(void) {
  Finish();
  const RecordingState &recording = Recording();
  return recording.failed ? 0 : recording.rows;
}

void RecordLiveRecord(const LiveRecord *r) {
  RecordingState &recording = Recording();
  if (recording.file == nullptr || r == nullptr) return;
  using namespace std::chrono;
  const auto wall = system_clock::now();
  const long long ms = duration_cast<milliseconds>(wall.time_since_epoch()).count();
  const double elapsed = duration<double>(steady_clock::now() - recording.start).count();
  char time[48];
  recording.clock.Format(ms, time, sizeof time);
  char row[160];
  int n =
      FormatRecordRow(row, sizeof row, time, elapsed, r->measValue, r->inputState, r->triggerState);
  if (n <= 0) return;
  if (OutputFile_Write(recording.file, row, static_cast<size_t>(n)) != 0) {
    Finish();
    return;
  }
  ++recording.rows;
}

void FlushRecording(void) {
  if (Recording().file != nullptr && OutputFile_Flush(Recording().file) != 0) Finish();
}

int RecordingActive(void) { return Recording().file != nullptr ? 1 : 0; }
long RecordingRows(void) { return Recording().rows; }
const char *RecordingPath(void) { return Recording().path.c_str(); }
int RecordingFailed(void) { return Recording().failed ? 1 : 0; }
const char *RecordingFailure(void) { return Recording().failure.c_str(); }
