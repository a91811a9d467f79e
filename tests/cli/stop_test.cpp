// kld7q stopped from outside: Ctrl-C and SIGTERM while a reply is on its way,
// a reader that goes away, a full output device. The moment of the signal is
// fixed by the simulator holding a reply back: the signal lands while kld7q
// waits for it, so the next step is a write it must not make. The wait ends at
// once: the reply, due well within the time-out, is never taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "child.h"
#include "cli_run.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

std::string Tcp(const SimProcess &sim) { return "127.0.0.1:" + std::to_string(sim.tcpPort()); }

// Replies to `code` held back 1 s (the link waits 1.5 s): time enough for a signal.
std::vector<std::string> HoldReplies(int code) {
  return {"--fault", "late-reply", "--fault-code", std::to_string(code), "--late-ms", "1000"};
}

long Count(SimProcess &sim, int code) {
  std::string value;
  return sim.query("count " + std::to_string(code), value) ? std::stol(value) : -1;
}

std::string Word(SimProcess &sim, const std::string &memory, int word) {
  std::string value;
  sim.query("word " + memory + " " + std::to_string(word), value);
  return value;
}

// Waits, bounded, until the simulator has taken `count` requests of `code`.
bool AwaitRequests(SimProcess &sim, int code, long count) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (Count(sim, code) >= count) return true;
    usleep(10 * 1000);
  }
  return false;
}

// kld7q as a child of the harness, its output in files of a scratch folder.
class Kld7q {
 public:
  explicit Kld7q(const TempDir &dir) : out_(dir.file("out.txt")), err_(dir.file("err.txt")) {}
  bool Start(const std::vector<std::string> &args, int outputFd = -1) {
    ChildOptions options;
    options.argv = {KLD7Q_CLI_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const int out = outputFd >= 0 ? outputFd : open(out_.c_str(), O_WRONLY | O_CREAT, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT, 0644);
    options.outputFd = out;
    options.errorFd = err;
    bool started = child_.Start(options);
    if (outputFd < 0) close(out);
    close(err);
    return started;
  }
  void Signal(int number) { kill(child_.pid(), number); }
  // The exit status as a shell gives it: 128 + signal when a signal ended it.
  int Wait() {
    if (!child_.WaitExit(60000)) return -1;
    const int status = child_.exitStatus();
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  std::string out() const { return ReadBytes(out_); }
  std::string err() const { return ReadBytes(err_); }

 private:
  std::string out_, err_;
  Child child_;
};

struct StopCase {
  const char *name;
  int signal;
  int heldCode;    // the reply the signal lands in
  long heldCount;  // the how-many-th request of that code
  std::vector<std::string> command;
  int exitStatus;
  const char *saysPart;
  int unwrittenCode;  // no request of this code may follow the signal
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopSignal : public testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsBeforeTheNextWriteAndSaysWhatWasDone) {
  const StopCase &c = GetParam();
  SimProcess sim(HoldReplies(c.heldCode));
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.command("word eeprom 0 611"));
  TempDir dir;
  WriteBytes(dir.file("set.ini"), "[PARA]\nPower0 = 400\n");
  WriteBytes(dir.file("old.ini"), "[PARA]\nPower0 = 1\n");
  std::vector<std::string> args = {"--tcp", Tcp(sim)};
  for (const std::string &arg : c.command)
    args.push_back(arg == "SET" ? dir.file("set.ini") : arg == "OLD" ? dir.file("old.ini") : arg);

  Kld7q run(dir);
  ASSERT_TRUE(run.Start(args));
  ASSERT_TRUE(AwaitRequests(sim, c.heldCode, c.heldCount));
  run.Signal(c.signal);
  EXPECT_EQ(run.Wait(), c.exitStatus) << run.err();
  EXPECT_NE(run.err().find(c.saysPart), std::string::npos) << run.err();
  EXPECT_EQ(CountLines(run.err()), 1) << run.err();
  EXPECT_EQ(Count(sim, c.unwrittenCode), 0);
  EXPECT_EQ(Word(sim, "eeprom", 0), "611") << "EEPROM untouched";
  EXPECT_EQ(ReadBytes(dir.file("old.ini")), "[PARA]\nPower0 = 1\n") << "the old file stays";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopSignal,
    testing::Values(
        StopCase{"SendToEeprom",
                 SIGINT,
                 0x04,
                 1,
                 {"send", "SET", "--to", "eeprom"},
                 130,
                 "stopped by SIGINT: sensor identified; nothing written to the sensor",
                 0x03},
        StopCase{"GetToFile",
                 SIGTERM,
                 0x04,
                 1,
                 {"get", "--from", "eeprom", "-o", "OLD"},
                 143,
                 "stopped by SIGTERM: sensor identified; nothing read, no file written",
                 0x03},
        StopCase{"IdentifyWaitingForTheEcho",
                 SIGTERM,
                 0x05,
                 1,
                 {"identify"},
                 143,
                 "stopped by SIGTERM: link opened; the sensor was not asked",
                 0x07},
        StopCase{"CurvesToFile",
                 SIGINT,
                 0x09,
                 1,
                 {"curves", "--csv", "OLD"},
                 130,
                 "stopped by SIGINT: no curve read; channel 0, 1, 2 not read, no file written",
                 0x03}),
    [](const testing::TestParamInfo<StopCase> &info) { return info.param.name; });

TEST(StopSignalStream, KeepsTheFramesSoFarInAWholeFile) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  const std::string csv = dir.file("frames.csv");
  Kld7q run(dir);
  ASSERT_TRUE(run.Start({"--tcp", Tcp(sim), "stream", "--seconds", "600", "--csv", csv}));
  ASSERT_TRUE(AwaitRequests(sim, 0x08, 20));
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 130) << run.err();
  const std::string rows = ReadBytes(csv);
  const int frames = CountLines(rows) - 1;
  EXPECT_GE(frames, 19);
  EXPECT_EQ(rows.back(), '\n');
  EXPECT_NE(run.err().find("stopped by SIGINT: " + std::to_string(frames) + " frames in"),
            std::string::npos)
      << run.err();
  EXPECT_NE(run.err().find("saved to " + csv), std::string::npos);
}

// Ctrl-C to the parent alone (as kill or a supervisor sends it) ends every sensor;
// the summary still comes.
TEST(StopSignalFleet, ReachesEverySensorAndTheSummaryStillComes) {
  SimProcess first(HoldReplies(0x04)), second(HoldReplies(0x04));
  ASSERT_TRUE(first.ok() && second.ok());
  TempDir dir;
  WriteBytes(dir.file("set.ini"), "[PARA]\nPower0 = 400\n");
  Kld7q run(dir);
  ASSERT_TRUE(run.Start(
      {"--tcp", Tcp(first), "--tcp", Tcp(second), "send", dir.file("set.ini"), "--to", "eeprom"}));
  ASSERT_TRUE(AwaitRequests(first, 0x04, 1) && AwaitRequests(second, 0x04, 1));
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 130) << run.err();
  const std::string out = run.out();
  EXPECT_NE(out.find(Tcp(first) + "  STOPPED stopped by SIGINT: sensor identified"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2 sensors: 0 ok, 0 failed, 2 stopped"), std::string::npos) << out;
  EXPECT_NE(run.err().find("stopped by SIGINT"), std::string::npos) << run.err();
  EXPECT_EQ(Count(first, 0x03), 0);
  EXPECT_EQ(Count(second, 0x03), 0);
}

// As `kld7q stream ... | head -3`: once the reader has gone, kld7q ends at once,
// quietly, as cat does, instead of polling on for its many frames.
TEST(ClosedPipe, EndsTheStreamQuietly) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  Kld7q run(dir);
  ASSERT_TRUE(run.Start({"--tcp", Tcp(sim), "stream", "--frames", "1000000000"}, pipeFds[1]));
  close(pipeFds[1]);
  FILE *reader = fdopen(pipeFds[0], "r");
  char line[512];
  for (int i = 0; i < 3; ++i) ASSERT_NE(fgets(line, sizeof line, reader), nullptr);
  fclose(reader);
  EXPECT_EQ(run.Wait(), 128 + SIGPIPE);
  EXPECT_EQ(run.err(), "");
}

struct FullCase {
  const char *name;
  std::vector<std::string> command;
};

void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class FullOutput : public testing::TestWithParam<FullCase> {};

TEST_P(FullOutput, IsAWriteErrorWithItsReason) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  std::vector<std::string> args = {"--tcp", Tcp(sim)};
  args.insert(args.end(), GetParam().command.begin(), GetParam().command.end());
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Kld7q run(dir);
  ASSERT_TRUE(run.Start(args, full));
  close(full);
  EXPECT_EQ(run.Wait(), 1) << run.err();
  EXPECT_NE(run.err().find("write error: No space left on device"), std::string::npos) << run.err();
}

INSTANTIATE_TEST_SUITE_P(Table, FullOutput,
                         testing::Values(FullCase{"Get", {"get"}},
                                         FullCase{"GetJson", {"get", "--json"}},
                                         FullCase{"GetFileToStdout", {"get", "-o", "-"}},
                                         FullCase{"Stream", {"stream", "--frames", "1000000000"}},
                                         FullCase{"CurvesCsv", {"curves", "--csv", "-"}},
                                         FullCase{"Help", {"get", "--help"}}),
                         [](const testing::TestParamInfo<FullCase> &info) {
                           return info.param.name;
                         });

}  // namespace
