// Every file the programs write, on a disk that refuses the bytes: the old file
// stays byte for byte, nothing is left beside it, and the failure is told with its
// reason. A file-size limit (ulimit -f) makes a write fail as a full disk does,
// without mounting anything; it applies to this process while the window writes,
// and to kld7q as a child process.
#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <filesystem>
#include <set>

#include "app_fixture.h"
#include "cli_run.h"
#include "operator_tools.h"
#include "recording.h"
#include "temp_dir.h"
#include "trafficlog.h"

namespace {

// Any file larger than this cannot be written.
constexpr rlim_t kRoomOnDisk = 16;
const char kReason[] = "File too large";  // EFBIG, as a full disk gives ENOSPC

void LimitFileSize(rlim_t bytes) {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::set<std::string> Entries(const std::string &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class FullDisk : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(cliSim_.ok());
    StartTcp();
  }
  void TearDown() override {
    EmptyDisk();
    EndRecording();
    ShowTrafficLog(0);
    AppTest::TearDown();
  }

 public:
  void FillDisk() { LimitFileSize(kRoomOnDisk); }
  void EmptyDisk() { LimitFileSize(RLIM_INFINITY); }

  // kld7q against a sensor of its own, on the full disk; its reason on standard error.
  std::string Kld7q(std::vector<std::string> args) {
    args.insert(args.begin(), {"--tcp", "127.0.0.1:" + std::to_string(cliSim_.tcpPort())});
    CliRun run = RunProgram(KLD7Q_CLI_PATH, args, {}, 60000, [] { LimitFileSize(kRoomOnDisk); });
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("saved to"), std::string::npos) << run.out;
    return run.err;
  }

  std::string Status() { return Text(pPA, PANEL_STATUS); }

 private:
  SimProcess cliSim_;
};

struct Case {
  const char *name;
  const char *file;  // the target in the test's folder, holding old bytes
  // Writes the file with the disk full (the case fills it where it must start
  // first) and returns what the operator was told.
  std::function<std::string(FullDisk &, const std::string &path)> write;
  const char *told;  // what that says, before the reason
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class EveryWriter : public FullDisk, public testing::WithParamInterface<Case> {};

TEST_P(EveryWriter, KeepsTheOldFileAndTellsWhy) {
  const Case &c = GetParam();
  const std::string path = dir() + "/" + c.file;
  const std::string old = std::string("old ") + c.name + ", byte for byte\r\n";
  WriteBytes(path, old);
  const std::set<std::string> before = Entries(dir());

  const std::string told = c.write(*this, path);
  EmptyDisk();

  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(Entries(dir()), before) << "a temporary file was left behind";
  EXPECT_NE(told.find(c.told + std::string(kReason)), std::string::npos) << told;
}

std::string SaveParameters(FullDisk &t, const std::string &path) {
  t.FillDisk();
  Testing_QueueFileSelectAnswer(VAL_EXISTING_FILE_SELECTED, path.c_str());
  Testing_QueueConfirmAnswer(1);
  SaveParameterFile();
  return t.Status();
}

std::string SaveSettings(FullDisk &t, const std::string &path) {
  t.FillDisk();
  WriteToIniFile(&pset, path.c_str());
  return t.Status();
}

std::string StartARecording(FullDisk &t, const std::string &path) {
  t.FillDisk();
  EXPECT_EQ(BeginRecording(path.c_str()), 0);
  return t.Status();
}

// The disk fills while RUN streams: the frames reach it when the run stops.
std::string RecordARun(FullDisk &t, const std::string &path) {
  EXPECT_EQ(BeginRecording(path.c_str()), 1);
  t.FillDisk();
  WhenTrue([] { return RecordingRows() >= 20; }, [] { RunMenuCommand(MENU_STOP); });
  RunMenuCommand(MENU_RUN);
  EndRecording();
  PumpUntil([&t] { return t.Status().rfind("Recording not saved", 0) == 0; });
  EXPECT_FALSE(RecordingActive());
  return t.Status();
}

std::string ExportChart(FullDisk &t, const std::string &path) {
  t.FillDisk();
  EXPECT_EQ(ExportVisibleGraph(path.c_str()), 0);
  return t.Status();
}

std::string ExportCurves(FullDisk &t, const std::string &path) {
  t.FillDisk();
  EXPECT_EQ(ExportTriggerCurves(path.c_str()), 0);
  return t.Status();
}

std::string SaveTrafficLog(FullDisk &t, const std::string &path) {
  ShowTrafficLog(1);
  RunMenuCommand(MENU_GET);
  QPushButton *save = nullptr;
  for (QWidget *window : QApplication::topLevelWidgets())
    for (QPushButton *button : window->findChildren<QPushButton *>())
      if (button->text() == "Save as text...") save = button;
  EXPECT_NE(save, nullptr);
  if (save == nullptr) return {};
  t.FillDisk();
  Testing_QueueFileSelectAnswer(VAL_EXISTING_FILE_SELECTED, path.c_str());
  save->click();
  return t.Status();
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryWriter,
    testing::Values(
        Case{"ParameterFile", "p.ini", SaveParameters, "Parameter saving to file failed! ("},
        Case{"SettingsFile", "QN-Rizir.ini", SaveSettings,
             "Settings not saved - cannot write QN-Rizir.ini: "},
        Case{"RecordingStart", "rec.csv", StartARecording,
             "Recording not started - cannot write rec.csv: "},
        Case{"RecordingRun", "run.csv", RecordARun, "Recording not saved - cannot write run.csv: "},
        Case{"ChartImage", "chart.png", ExportChart, "Chart not saved - cannot write chart.png: "},
        Case{"CurvesCsv", "curves.csv", ExportCurves,
             "Curves not saved - cannot write curves.csv: "},
        Case{"TrafficLog", "log.txt", SaveTrafficLog,
             "Traffic log not saved - cannot write log.txt: "},
        Case{"Kld7qGet", "p.ini",
             [](FullDisk &t, const std::string &path) {
               return t.Kld7q({"get", "-o", path});
             },
             "p.ini: "},
        Case{"Kld7qCurves", "c.csv",
             [](FullDisk &t, const std::string &path) {
               return t.Kld7q({"curves", "--csv", path});
             },
             "c.csv: "},
        Case{"Kld7qStream", "s.csv",
             [](FullDisk &t, const std::string &path) {
               return t.Kld7q({"stream", "--frames", "100", "--csv", path});
             },
             "s.csv: "}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// A descriptor, device or FIFO is written as `cat > PATH` would: earlier lines
// of a log that standard output appends to stay, /dev/null takes everything,
// /dev/full says why it took nothing. Each of kld7q's writers, through a shell.
TEST(Kld7qOutput, DescriptorsAndDevicesAreWrittenAsTheyAre) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  const std::string kld7q =
      std::string(KLD7Q_CLI_PATH) + " --tcp 127.0.0.1:" + std::to_string(sim.tcpPort()) + " ";
  struct Row {
    const char *command;  // FILE: where it writes
    const char *shell;    // CMD: the command
    const char *file;     // read afterwards
    int exitStatus;
    std::vector<const char *> holds;  // in order, in the file or on standard error
    const char *summary = nullptr;    // on standard error, never among the data
  };
  const Row rows[] = {
      {"stream --frames 2 --csv FILE",
       "{ echo before; CMD; } >> log.txt",
       "log.txt",
       0,
       {"before\n", "time,elapsed_s,", "\n20"},
       "2 frames in"},
      {"get -o FILE",
       "{ echo before; CMD; } > log.txt",
       "log.txt",
       0,
       {"before\n", "[PARA]\r\n"},
       "saved to /dev/stdout\n"},
      {"curves --channels 1 --csv FILE",
       "echo old > log.txt; CMD 3>>log.txt",
       "log.txt",
       0,
       {"old\n", "channel,point,"}},
      {"get -o FILE",
       "mkfifo fifo; cat fifo > log.txt & CMD; wait",
       "log.txt",
       0,
       {"[PARA]\r\nPower0 = "}},
      {"curves --csv FILE", "CMD", "", 0, {}},
      {"get -o FILE",
       "CMD 2> log.txt",
       "log.txt",
       1,
       {"cannot write /dev/full: No space left on device"}},
      {"stream --frames 5 --csv FILE",
       "CMD 2> log.txt",
       "log.txt",
       1,
       {"cannot write /dev/fd/250: Bad file descriptor"}},
  };
  const char *places[] = {"/dev/stdout", "/dev/stdout", "/proc/self/fd/3", "fifo",
                          "/dev/null",   "/dev/full",   "/dev/fd/250"};
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row &row = rows[i];
    std::string command = row.command, shell = row.shell;
    command.replace(command.find("FILE"), 4, places[i]);
    shell.replace(shell.find("CMD"), 3, kld7q + command);
    std::filesystem::remove(dir.file("log.txt"));
    std::filesystem::remove(dir.file("fifo"));
    CliRun run = RunProgram("/bin/sh", {"-c", shell}, dir.path().string());
    EXPECT_EQ(run.exitStatus, row.exitStatus) << shell << "\n" << run.err;
    const std::string text = *row.file ? ReadBytes(dir.file(row.file)) : run.out;
    size_t at = 0;
    for (const char *part : row.holds) {
      at = text.find(part, at);
      EXPECT_NE(at, std::string::npos) << shell << ": no " << part << " in order in\n" << text;
      if (at == std::string::npos) break;
    }
    if (row.summary != nullptr) {
      EXPECT_EQ(text.find(row.summary), std::string::npos) << shell << ": among the data";
      EXPECT_NE(run.err.find(row.summary), std::string::npos) << shell << ":\n" << run.err;
    }
    EXPECT_EQ(Entries(dir.path()).count("log.txt") + Entries(dir.path()).count("fifo"),
              Entries(dir.path()).size())
        << "nothing else written beside: " << shell;
  }
}

}  // namespace
