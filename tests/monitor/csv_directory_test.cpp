// The monitor's CSV files: only whole rows reach them, on a full disk too (a
// file-size limit fails a write as a full disk does), a continued file is
// repaired or refused, and seconds count from the file's first row.
#include "csv_directory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "broker.h"
#include "monitor_log.h"
#include "record_row.h"
#include "temp_dir.h"

namespace {

constexpr long long kMidnight = 1798675200000LL;  // a local day's rows follow it

class CsvFiles : public testing::Test {
 protected:
  void SetUp() override {
    logPath_ = dir_.file("monitor.log");
    logFile_ = std::fopen(logPath_.c_str(), "w");
    log_ = std::make_unique<MonitorLog>(false, logFile_);
  }
  void TearDown() override {
    LimitFileSize(RLIM_INFINITY);
    log_.reset();
    std::fclose(logFile_);
  }
  static void LimitFileSize(rlim_t bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::unique_ptr<CsvDirectory> Directory(
      std::chrono::milliseconds retry = std::chrono::seconds(10)) {
    return std::make_unique<CsvDirectory>(dir_.path().string(), *log_, retry);
  }
  // A row of sensor "s" at unixMs (its local date picks the file), elapsed as given.
  void Row(CsvDirectory &csv, long long unixMs, double elapsed, unsigned short value = 7) {
    char time[48];
    clock_.Format(unixMs, time, sizeof time);
    MeasurementFrame frame{};
    for (unsigned short &v : frame.measValue) v = value;
    csv.Write("s", clock_.Date(), time, unixMs, elapsed, frame);
    date_ = clock_.Date();
  }
  std::string Path() const { return dir_.file("s_" + date_ + ".csv"); }
  std::string Log() const { return ReadAll(logPath_); }
  // The seconds column of every row, checking each row is whole.
  static std::vector<std::string> Seconds(const std::string &text) {
    static const std::regex row(
        R"(\d{4}-\d\d-\d\dT[0-9:.]+([+-]\d\d:\d\d|Z),(\d+\.\d{3})(,\d+){11})");
    std::vector<std::string> seconds;
    std::istringstream lines(text.substr(text.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, row)) << "torn or glued: " << line;
      seconds.push_back(match[2]);
    }
    return seconds;
  }

  TempDir dir_;
  std::string logPath_, date_;
  std::FILE *logFile_ = nullptr;
  std::unique_ptr<MonitorLog> log_;
  RecordClock clock_;
};

TEST_F(CsvFiles, SecondsCountFromTheFilesFirstRowAlsoInAContinuedFileAndANewDay) {
  auto csv = Directory();
  Row(*csv, kMidnight + 3600000, 500.0);
  Row(*csv, kMidnight + 3600500, 500.5);
  const std::string firstDay = Path();
  csv.reset();
  // A restart 10 s later: the monitor's own clock begins anew.
  csv = Directory();
  Row(*csv, kMidnight + 3610500, 0.25);
  Row(*csv, kMidnight + 3611500, 1.25);
  // The next day's file starts at 0.
  Row(*csv, kMidnight + 86400000 + 3600000, 86390.0);
  const std::string nextDay = Path();
  csv.reset();
  ASSERT_NE(firstDay, nextDay);
  const std::string text = ReadAll(firstDay);
  EXPECT_EQ(text.rfind(kRecordingHeader, 0), 0u);
  EXPECT_EQ(text.find(kRecordingHeader, 1), std::string::npos) << "one header";
  EXPECT_EQ(Seconds(text), (std::vector<std::string>{"0.000", "0.500", "10.500", "11.500"}));
  EXPECT_EQ(Seconds(ReadAll(nextDay)), (std::vector<std::string>{"0.000"}));
}

// What a kill or a full disk may have left of a file of the day.
TEST_F(CsvFiles, AContinuedFileIsRepairedOrRefusedAndEachIsSaid) {
  char time[48];
  clock_.Format(kMidnight + 1000, time, sizeof time);
  const std::string row = std::string(time) + ",0.000,1,2,3,4,5,6,7,8,9,1,0\n";
  const struct {
    const char *name;
    std::string before;
    std::string after;  // "" when the file stays as it was
    const char *said;
  } cases[] = {
      {"a torn last row", kRecordingHeader + row + "2026-12-31T15:31:50.8", kRecordingHeader + row,
       "cut a torn last row of 21 bytes off "},
      {"a torn header", std::string(kRecordingHeader, 20), kRecordingHeader,
       " held a torn header only: started anew"},
      {"a foreign header", "a,b,c\n1,2,3\n", "", " is not this monitor's CSV"},
      {"a last line no row of ours", kRecordingHeader + row + std::string(5000, 'x'), "",
       " ends in a line of over 4096 bytes"},
  };
  for (const auto &c : cases) {
    Row(*Directory(), kMidnight + 2000, 0);  // learns the file's name
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << c.before;
    const size_t logBefore = Log().size();
    Row(*Directory(), kMidnight + 3000, 0);
    const std::string text = ReadAll(Path());
    if (c.after.empty()) {
      EXPECT_EQ(text, c.before) << c.name;
    } else {
      EXPECT_EQ(text.substr(0, c.after.size()), c.after) << c.name;
      EXPECT_EQ(Seconds(text).size(), static_cast<size_t>(c.after == kRecordingHeader ? 1 : 2))
          << c.name;
    }
    const std::string log = Log().substr(logBefore);
    EXPECT_NE(log.find(c.said), std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find(Path()), std::string::npos) << c.name << ": " << log;
  }
}

// A full disk takes part of a batch: the file ends at its last whole row, the
// lost rows are counted, and once there is room again writing resumes, said.
TEST_F(CsvFiles, AFullDiskLeavesOnlyWholeRowsAndResumingIsSaid) {
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  auto csv = Directory(std::chrono::milliseconds(0));
  for (int i = 0; i < 50; ++i) Row(*csv, kMidnight + 1000 + i * 100, i * 0.1);
  csv->Flush();
  const size_t whole = ReadAll(Path()).size();
  const size_t rowBytes = (whole - std::strlen(kRecordingHeader)) / 50;
  LimitFileSize(whole + rowBytes + rowBytes / 2);  // one more row and part of the next
  for (int i = 50; i < 60; ++i) Row(*csv, kMidnight + 1000 + i * 100, i * 0.1);
  csv->Flush();
  LimitFileSize(RLIM_INFINITY);
  const std::string full = ReadAll(Path());
  EXPECT_EQ(full.back(), '\n');
  EXPECT_EQ(Seconds(full).size(), 51u);
  EXPECT_NE(Log().find("cannot write " + Path() + ": File too large"), std::string::npos) << Log();
  for (int i = 60; i < 62; ++i) Row(*csv, kMidnight + 1000 + i * 100, i * 0.1);
  csv->Close();
  const std::vector<std::string> seconds = Seconds(ReadAll(Path()));
  ASSERT_EQ(seconds.size(), 53u);
  EXPECT_EQ(seconds.back(), "6.100");
  EXPECT_NE(Log().find("writing " + Path() + " again; 9 rows were lost"), std::string::npos)
      << Log();
  EXPECT_EQ(csv->LostRows(), 9);
  std::signal(SIGXFSZ, previous);
}

}  // namespace
