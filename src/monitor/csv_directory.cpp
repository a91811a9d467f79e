// The monitor's CSV files.
#include "csv_directory.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "monitor_log.h"
#include "record_row.h"

namespace {
// Appends rows to one CSV file per sensor and date, kept open between writes. Write opens a file
// on demand and moves on when the date changes; rows may sit in the stream's buffer until Flush or
// Close. Failures go through Fail, which logs them, closes the stream and sets the time before
// which Write drops that sensor's rows for the same date.
constexpr auto kRetryAfter = std::chrono::seconds(10);
}

std::string CsvDirectory::PathOf(const std::string &sensor, const char *date) const {
  std::string name;
  // Other characters become underscores, slashes included, so a name cannot add a directory level:
  // "unit 3/a" gives "unit_3_a".
  for (unsigned char c : sensor) name += std::isalnum(c) || c == '.' || c == '-' ? c : '_';
  return directory_ + "/" + name + "_" + date + ".csv";
}

void CsvDirectory::Fail(File &f, const char *what) {
  log_.Say("monitor", std::string("cannot ") + what + " " + f.path + ": " + std::strerror(errno) +
                          "; its rows are lost until it can be written again");
  if (f.file != nullptr) std::fclose(f.file);
  f.file = nullptr;
  f.retryAt = std::chrono::steady_clock::now() + kRetryAfter;
}

bool CsvDirectory::Open(File &f, const std::string &sensor, const char *date) {
  if (f.file != nullptr) {
    if (std::fclose(f.file) != 0) Fail(f, "write");
    f.file = nullptr;
  }
  // Set before the open is tried, so that after a failure Write recognises the date and waits out
  // the pause.
  f.date = date;
  f.path = PathOf(sensor, date);
  f.file = std::fopen(f.path.c_str(), "a");
  if (f.file == nullptr) {
    Fail(f, "open");
    return false;
  }
  // A file continued after a restart already has its header.
  std::fseek(f.file, 0, SEEK_END);
  if (std::ftell(f.file) == 0 && std::fputs(kRecordingHeader, f.file) < 0) {
    Fail(f, "write");
    return false;
  }
  return true;
}

void CsvDirectory::Write(const std::string &sensor, const char *date, const char *row,
                         size_t length) {
  File &f = files_[sensor];
  if (f.file == nullptr || f.date != date) {
    if (f.file == nullptr && f.date == date && std::chrono::steady_clock::now() < f.retryAt) return;
    if (!Open(f, sensor, date)) return;
  }
  if (std::fwrite(row, 1, length, f.file) != length) Fail(f, "write");
}

void CsvDirectory::Flush() {
  for (auto &[sensor, f] : files_)
    if (f.file != nullptr && std::fflush(f.file) != 0) Fail(f, "write");
}

void CsvDirectory::Close() {
  for (auto &[sensor, f] : files_) {
    if (f.file == nullptr) continue;
    bool ok = std::fflush(f.file) == 0;
    if (std::fclose(f.file) != 0) ok = false;
    // Cleared before Fail, which would otherwise close the same stream again.
    f.file = nullptr;
    if (!ok) Fail(f, "write");
  }
}
