// --csv-dir: one CSV file per sensor and day in the recording's format,
// "<sensor>_<YYYY-MM-DD>.csv" (local date; characters unsafe in a file name
// become '_'). A file of the same day is continued, never truncated, so a
// restarted monitor keeps what it wrote before. Not thread-safe: one thread writes.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

class MonitorLog;

class CsvDirectory {
 public:
  CsvDirectory(const std::string &directory, MonitorLog &log) : directory_(directory), log_(log) {}
  ~CsvDirectory() { Close(); }
  CsvDirectory(const CsvDirectory &) = delete;
  CsvDirectory &operator=(const CsvDirectory &) = delete;

  // date "YYYY-MM-DD" picks the file: a new date starts a new one.
  void Write(const std::string &sensor, const char *date, const char *row, size_t length);
  // Hands every row so far to the files (called at least once a second).
  void Flush();
  void Close();

  // The file name of a sensor's day, for tests and the log.
  std::string PathOf(const std::string &sensor, const char *date) const;

 private:
  struct File {
    std::FILE *file = nullptr;
    std::string date;
    std::string path;
    std::chrono::steady_clock::time_point retryAt{};  // after a failure
  };
  bool Open(File &f, const std::string &sensor, const char *date);
  void Fail(File &f, const char *what);

  std::string directory_;
  MonitorLog &log_;
  std::map<std::string, File> files_;
};
