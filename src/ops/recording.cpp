// CSV recording of live records.
#include "recording.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "gui.h"
#include "record_row.h"
#include "utility.h"

namespace {

constexpr size_t kBufferBytes = 256 * 1024;

struct Recording {
  std::FILE *file = nullptr;
  std::string path;
  long rows = 0;
  bool failed = false;
  std::chrono::steady_clock::time_point start;
  RecordClock clock;
} g_recording;

char g_buffer[kBufferBytes];

void Fail(void) {
  g_recording.failed = true;
  StopRecording();
}

}  // namespace

int StartRecording(const char *path, char *error, int errorSize) {
  StopRecording();
  g_recording = Recording{};
  if (path == nullptr || path[0] == '\0') {
    if (error) CopyText(error, static_cast<size_t>(errorSize), "no file name");
    return 0;
  }
  // A pipe or device would block or swallow the rows; only files are recorded to.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    if (error) CopyText(error, static_cast<size_t>(errorSize), "not a regular file");
    return 0;
  }
  std::FILE *file = std::fopen(path, "w");
  if (file == nullptr) {
    if (error) CopyText(error, static_cast<size_t>(errorSize), std::strerror(errno));
    return 0;
  }
  std::setvbuf(file, g_buffer, _IOFBF, sizeof g_buffer);
  if (std::fputs(kRecordingHeader, file) < 0 || std::fflush(file) != 0) {
    if (error) CopyText(error, static_cast<size_t>(errorSize), std::strerror(errno));
    std::fclose(file);
    std::remove(path);  // nothing of it is usable
    return 0;
  }
  g_recording.file = file;
  g_recording.path = path;
  g_recording.start = std::chrono::steady_clock::now();
  return 1;
}

long StopRecording(void) {
  if (g_recording.file == nullptr) return g_recording.rows;
  std::FILE *file = g_recording.file;
  g_recording.file = nullptr;
  if (std::fflush(file) != 0) g_recording.failed = true;
  if (std::fclose(file) != 0) g_recording.failed = true;
  return g_recording.rows;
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
  if (n <= 0 ||
      std::fwrite(row, 1, static_cast<size_t>(n), g_recording.file) != static_cast<size_t>(n)) {
    Fail();
    return;
  }
  ++g_recording.rows;
}

void FlushRecording(void) {
  if (g_recording.file != nullptr && std::fflush(g_recording.file) != 0) Fail();
}

int RecordingActive(void) { return g_recording.file != nullptr ? 1 : 0; }
long RecordingRows(void) { return g_recording.rows; }
const char *RecordingPath(void) { return g_recording.path.c_str(); }
int RecordingFailed(void) { return g_recording.failed ? 1 : 0; }
