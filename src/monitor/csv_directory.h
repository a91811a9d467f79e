// --csv-dir: one CSV file per sensor and day in the recording's format,
// "<sensor>_<YYYY-MM-DD>.csv" (local date; every character but letters, digits,
// '.' and '-' becomes '_'). A file of the same day is continued, never truncated,
// so a restarted monitor keeps what it wrote before.
//
// Only whole rows reach a file: rows gather in memory and go out in one write per
// batch; a write the disk takes only in part is cut back to its last whole row
// (the rest of the batch is lost and counted). A continued file whose last line
// was torn (a kill, a full disk) is cut back to its last whole row; a file whose
// first line is not the recording's header is not this monitor's and is never
// written to. Each of these is said in the log, and so is writing resuming after
// a failure (tried again every 10 s, while rows come).
//
// seconds: since the file's first row, also in a continued file (from that row's
// time), so a day's file counts from 0 whenever the monitor started.
//
// Not thread-safe: one thread writes.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "sensor_data.h"

class MonitorLog;

class CsvDirectory {
 public:
  // retryAfter: how long a file that failed is left alone while its rows are lost.
  CsvDirectory(const std::string &directory, MonitorLog &log,
               std::chrono::milliseconds retryAfter = std::chrono::seconds(10));
  ~CsvDirectory() { Close(); }
  CsvDirectory(const CsvDirectory &) = delete;
  CsvDirectory &operator=(const CsvDirectory &) = delete;

  // One row. date "YYYY-MM-DD" picks the file (a new date starts a new one), time
  // is the row's local time text, unixMs the same instant; elapsed: seconds on a
  // steady clock, only its differences count.
  void Write(const std::string &sensor, const char *date, const char *time, long long unixMs,
             double elapsed, const MeasurementFrame &frame);
  // Hands every row so far to the files (called at least once a second).
  void Flush();
  void Close();
  // Rows that never reached their file, in all.
  long long LostRows() const { return lostRows_; }

  // A sensor's name as it stands in its file names: two sensors whose stems are
  // equal would share files.
  static std::string FileStem(const std::string &sensor);
  // The file name of a sensor's day, for tests and the log.
  std::string PathOf(const std::string &sensor, const char *date) const;

 private:
  struct File {
    int fd = -1;
    std::string date;
    std::string path;
    std::string pending;  // whole rows not yet written
    long long size = 0;   // bytes in the file, all of them whole rows
    bool baseKnown = false;
    double base = 0;       // elapsed at the file's first row
    bool failing = false;  // since a failure, until a write succeeds again
    long long lost = 0;    // rows lost since that failure
    std::string refused;   // why the file is not written to (said once)
    std::chrono::steady_clock::time_point retryAt{};
  };
  bool Open(File &f, const std::string &sensor, const char *date, long long unixMs, double elapsed);
  bool Continue(File &f, long long unixMs, double elapsed);
  bool WritePending(File &f);
  void Fail(File &f, const std::string &what, int error);
  void Refuse(File &f, const std::string &why);
  void Shut(File &f);
  void CountLost(File &f, long long rows) {
    f.lost += rows;
    lostRows_ += rows;
  }

  std::string directory_;
  MonitorLog &log_;
  std::chrono::milliseconds retryAfter_;
  std::map<std::string, File> files_;
  long long lostRows_ = 0;
};
