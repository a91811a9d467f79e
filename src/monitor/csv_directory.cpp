// The monitor's CSV files, written with write() so that a batch of rows goes out
// in one call and a torn end can be cut off again (ftruncate).
#include "csv_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "monitor_log.h"
#include "record_row.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBatchBytes = 32 * 1024;  // rows gathered before a write
// A row of ours is under 160 bytes: a last line longer than this is no torn row.
constexpr long long kLongestTail = 4096;

const size_t kHeaderLength = std::strlen(kRecordingHeader);

// A row's time "2026-05-01T12:00:00.123+02:00" (or "...Z") as Unix milliseconds.
bool ParseRowTime(const std::string &text, long long *unixMs) {
  int year, month, day, hour, minute, second, millis, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%n", &year, &month, &day, &hour,
                  &minute, &second, &millis, &used) != 7)
    return false;
  const char *rest = text.c_str() + used;
  int offsetMinutes = 0;
  if (*rest == '+' || *rest == '-') {
    int hours, minutes;
    if (std::sscanf(rest + 1, "%2d:%2d", &hours, &minutes) != 2) return false;
    offsetMinutes = (hours * 60 + minutes) * (*rest == '-' ? -1 : 1);
  } else if (*rest != 'Z') {
    return false;
  }
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  const long long seconds = static_cast<long long>(timegm(&utc)) - offsetMinutes * 60LL;
  *unixMs = seconds * 1000 + millis;
  return true;
}

// Up to size bytes of the file from offset.
std::string ReadAt(int fd, long long offset, size_t size) {
  std::string bytes(size, '\0');
  ssize_t n;
  do {
    n = pread(fd, bytes.data(), size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// Writes all of data at the end of the file. On a failure the file is cut back
// to the last whole row that went out; *whole: the bytes of data kept.
bool WriteWhole(int fd, long long *size, const char *data, size_t length, size_t *whole,
                int *error) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      *error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (done == length) {
    *size += static_cast<long long>(length);
    *whole = length;
    return true;
  }
  size_t keep = done;
  while (keep > 0 && data[keep - 1] != '\n') --keep;
  // Should the cut fail too, the next open finds the torn end and cuts it then.
  if (ftruncate(fd, static_cast<off_t>(*size + static_cast<long long>(keep))) == 0 || keep == done)
    *size += static_cast<long long>(keep);
  *whole = keep;
  return false;
}

}  // namespace

CsvDirectory::CsvDirectory(const std::string &directory, MonitorLog &log,
                           std::chrono::milliseconds retryAfter)
    : directory_(directory), log_(log), retryAfter_(retryAfter) {
  // A write past a file-size limit must fail like a full disk, not end the program.
  static const bool ignored = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

std::string CsvDirectory::FileStem(const std::string &sensor) {
  std::string name;
  for (unsigned char c : sensor)
    name += (c < 0x80 && std::isalnum(c)) || c == '.' || c == '-' ? static_cast<char>(c) : '_';
  return name;
}

std::string CsvDirectory::PathOf(const std::string &sensor, const char *date) const {
  return directory_ + "/" + FileStem(sensor) + "_" + date + ".csv";
}

void CsvDirectory::Shut(File &f) {
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
}

void CsvDirectory::Fail(File &f, const std::string &what, int error) {
  if (!f.failing)
    log_.Say("monitor", "cannot " + what + " " + f.path + ": " + std::strerror(error) +
                            "; its rows are lost until it can be written again");
  f.failing = true;
  Shut(f);
  f.retryAt = Clock::now() + retryAfter_;
}

void CsvDirectory::Refuse(File &f, const std::string &why) {
  if (why != f.refused) log_.Say("monitor", why);
  f.refused = why;
  f.failing = true;
  Shut(f);
  f.retryAt = Clock::now() + retryAfter_;
}

bool CsvDirectory::Open(File &f, const std::string &sensor, const char *date, long long unixMs,
                        double elapsed) {
  if (f.fd >= 0) {
    WritePending(f);
    Shut(f);
  }
  if (f.date != date) f.refused.clear();
  f.date = date;
  f.path = PathOf(sensor, date);
  f.pending.clear();
  f.baseKnown = false;
  // O_NONBLOCK: a FIFO of that name must not hold the monitor up; it is refused below.
  f.fd =
      open(f.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (f.fd < 0) {
    Fail(f, "open", errno);
    return false;
  }
  struct stat info;
  if (fstat(f.fd, &info) != 0) {
    Fail(f, "open", errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    Refuse(f, f.path + " is no regular file: " + sensor + "'s rows are not written to it");
    return false;
  }
  f.size = info.st_size;
  if (f.size > 0 && !Continue(f, unixMs, elapsed)) return false;
  if (f.size == 0) {
    size_t whole;
    int error = 0;
    if (!WriteWhole(f.fd, &f.size, kRecordingHeader, kHeaderLength, &whole, &error)) {
      Fail(f, "write", error);
      return false;
    }
  }
  return true;
}

// A file of the same day: its header must be ours, a torn last row is cut off,
// and seconds go on from its first row.
bool CsvDirectory::Continue(File &f, long long unixMs, double elapsed) {
  const std::string head = ReadAt(f.fd, 0, kHeaderLength);
  if (head != kRecordingHeader) {
    const bool tornHeader = f.size == static_cast<long long>(head.size()) &&
                            std::strncmp(kRecordingHeader, head.data(), head.size()) == 0;
    if (!tornHeader) {
      Refuse(f, f.path +
                    " is not this monitor's CSV (its first line is not the header it writes): "
                    "no rows are written to it until it is moved away");
      return false;
    }
    if (ftruncate(f.fd, 0) != 0) {
      Fail(f, "repair", errno);
      return false;
    }
    log_.Say("monitor", f.path + " held a torn header only: started anew");
    f.size = 0;
    return true;
  }
  const long long start = std::max(static_cast<long long>(kHeaderLength), f.size - kLongestTail);
  const std::string tail = ReadAt(f.fd, start, static_cast<size_t>(f.size - start));
  if (!tail.empty() && tail.back() != '\n') {
    const size_t newline = tail.rfind('\n');
    if (newline == std::string::npos && start > static_cast<long long>(kHeaderLength)) {
      Refuse(f, f.path + " ends in a line of over " + std::to_string(kLongestTail) +
                    " bytes, no row of this monitor: no rows are written to it until it is "
                    "moved away");
      return false;
    }
    const long long cut = newline == std::string::npos ? start : start + newline + 1;
    if (ftruncate(f.fd, static_cast<off_t>(cut)) != 0) {
      Fail(f, "repair", errno);
      return false;
    }
    log_.Say("monitor",
             "cut a torn last row of " + std::to_string(f.size - cut) + " bytes off " + f.path);
    f.size = cut;
  }
  if (f.size > static_cast<long long>(kHeaderLength)) {
    const std::string first = ReadAt(f.fd, static_cast<long long>(kHeaderLength), 48);
    long long firstMs;
    if (ParseRowTime(first.substr(0, first.find(',')), &firstMs)) {
      f.base = elapsed - static_cast<double>(unixMs - firstMs) / 1000.0;
      f.baseKnown = true;
    }
  }
  return true;
}

bool CsvDirectory::WritePending(File &f) {
  if (f.fd < 0 || f.pending.empty()) return true;
  size_t whole = 0;
  int error = 0;
  const bool ok = WriteWhole(f.fd, &f.size, f.pending.data(), f.pending.size(), &whole, &error);
  if (ok && f.failing) {
    log_.Say("monitor", "writing " + f.path + " again" +
                            (f.lost > 0 ? "; " + std::to_string(f.lost) + " rows were lost" : ""));
    f.failing = false;
    f.refused.clear();
    f.lost = 0;
  }
  if (!ok)
    CountLost(f, std::count(f.pending.begin() + static_cast<long>(whole), f.pending.end(), '\n'));
  f.pending.clear();
  if (!ok) Fail(f, "write", error);
  return ok;
}

void CsvDirectory::Write(const std::string &sensor, const char *date, const char *time,
                         long long unixMs, double elapsed, const MeasurementFrame &frame) {
  File &f = files_[sensor];
  if (f.fd < 0 || f.date != date) {
    if (f.fd < 0 && f.date == date && Clock::now() < f.retryAt) {
      CountLost(f, 1);
      return;
    }
    if (!Open(f, sensor, date, unixMs, elapsed)) {
      CountLost(f, 1);
      return;
    }
  }
  if (!f.baseKnown) {
    f.base = elapsed;
    f.baseKnown = true;
  }
  char row[160];
  const int n = FormatRecordRow(row, sizeof row, time, elapsed - f.base, frame.measValue,
                                frame.inputState, frame.triggerState);
  if (n <= 0) return;
  f.pending.append(row, static_cast<size_t>(n));
  if (f.pending.size() >= kBatchBytes) WritePending(f);
}

void CsvDirectory::Flush() {
  for (auto &[sensor, f] : files_) WritePending(f);
}

void CsvDirectory::Close() {
  for (auto &[sensor, f] : files_) {
    WritePending(f);
    Shut(f);
    if (f.lost > 0)
      log_.Say("monitor",
               std::to_string(f.lost) + " rows of " + sensor + " were not written to " + f.path);
    f.lost = 0;
  }
}
