// kld7q against the simulated sensor over TCP and a pseudo-terminal: its files,
// its exit status and its reasons.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTcpServer>
#include <filesystem>

#include "../ini/temp_dir.h"
#include "cli_run.h"
#include "gui.h"
#include "sim_process.h"

namespace {

std::string Tcp(const SimProcess &sim) { return "127.0.0.1:" + std::to_string(sim.tcpPort()); }

// A loopback port on which nothing listens.
int ClosedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  int port = server.serverPort();
  server.close();
  return port;
}

std::string SetItem(std::string text, const std::string &item, int value) {
  size_t at = text.find(item + " = ");
  size_t end = text.find('\n', at);
  return text.replace(at, end - at, item + " = " + std::to_string(value));
}

class CliOverTcp : public testing::Test {
 protected:
  SimProcess sim_;
  TempDir dir_;
};

TEST_F(CliOverTcp, GetWritesAFileTheWindowsLoaderReadsAndSendRoundTripsIt) {
  ASSERT_TRUE(sim_.ok());
  const std::string saved = dir_.file("saved.ini");
  CliRun get = RunCli({"--tcp", Tcp(sim_), "get", "-o", saved});
  ASSERT_EQ(get.exitStatus, 0) << get.err;

  ParameterSet loaded{};
  ASSERT_GE(ReadParaFromFileI(&loaded, saved.c_str()), 0);
  EXPECT_EQ(loaded.power0, 500);
  EXPECT_EQ(loaded.triggThd2, 40);

  // A changed set, with one value the repair rule brings into range.
  std::string edited = SetItem(SetItem(ReadBytes(saved), "Power1", 777), "Trigg-Thd0", 300);
  WriteBytes(dir_.file("edited.ini"), edited);
  CliRun send =
      RunCli({"--tcp", Tcp(sim_), "send", dir_.file("edited.ini"), "--to", "eeprom", "--verify"});
  ASSERT_EQ(send.exitStatus, 0) << send.err;
  EXPECT_NE(send.out.find("repaired Trigg-Thd0: 300 -> 250"), std::string::npos) << send.out;
  EXPECT_NE(send.out.find("verified"), std::string::npos);

  CliRun back = RunCli({"--tcp", Tcp(sim_), "get", "--from", "eeprom", "--json"});
  ASSERT_EQ(back.exitStatus, 0) << back.err;
  EXPECT_NE(back.out.find("\"Power1\":777"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("\"Trigg-Thd0\":250"), std::string::npos);
  EXPECT_NE(back.out.find("\"ok\":true"), std::string::npos);
}

struct StatusCase {
  const char *name;
  std::vector<std::string> simArgs;  // empty name of sim: none started
  bool closedPort;
  std::vector<std::string> command;
  int exitStatus;
  const char *reasonPart;
};

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, NamesItsReasonOnOneLine) {
  const StatusCase &c = GetParam();
  SimProcess sim(c.simArgs);
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  WriteBytes(dir.file("set.ini"), "[PARA]\nPower0 = 400\n");
  std::vector<std::string> args = {
      "--tcp", c.closedPort ? "127.0.0.1:" + std::to_string(ClosedPort()) : Tcp(sim)};
  for (std::string arg : c.command) args.push_back(arg == "SET" ? dir.file("set.ini") : arg);
  CliRun run = RunCli(args);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
  EXPECT_NE(run.err.find(c.reasonPart), std::string::npos) << run.err;
  if (c.exitStatus == 0) {
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
  if (c.exitStatus == 1) {
    EXPECT_EQ(CountLines(run.err), 1) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    testing::Values(
        StatusCase{"Ok", {}, false, {"identify"}, 0, ""},
        StatusCase{"Usage", {}, false, {"get", "--to", "ram"}, 2, "does not apply to get"},
        StatusCase{"Unreachable", {}, true, {"identify"}, 1, "cannot connect"},
        StatusCase{"SensorError",
                   {"--fault", "error-1", "--fault-code", "1"},
                   false,
                   {"send", "SET"},
                   1,
                   "INVALIDE ORDER NUMBER!"},
        StatusCase{"SensorErrorOnRead",
                   {"--fault", "error-2", "--fault-code", "4"},
                   false,
                   {"get", "--from", "eeprom"},
                   1,
                   "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!"},
        StatusCase{"Timeout",
                   {"--fault", "no-reply"},
                   false,
                   {"identify"},
                   1,
                   "TIMEOUT! TRY TO CONNECT AGAIN!"},
        StatusCase{"OtherType", {"--fault", "other-type"}, false, {"get"}, 1, "unsupported"}),
    [](const testing::TestParamInfo<StatusCase> &info) { return info.param.name; });

TEST_F(CliOverTcp, BadParameterFilesAreRefusedBeforeTheSensorIsTouched) {
  ASSERT_TRUE(sim_.ok());
  WriteBytes(dir_.file("letters.ini"), "[PARA]\nPower0 = many\n");
  WriteBytes(dir_.file("wide.ini"), "[PARA]\nPower0 = 70000\n");
  WriteBytes(dir_.file("settings.ini"), "[CONNECTION]\nCOM PROTOCOL = 1\n");
  for (const auto &[file, reason] :
       {std::pair{dir_.file("letters.ini"), "Power0 is not a number"},
        std::pair{dir_.file("wide.ini"), "Power0 is not a number"},
        std::pair{dir_.file("settings.ini"), "no parameter file"},
        std::pair{dir_.file("missing.ini"), "cannot read parameter file"},
        std::pair{dir_.path().string(), "cannot read parameter file"}}) {
    CliRun run = RunCli({"--tcp", Tcp(sim_), "send", file});
    EXPECT_EQ(run.exitStatus, 2) << file;
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
  }
}

TEST_F(CliOverTcp, FailedCommandsLeaveTheirOutputFilesAsTheyWere) {
  SimProcess silent({"--fault", "no-reply", "--fault-code", "2"});
  ASSERT_TRUE(silent.ok());
  const std::string kept = dir_.file("kept.ini");
  WriteBytes(kept, "[PARA]\nPower0 = 1\n");
  CliRun get = RunCli({"--tcp", Tcp(silent), "get", "-o", kept});
  EXPECT_EQ(get.exitStatus, 1);
  EXPECT_EQ(ReadBytes(kept), "[PARA]\nPower0 = 1\n");

  SimProcess noFrames({"--fault", "no-reply", "--fault-code", "8"});
  CliRun stream =
      RunCli({"--tcp", Tcp(noFrames), "stream", "--frames", "3", "--csv", dir_.file("frames.csv")});
  EXPECT_EQ(stream.exitStatus, 1);
  EXPECT_NE(stream.err.find("after 0 frames"), std::string::npos) << stream.err;
  CliRun curves = RunCli({"--tcp", Tcp(noFrames), "curves", "--csv", dir_.file("curves.csv")});
  EXPECT_EQ(curves.exitStatus, 0) << "curves are no measurement frames: " << curves.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2)
      << "only kept.ini and curves.csv";
}

// Channel 0's curve 3 s late: it is named as failed, and the late answer is
// never reported as another channel's curve.
TEST_F(CliOverTcp, ALateCurveIsNotTakenForTheNextChannel) {
  SimProcess late(
      {"--fault", "late-reply", "--fault-count", "1", "--fault-code", "9", "--late-ms", "3000"});
  ASSERT_TRUE(late.ok());
  CliRun run = RunCli({"--tcp", Tcp(late), "curves", "--channels", "0,1,2", "--json"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.out.find("trigger curve of channel 0 failed: TIMEOUT! TRY TO CONNECT AGAIN!"),
            std::string::npos)
      << run.out;
  std::string query;
  ASSERT_TRUE(late.query("count 9", query));
  EXPECT_EQ(query, "3") << "one request per channel";
  for (const char *channel : {"\"channel\":1", "\"channel\":2"})
    EXPECT_NE(run.out.find(channel), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\"channel\":0"), std::string::npos) << run.out;
}

TEST_F(CliOverTcp, StreamWritesOneRowPerFrameAndCurvesTheirPoints) {
  ASSERT_TRUE(sim_.ok());
  const std::string csv = dir_.file("frames.csv");
  CliRun run = RunCli({"--tcp", Tcp(sim_), "stream", "--frames", "250", "--csv", csv});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::string rows = ReadBytes(csv);
  EXPECT_EQ(CountLines(rows), 251) << "header and 250 frames";
  EXPECT_EQ(rows.rfind("time,elapsed_s,frame,meas0", 0), 0u);
  EXPECT_NE(run.out.find("250 frames in"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frames/s"), std::string::npos);

  CliRun curves =
      RunCli({"--tcp", Tcp(sim_), "curves", "--channels", "2,0", "--csv", dir_.file("curves.csv")});
  ASSERT_EQ(curves.exitStatus, 0) << curves.err;
  std::string points = ReadBytes(dir_.file("curves.csv"));
  EXPECT_EQ(CountLines(points), 1 + 2 * 64);
  EXPECT_NE(points.find("\n2,63,126,"), std::string::npos);
  EXPECT_EQ(points.find("\n1,"), std::string::npos);
}

TEST_F(CliOverTcp, ManySensorsRunSideBySideAndOneFailureStopsNoOther) {
  SimProcess second, third;
  ASSERT_TRUE(sim_.ok() && second.ok() && third.ok());
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  WriteBytes(dir_.file("targets.txt"), "# line\n" + Tcp(second) + "\n" + closed + "\n");
  CliRun run = RunCli({"--tcp", Tcp(sim_), "--targets", dir_.file("targets.txt"), "--tcp",
                       Tcp(third), "get", "-o", dir_.file("set-{}.ini")});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(CountLines(run.out), 5) << run.out;
  EXPECT_NE(run.out.find("4 sensors: 3 ok, 1 failed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(closed + "  FAILED  cannot connect"), std::string::npos) << run.out;
  EXPECT_EQ(CountLines(run.err), 1) << run.err;
  for (const SimProcess *sim : {&sim_, &second, &third}) {
    std::string file = dir_.file("set-127.0.0.1_" + std::to_string(sim->tcpPort()) + ".ini");
    EXPECT_NE(ReadBytes(file).find("Power0 = 500"), std::string::npos) << file;
  }

  CliRun json = RunCli({"--tcp", Tcp(sim_), "--tcp", Tcp(second), "identify", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(CountLines(json.out), 1);
  EXPECT_NE(json.out.find("\"succeeded\":2,\"failed\":0"), std::string::npos) << json.out;
}

// The serial side, through the port map beside a copy of the program as an
// operator's would be, and by device path.
class CliOverSerial : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    program_ = dir_.file("kld7q");
    std::filesystem::copy_file(KLD7Q_CLI_PATH, program_);
    WriteBytes(dir_.file("comports.map"), "COM7 = " + sim_.ptyPath() + "\n");
  }
  SimProcess sim_;
  TempDir dir_;
  std::string program_;
};

TEST_F(CliOverSerial, ComNumbersMapAsInTheWindowAndDevicesOpenByPath) {
  CliRun byNumber = RunProgram(program_, {"--serial", "COM7", "identify"});
  EXPECT_EQ(byNumber.exitStatus, 0) << byNumber.err;
  EXPECT_NE(byNumber.out.find("supported"), std::string::npos);

  const std::string csv = dir_.file("frames.csv");
  CliRun stream = RunProgram(program_, {"--serial", sim_.ptyPath(), "--baud", "19200", "stream",
                                        "--frames", "40", "--csv", csv});
  EXPECT_EQ(stream.exitStatus, 0) << stream.err;
  EXPECT_EQ(CountLines(ReadBytes(csv)), 41);

  CliRun missing = RunProgram(program_, {"--serial", "/dev/kld7q-no-such-port", "identify"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("No serial port found"), std::string::npos) << missing.err;
}

TEST(CliBaud, SwitchesTheSensorAndAnswersAtTheNewRate) {
  SimProcess sim({"--check-baud"});
  ASSERT_TRUE(sim.ok());
  CliRun run = RunCli({"--serial", sim.ptyPath(), "baud", "4"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("115200"), std::string::npos) << run.out;
  CliRun after = RunCli({"--serial", sim.ptyPath(), "--baud", "115200", "identify"});
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  CliRun old = RunCli({"--serial", sim.ptyPath(), "identify"});
  EXPECT_EQ(old.exitStatus, 1) << "the old rate is no longer understood";
}

}  // namespace
