// kld7q when the link fails: nothing listening behind a host name, a sensor that
// closes the conversation, a serial device that cannot be opened. Each says why
// on one line and exits 1, every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <memory>

#include "cli_run.h"
#include "loopback.h"
#include "rs232.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

// Runs the same kld7q command `runs` times, `together` at once (a loaded
// machine is where an exit that races a thread shows); the exit statuses.
std::vector<int> RunMany(const std::vector<std::string> &args, int runs, int together) {
  QStringList list;
  for (const std::string &arg : args) list << QString::fromStdString(arg);
  std::vector<int> statuses;
  while (static_cast<int>(statuses.size()) < runs) {
    std::vector<std::unique_ptr<QProcess>> batch;
    for (int i = 0; i < together; ++i) {
      batch.push_back(std::make_unique<QProcess>());
      batch.back()->start(KLD7Q_CLI_PATH, list);
    }
    for (auto &process : batch) {
      const bool ended = process->waitForFinished(60000);
      statuses.push_back(ended && process->exitStatus() == QProcess::NormalExit
                             ? process->exitCode()
                             : -1);  // crashed or hung
    }
  }
  return statuses;
}

// "localhost" comes from /etc/hosts (files before any name server): the test
// reaches no resolver. A socket given a name looks it up on a thread of its own
// in Qt; that look-up outliving a refused connection crashed the exit.
TEST(RefusedConnection, ByHostNameExitsOneEveryTimeForEveryCommand) {
  const int port = FreeLoopbackPort();
  int other = FreeLoopbackPort();
  while (other == port) other = FreeLoopbackPort();
  const std::string first = "localhost:" + std::to_string(port);
  const std::string second = "localhost:" + std::to_string(other);
  const std::vector<std::vector<std::string>> commands = {
      {"--tcp", first, "get"},
      {"--tcp", first, "identify"},
      {"--tcp", first, "stream", "--frames", "2"},
      {"--tcp", first, "--tcp", second, "get"},
  };
  for (const std::vector<std::string> &command : commands) {
    SCOPED_TRACE(command.back());
    for (int status : RunMany(command, 16, 8)) EXPECT_EQ(status, 1);
  }
  CliRun run = RunCli({"--tcp", first, "get"});
  EXPECT_EQ(run.err, "kld7q: " + first + ": cannot connect: connection refused\n");
}

// The simulator closes the conversation instead of sending channel 0's curve:
// said at once, and the next channels go out on a new conversation.
TEST(ClosedConnection, IsSaidAsSuchAndOpenedAgainForTheNextRequest) {
  SimProcess sim({"--fault", "drop", "--fault-count", "1", "--fault-code", "9"});
  ASSERT_TRUE(sim.ok());
  CliRun run = RunCli({"--tcp", "127.0.0.1:" + std::to_string(sim.tcpPort()), "curves", "--json"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.out.find("trigger curve of channel 0 failed: connection closed by the sensor"),
            std::string::npos)
      << run.out;
  for (const char *channel : {"\"channel\":1", "\"channel\":2"})
    EXPECT_NE(run.out.find(channel), std::string::npos) << run.out;
  std::string count;
  ASSERT_TRUE(sim.query("count 9", count));
  EXPECT_EQ(count, "3") << "every channel's request reached the sensor";
}

struct OpenCase {
  const char *name;
  const char *device;  // "PTY": the simulator's terminal, held by this test
  const char *says;
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class SerialOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(SerialOpen, SaysWhyThePortDidNotOpen) {
  const OpenCase &c = GetParam();
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  std::string device = c.device;
  if (device == "PTY") {
    device = sim.ptyPath();
    MapComPortToPty(200, device);
    ASSERT_EQ(OpenComConfig(200, "", 19200, 0, 8, 1, 4096, 4096), 0) << "another program holds it";
  } else if (device == "DIR") {
    device = dir.path().string();
  }
  CliRun run = RunCli({"--serial", device, "identify"});
  if (std::string(c.device) == "PTY") CloseCom(200);
  std::string says = c.says;
  // Where the system's lock folder can be written, the lock file of this test's
  // own hold names it as the holder.
  if (std::string(c.device) == "PTY" && run.err.find("(process") != std::string::npos)
    says += " (process " + std::to_string(getpid()) + ")";
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "kld7q: " + device + ": cannot open the port: " + says + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialOpen,
    testing::Values(OpenCase{"NotATerminal", "/dev/null", "not a serial port"},
                    OpenCase{"Missing", "/dev/kld7q-no-such-port", "no such file or directory"},
                    OpenCase{"Folder", "DIR", "is a directory"},
                    OpenCase{"HeldByAnotherProgram", "PTY", "in use by another program"}),
    [](const testing::TestParamInfo<OpenCase> &info) { return info.param.name; });

}  // namespace
