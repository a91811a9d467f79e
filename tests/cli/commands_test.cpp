// kld7q against the simulated sensor over TCP and a pseudo-terminal: its files,
// its exit status and its reasons.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTcpServer>
#include <filesystem>
#include <sstream>

#include "cli_run.h"
#include "gui.h"
#include "report.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

std::string Tcp(const SimProcess &sim) { return "127.0.0.1:" + std::to_string(sim.tcpPort()); }

// A loopback port on which nothing listens.
int ClosedPort() {
  // Port 0 lets the system choose a free port. The number is read before close(), since a closed
  // server reports port 0.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  int port = server.serverPort();
  server.close();
  return port;
}

// Replaces the rest of the item's line, up to but not including the line feed. In a file with CR
// LF ends the CR goes with the old value, so the edited line ends in LF alone. The item must be
// present: otherwise find returns npos and replace throws std::out_of_range.
std::string SetItem(std::string text, const std::string &item, int value) {
  size_t at = text.find(item + " = ");
  size_t end = text.find('\n', at);
  return text.replace(at, end - at, item + " = " + std::to_string(value));
}

// Gives each test its own simulator and its own folder, so stored words, request counts and files
// never carry over from one test to the next.
class CliOverTcp : public testing::Test {
 protected:
  SimProcess sim_;
  TempDir dir_;
};

// The saved file is checked twice: by the loader function ReadParaFromFileI and by sending it back
// with two edits. The edits go to EEPROM and are read from there, so values still standing in RAM
// cannot satisfy the last checks.
TEST_F(CliOverTcp, GetWritesAFileTheWindowsLoaderReadsAndSendRoundTripsIt) {
  ASSERT_TRUE(sim_.ok());
  const std::string saved = dir_.file("saved.ini");
  CliRun get = RunCli({"--tcp", Tcp(sim_), "get", "-o", saved});
  ASSERT_EQ(get.exitStatus, 0) << get.err;

  ParameterSet loaded{};
  ASSERT_GE(ReadParaFromFileI(&loaded, saved.c_str()), 0);
  // 500 and 40 are values the simulator starts with; other tests here rely on Power0 = 500 as
  // well.
  EXPECT_EQ(loaded.power0, 500);
  EXPECT_EQ(loaded.triggThd2, 40);

  // A changed set, with one value the repair rule brings into range.
  std::string edited = SetItem(SetItem(ReadBytes(saved), "Power1", 777), "Trigg-Thd0", 300);
  WriteBytes(dir_.file("edited.ini"), edited);
  CliRun send =
      RunCli({"--tcp", Tcp(sim_), "send", dir_.file("edited.ini"), "--to", "eeprom", "--verify"});
  ASSERT_EQ(send.exitStatus, 0) << send.err;
  // A repaired value is a warning and no failure: the status stays 0, and the file's 300 is stored
  // as 250.
  EXPECT_NE(send.err.find("warning: repaired Trigg-Thd0: 300 -> 250"), std::string::npos)
      << send.err;
  EXPECT_NE(send.out.find("verified"), std::string::npos);

  CliRun back = RunCli({"--tcp", Tcp(sim_), "get", "--from", "eeprom", "--json"});
  ASSERT_EQ(back.exitStatus, 0) << back.err;
  EXPECT_NE(back.out.find("\"Power1\":777"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("\"Trigg-Thd0\":250"), std::string::npos);
  EXPECT_NE(back.out.find("\"ok\":true"), std::string::npos);
}

// One command line with the status and reason it must give. A simulator is started in each case,
// with simArgs as its options; closedPort merely points the command at a port where nothing
// listens.
struct StatusCase {
  const char *name;
  std::vector<std::string> simArgs;  // empty name of sim: none started
  bool closedPort;
  std::vector<std::string> command;
  int exitStatus;
  const char *reasonPart;
};

// Names the case in googletest's messages instead of printing the struct byte by byte.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, NamesItsReasonOnOneLine) {
  const StatusCase &c = GetParam();
  SimProcess sim(c.simArgs);
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  WriteBytes(dir.file("set.ini"), "[PARA]\nPower0 = 400\n");
  std::vector<std::string> args = {
      "--tcp", c.closedPort ? "127.0.0.1:" + std::to_string(ClosedPort()) : Tcp(sim)};
  // The word SET becomes the path of this test's parameter file, which is not known when the table
  // is built.
  for (std::string arg : c.command) args.push_back(arg == "SET" ? dir.file("set.ini") : arg);
  CliRun run = RunCli(args);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
  EXPECT_NE(run.err.find(c.reasonPart), std::string::npos) << run.err;
  // Success has to be silent on standard error. The empty reasonPart of the Ok row matches any
  // text, so this check is what proves it.
  if (c.exitStatus == 0) {
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
  // A failed run gives exactly one line, so that a script can take it as the reason. Usage errors,
  // status 2, are not held to this here.
  if (c.exitStatus == 1) {
    EXPECT_EQ(CountLines(run.err), 1) << run.err;
  }
}

// Status 0 is success, 2 a command line that makes no sense, and 1 a failure met while working: no
// connection, an error reply, silence or a sensor of another type. The generated names come from
// the name field.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    testing::Values(
        StatusCase{"Ok", {}, false, {"identify"}, 0, ""},
        StatusCase{"Usage", {}, false, {"get", "--to", "ram"}, 2, "does not apply to get"},
        StatusCase{"Unreachable", {}, true, {"identify"}, 1, "cannot connect: connection refused"},
        StatusCase{"SensorError",
                   {"--fault", "error-1", "--fault-code", "1"},
                   false,
                   {"send", "SET"},
                   1,
                   "sensor error reply: order number not accepted"},
        StatusCase{"SensorErrorOnRead",
                   {"--fault", "error-2", "--fault-code", "4"},
                   false,
                   {"get", "--from", "eeprom"},
                   1,
                   "sensor error reply: communication error (a lower baud rate may help)"},
        StatusCase{"Timeout",
                   {"--fault", "no-reply"},
                   false,
                   {"identify"},
                   1,
                   "no answer to the echo check: no reply (timed out)"},
        StatusCase{"OtherType", {"--fault", "other-type"}, false, {"get"}, 1, "unsupported"}),
    [](const testing::TestParamInfo<StatusCase> &info) { return info.param.name; });

// Every file kld7q reads is refused with its reason before any sensor is
// reached, and at once: a FIFO without a writer or /dev/zero never holds it up.
TEST_F(CliOverTcp, BadInputFilesAreRefusedWithTheirReasonBeforeTheSensorIsTouched) {
  ASSERT_TRUE(sim_.ok());
  const std::string missing = dir_.file("missing.ini"), folder = dir_.path().string(),
                    fifo = dir_.file("fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteBytes(dir_.file("letters.ini"), "[PARA]\nPower0 = many\n");
  // 70000 is above 65535, the largest word, and gets the same message as text that is no number.
  WriteBytes(dir_.file("wide.ini"), "[PARA]\nPower0 = 70000\n");
  WriteBytes(dir_.file("settings.ini"), "[CONNECTION]\nCOM PROTOCOL = 1\n");
  // One valid item followed by 1,048,576 semicolons: the header and item push the file just over 1
  // MiB, so size alone is the reason to refuse it.
  WriteBytes(dir_.file("large.ini"), "[PARA]\nPower0 = 1\n" + std::string(1 << 20, ';'));
  // The same for a targets file: its first line is a usable address and the rest is filler after a
  // comment sign.
  WriteBytes(dir_.file("large.txt"), Tcp(sim_) + "\n" + std::string(1 << 20, '#'));
  WriteBytes(dir_.file("empty.txt"), "# nothing yet\n");
  // The NUL is added as a string of length one, because inside a literal it would end the text
  // when converted from a C string.
  WriteBytes(dir_.file("nul.txt"), Tcp(sim_) + std::string(1, '\0') + "x\n");
  const struct {
    std::vector<std::string> args;  // after --tcp SIM when it begins with send
    std::string reason;
  } rows[] = {
      {{"send", dir_.file("letters.ini")}, "Power0 is not a number"},
      {{"send", dir_.file("wide.ini")}, "Power0 is not a number"},
      {{"send", dir_.file("settings.ini")}, "no parameter file"},
      {{"send", missing}, "cannot read parameter file " + missing + ": No such file or directory"},
      {{"send", folder}, "cannot read parameter file " + folder + ": Is a folder, not a file"},
      {{"send", fifo},
       "cannot read parameter file " + fifo + ": Is a named pipe (FIFO), not a file"},
      {{"send", dir_.file("large.ini")}, "large.ini: Larger than 1 MiB"},
      {{"--targets", "/dev/zero", "identify"},
       "cannot read targets file /dev/zero: Is a device, not a file"},
      {{"--targets", ".", "identify"}, "cannot read targets file .: Is a folder, not a file"},
      {{"--targets", dir_.file("missing.txt"), "get"}, "missing.txt: No such file or directory"},
      {{"--targets", fifo, "get"}, "fifo: Is a named pipe (FIFO), not a file"},
      {{"--targets", dir_.file("large.txt"), "get"}, "large.txt: Larger than 1 MiB"},
      {{"--targets", dir_.file("empty.txt"), "get"}, "the targets file names no sensor"},
      {{"--targets", dir_.file("nul.txt"), "get"}, "nul.txt: line 1: a NUL byte is no part"},
  };
  // The rows run one after the other against the same simulator, so a single count at the end
  // covers them together.
  for (const auto &row : rows) {
    std::vector<std::string> args;
    // Rows that begin with --targets bring their own sensors, so just the send rows need an
    // address in front.
    if (row.args[0] == "send") args = {"--tcp", Tcp(sim_)};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Runs inside the temporary folder, so the target file named by a single dot is that folder.
    CliRun run = RunCli(args, dir_.path().string());
    EXPECT_EQ(run.exitStatus, 2) << row.args[1] << ": " << run.err;
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  std::string requests;
  // Asks the simulator how many requests it has received. Even one request from any row would make
  // this differ from 0.
  ASSERT_TRUE(sim_.query("count", requests));
  EXPECT_EQ(requests, "0") << "the sensor was reached";
}

TEST_F(CliOverTcp, FailedCommandsLeaveTheirOutputFilesAsTheyWere) {
  // The simulator accepts the connection but leaves the request of get unanswered, so the command
  // fails only after it has started.
  SimProcess silent({"--fault", "no-reply", "--fault-code", "2"});
  ASSERT_TRUE(silent.ok());
  const std::string kept = dir_.file("kept.ini");
  WriteBytes(kept, "[PARA]\nPower0 = 1\n");
  // The output file already exists. Had it been emptied before the values arrived, the old set
  // would be lost when the read fails.
  CliRun get = RunCli({"--tcp", Tcp(silent), "get", "-o", kept});
  EXPECT_EQ(get.exitStatus, 1);
  EXPECT_EQ(ReadBytes(kept), "[PARA]\nPower0 = 1\n");

  // This fault silences measurement frames but not curves, so one simulator serves a failing
  // command and a succeeding one.
  SimProcess noFrames({"--fault", "no-reply", "--fault-code", "8"});
  CliRun stream =
      RunCli({"--tcp", Tcp(noFrames), "stream", "--frames", "3", "--csv", dir_.file("frames.csv")});
  EXPECT_EQ(stream.exitStatus, 1);
  EXPECT_NE(stream.err.find("after 0 frames"), std::string::npos) << stream.err;
  CliRun curves = RunCli({"--tcp", Tcp(noFrames), "curves", "--csv", dir_.file("curves.csv")});
  EXPECT_EQ(curves.exitStatus, 0) << "curves are no measurement frames: " << curves.err;
  // Counts the folder's entries. A frames.csv without frames, or a temporary file left behind,
  // would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2)
      << "only kept.ini and curves.csv";
}

// Channel 0's curve 3 s late: it is named as failed, and the late answer is
// never reported as another channel's curve.
TEST_F(CliOverTcp, ALateCurveIsNotTakenForTheNextChannel) {
  // One reply, that of the first curve request, comes 3000 ms late. By then the command has given
  // up on channel 0 and is busy with the next channels, so the answer arrives where another one is
  // expected.
  SimProcess late(
      {"--fault", "late-reply", "--fault-count", "1", "--fault-code", "9", "--late-ms", "3000"});
  ASSERT_TRUE(late.ok());
  CliRun run = RunCli({"--tcp", Tcp(late), "curves", "--channels", "0,1,2", "--json"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.out.find("trigger curve of channel 0 failed: no reply (timed out)"),
            std::string::npos)
      << run.out;
  std::string query;
  ASSERT_TRUE(late.query("count 9", query));
  // Three requests for three channels: the lost one is not asked for again, which could make
  // answers harder to tell apart.
  EXPECT_EQ(query, "3") << "one request per channel";
  for (const char *channel : {"\"channel\":1", "\"channel\":2"})
    EXPECT_NE(run.out.find(channel), std::string::npos) << run.out;
  // The failure message names channel 0 in words; a curve object for it must not appear at all.
  EXPECT_EQ(run.out.find("\"channel\":0"), std::string::npos) << run.out;
}

TEST_F(CliOverTcp, StreamWritesOneRowPerFrameAndCurvesTheirPoints) {
  ASSERT_TRUE(sim_.ok());
  const std::string csv = dir_.file("frames.csv");
  CliRun run = RunCli({"--tcp", Tcp(sim_), "stream", "--frames", "250", "--csv", csv});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::string rows = ReadBytes(csv);
  EXPECT_EQ(CountLines(rows), 251) << "header and 250 frames";
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this header.
  EXPECT_EQ(rows.rfind("time,elapsed_s,frame,meas0", 0), 0u);
  EXPECT_NE(run.out.find("250 frames in"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frames/s"), std::string::npos);

  CliRun curves =
      RunCli({"--tcp", Tcp(sim_), "curves", "--channels", "2,0", "--csv", dir_.file("curves.csv")});
  ASSERT_EQ(curves.exitStatus, 0) << curves.err;
  std::string points = ReadBytes(dir_.file("curves.csv"));
  // The header plus 64 points for each of two channels: 1 + 2 * 64 = 129 lines.
  EXPECT_EQ(CountLines(points), 1 + 2 * 64);
  // The last point of channel 2: point 63 has x = 126. Channel 1 was not asked for, so no row may
  // start with it.
  EXPECT_NE(points.find("\n2,63,126,"), std::string::npos);
  EXPECT_EQ(points.find("\n1,"), std::string::npos);
}

// Three working simulators and one closed port run in one command. The failure must show in the
// status, in its own line and in the totals, while the other three still write their files.
TEST_F(CliOverTcp, ManySensorsRunSideBySideAndOneFailureStopsNoOther) {
  SimProcess second, third;
  ASSERT_TRUE(sim_.ok() && second.ok() && third.ok());
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  WriteBytes(dir_.file("targets.txt"), "# line\n" + Tcp(second) + "\n" + closed + "\n");
  // Sensors from --tcp and --targets may be mixed and add up: one, two from the file, and one more
  // make four.
  CliRun run = RunCli({"--tcp", Tcp(sim_), "--targets", dir_.file("targets.txt"), "--tcp",
                       Tcp(third), "get", "-o", dir_.file("set-{}.ini")});
  EXPECT_EQ(run.exitStatus, 1);
  // One line for each of the four sensors and one for the summary.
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
  // With --json a fleet yields one object on one line, with the totals inside it, and no separate
  // summary.
  EXPECT_EQ(CountLines(json.out), 1);
  EXPECT_NE(json.out.find("\"succeeded\":2,\"failed\":0"), std::string::npos) << json.out;
}

// A line's backups, one file per sensor, and back: {} names the sensor in the
// file sent too, and a targets file of one line is a fleet of one.
TEST_F(CliOverTcp, FleetBackupsGoBackEachToItsOwnSensor) {
  SimProcess second;
  ASSERT_TRUE(sim_.ok() && second.ok());
  // EEPROM word 1 is Power1. The two sensors get different values, so a backup filed under the
  // wrong name would be noticed.
  ASSERT_TRUE(sim_.command("word eeprom 1 601"));
  ASSERT_TRUE(second.command("word eeprom 1 602"));
  WriteBytes(dir_.file("one.txt"), Tcp(sim_) + "\n");
  WriteBytes(dir_.file("two.txt"), Tcp(second) + "\n");
  WriteBytes(dir_.file("line.txt"), Tcp(sim_) + "\n" + Tcp(second) + "\n");
  const std::string pattern = dir_.file("b-{}.ini");
  // Builds the file name the pattern must give for a sensor, independently of the program.
  auto backup = [&](const SimProcess &sim) {
    return dir_.file("b-127.0.0.1_" + std::to_string(sim.tcpPort()) + ".ini");
  };
  for (const char *targets : {"one.txt", "two.txt"}) {
    CliRun get =
        RunCli({"--targets", dir_.file(targets), "get", "--from", "eeprom", "-o", pattern});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    // The summary line shows that a targets file with one sensor is reported as a fleet and not as
    // a single link.
    EXPECT_NE(get.out.find("\n1 sensor: 1 ok, 0 failed\n"), std::string::npos) << get.out;
  }
  EXPECT_NE(ReadBytes(backup(sim_)).find("Power1 = 601"), std::string::npos);
  EXPECT_NE(ReadBytes(backup(second)).find("Power1 = 602"), std::string::npos);

  // Overwrites both words after the backup, so 601 and 602 can come back only from the files.
  ASSERT_TRUE(sim_.command("word eeprom 1 1"));
  ASSERT_TRUE(second.command("word eeprom 1 2"));
  CliRun send = RunCli({"--targets", dir_.file("line.txt"), "send", pattern, "--to", "eeprom",
                        "--verify", "--json"});
  ASSERT_EQ(send.exitStatus, 0) << send.err << send.out;
  std::string word;
  ASSERT_TRUE(sim_.query("word eeprom 1", word));
  EXPECT_EQ(word, "601");
  ASSERT_TRUE(second.query("word eeprom 1", word));
  EXPECT_EQ(word, "602");
  // The JSON names the file with the braces filled in, not the pattern.
  EXPECT_NE(send.out.find("\"file\":" + JsonQuoted(backup(second))), std::string::npos) << send.out;

  // One sensor's backup missing: nothing is sent to any, before any is reached.
  std::filesystem::remove(backup(second));
  // sim_ comes first and its backup exists, so sending as it goes would already have written to it
  // before the gap was found. The files have to be read for the whole fleet first.
  CliRun gap = RunCli({"--targets", dir_.file("line.txt"), "send", pattern});
  EXPECT_EQ(gap.exitStatus, 2);
  EXPECT_NE(gap.err.find(backup(second)), std::string::npos) << gap.err;
  // The count is 1 although words were also set twice by command(): those settings do not count as
  // requests.
  ASSERT_TRUE(sim_.query("count 3", word));  // EEPROM writes
  EXPECT_EQ(word, "1") << "only the one EEPROM write of the round trip reached it";

  // A single link fills {} too.
  CliRun single = RunCli({"--tcp", Tcp(second), "get", "-o", pattern});
  ASSERT_EQ(single.exitStatus, 0) << single.err;
  EXPECT_TRUE(std::filesystem::exists(backup(second)));
}

TEST_F(CliOverTcp, AFleetGetWithoutAFileShowsEachSensorsValues) {
  SimProcess second;
  ASSERT_TRUE(sim_.ok() && second.ok());
  // RAM word 0 is Power0. Changing it on one sensor shows that each line carries its own sensor's
  // values.
  ASSERT_TRUE(second.command("word ram 0 456"));
  CliRun run = RunCli({"--tcp", Tcp(sim_), "--tcp", Tcp(second), "get"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // One line per sensor, then the summary: 2 + 1 = 3.
  EXPECT_EQ(CountLines(run.out), 3) << run.out;
  EXPECT_NE(run.out.find(Tcp(sim_) + "  ok      read from RAM: Power0=500 Power1="),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(Tcp(second) + "  ok      read from RAM: Power0=456 "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" Baudrate=1 Reserved="), std::string::npos) << run.out;
}

// Whatever the sensor's firmware text holds, no byte of it drives the terminal;
// JSON carries it whole, escaped as JSON.
TEST(CliFirmwareText, ControlBytesAreEscapedOnTheTerminal) {
  // The literal is split after \x07 and \x7f because a hex escape takes in each hex digit that
  // follows: joined to the next part, the F and the 1 would become part of the escape.
  SimProcess sim({"--firmware",
                  "T-VEN-KLD-7Q \x1b[2J\x07"
                  "FW\r9\x7f"
                  "1m"});
  SimProcess other({"--firmware", "OTHER \x1b]0;owned\x07"});
  ASSERT_TRUE(sim.ok() && other.ok());
  CliRun text = RunCli({"--tcp", Tcp(sim), "identify"});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  // A control byte is printed as a backslash, x and two lower-case hex digits. The carriage return
  // before the 9 thus shows as \x0d9, and the printable text around it stays as it is.
  EXPECT_NE(text.out.find("firmware  T-VEN-KLD-7Q \\x1b[2J\\x07FW\\x0d9\\x7f1m\n"),
            std::string::npos)
      << text.out;
  CliRun refused = RunCli({"--tcp", Tcp(other), "get"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("unsupported sensor type: OTHER \\x1b]0;owned\\x07\n"),
            std::string::npos)
      << refused.err;
  CliRun fleet = RunCli({"--tcp", Tcp(sim), "--tcp", Tcp(other), "identify"});
  // Looks at both streams of the three text runs: a single sensor, a refusal and a fleet, as each
  // prints the firmware text in its own place.
  for (const CliRun *run : {&text, &refused, &fleet})
    for (char c : run->out + run->err)
      EXPECT_FALSE(c == '\x1b' || c == '\x07' || c == '\r' || c == '\x7f')
          << "a raw control byte in " << run->out << run->err;
  CliRun json = RunCli({"--tcp", Tcp(sim), "identify", "--json"});
  EXPECT_NE(json.out.find("\"firmware\":\"T-VEN-KLD-7Q \\u001b[2J\\u0007FW\\r9\\u007f1m\""),
            std::string::npos)
      << json.out;
}

// The serial side, through the port map beside a copy of the program as an
// operator's would be, and by device path.
class CliOverSerial : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    // The program is copied because it looks for comports.map in its own folder: the map written
    // here then belongs to this test alone and does not affect other runs of the built program.
    program_ = dir_.file("kld7q");
    std::filesystem::copy_file(KLD7Q_CLI_PATH, program_);
    // COM7 now leads to the simulator's pseudo-terminal, so the same sensor can be reached by
    // number or by path.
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
  // The same sensor by its device path, with the rate spelled out: 40 frames and the header make
  // the 41 lines expected below.
  CliRun stream = RunProgram(program_, {"--serial", sim_.ptyPath(), "--baud", "19200", "stream",
                                        "--frames", "40", "--csv", csv});
  EXPECT_EQ(stream.exitStatus, 0) << stream.err;
  EXPECT_EQ(CountLines(ReadBytes(csv)), 41);

  CliRun missing = RunProgram(program_, {"--serial", "/dev/kld7q-no-such-port", "identify"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("cannot open the port: no such file or directory"), std::string::npos)
      << missing.err;
}

// The port map is read as every file is: a FIFO of that name (no writer) is
// passed over at once, and a device path still opens.
TEST_F(CliOverSerial, APortMapThatIsNoFileHoldsNothingUp) {
  // SetUp has already written a working map, so it must be removed before a FIFO can take its
  // name.
  std::filesystem::remove(dir_.file("comports.map"));
  ASSERT_EQ(mkfifo(dir_.file("comports.map").c_str(), 0600), 0);
  CliRun run = RunProgram(program_, {"--serial", sim_.ptyPath(), "identify"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("supported"), std::string::npos) << run.out;
}

// Two names for one sensor would have two sessions talk over each other on its
// line: refused before any sensor is reached.
TEST_F(CliOverSerial, TwoNamesForOneSensorAreRefusedBeforeAnythingStarts) {
  SimProcess other;
  ASSERT_TRUE(other.ok());
  const std::string port = std::to_string(other.tcpPort()), tcp = "127.0.0.1:" + port;
  // Drops the five characters of /dev/ and puts /dev/./ in front: /dev/pts/3 becomes /dev/./pts/3,
  // another spelling of the same device. The path must therefore begin with /dev/.
  const std::string viaDot = "/dev/./" + sim_.ptyPath().substr(5);
  // A link under another name, as udev rules often create for serial ports; it has to be followed
  // before devices are compared.
  std::filesystem::create_symlink(sim_.ptyPath(), dir_.file("ttyLine3"));
  // Numeric spellings only: the comparison of resolved addresses is proven
  // without a name look-up.
  WriteBytes(dir_.file("named.txt"), "a = " + tcp + "\nb = 127.1:" + port + "\n");
  struct Row {
    std::vector<std::string> targets;
    std::string reason;
  };
  // The first row repeats an address letter by letter and gets its own message. The others reach
  // one sensor by two spellings: a short address, padded zeros, an IPv4 address inside IPv6, a
  // port with a leading zero, the port map against the device path, a detour in the path and a
  // symbolic link.
  const Row rows[] = {
      {{"--tcp", tcp, "--serial", "COM7", "--tcp", tcp}, "is named twice"},
      {{"--tcp", tcp, "--tcp", "127.1:" + port}, "name the same sensor"},
      {{"--tcp", "127.000.000.001:" + port, "--tcp", tcp}, "name the same sensor"},
      {{"--tcp", "[::ffff:127.0.0.1]:" + port, "--tcp", "127.0.0.1:0" + port}, "the same sensor"},
      {{"--targets", dir_.file("named.txt")}, "a (" + tcp + ") and b (127.1:" + port + ") name"},
      {{"--tcp", tcp, "--serial", "COM7", "--serial", sim_.ptyPath()}, "name the same sensor"},
      {{"--serial", sim_.ptyPath(), "--serial", viaDot}, "name the same sensor"},
      {{"--serial", dir_.file("ttyLine3"), "--serial", "COM7"}, "name the same sensor"},
  };
  for (const Row &row : rows) {
    std::vector<std::string> args = row.targets;
    // get with an output pattern would both reach the sensors and write files, so the two checks
    // below can notice either one.
    args.insert(args.end(), {"get", "-o", dir_.file("set-{}.ini")});
    CliRun run = RunProgram(program_, args);
    EXPECT_EQ(run.exitStatus, 2) << row.targets[1] << ": " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
  }
  std::string requests;
  for (SimProcess *sim : {&sim_, &other}) {
    ASSERT_TRUE(sim->query("count", requests));
    EXPECT_EQ(requests, "0") << "a sensor was reached";
  }
  // No output file may exist, not even an empty one.
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("set-", 0), std::string::npos) << entry.path();
}

TEST(CliBaud, SwitchesTheSensorAndAnswersAtTheNewRate) {
  // With --check-baud the simulator understands a request only at its current rate, so the rate of
  // the line matters in this test.
  SimProcess sim({"--check-baud"});
  ASSERT_TRUE(sim.ok());
  // The argument 4 is an index and stands for 115200 baud. The command itself still talks at the
  // default rate, which is the sensor's rate at this point.
  CliRun run = RunCli({"--serial", sim.ptyPath(), "baud", "4"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("115200"), std::string::npos) << run.out;
  CliRun after = RunCli({"--serial", sim.ptyPath(), "--baud", "115200", "identify"});
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  // Without --baud the program uses 19200, which the sensor has just left.
  CliRun old = RunCli({"--serial", sim.ptyPath(), "identify"});
  EXPECT_EQ(old.exitStatus, 1) << "the old rate is no longer understood";
}

// A backup restored to EEPROM: what the file does not name keeps EEPROM's own
// value, whatever RAM holds, and "kept" says so.
TEST_F(CliOverTcp, SendToEepromFillsTheFilesGapsFromEeprom) {
  ASSERT_TRUE(sim_.ok());
  // RAM and EEPROM get different values in words 17 and 18, so the value found later tells which
  // memory filled a gap. Word 17 is Baudrate; word 18 is the one that no parameter file holds.
  for (const char *line : {"word ram 18 4660", "word eeprom 18 48879", "word ram 17 2",
                           "word eeprom 17 4", "word eeprom 0 600", "word ram 1 300"})
    ASSERT_TRUE(sim_.command(line));
  auto word = [&](const std::string &memory, int index) {
    std::string value;
    sim_.query("word " + memory + " " + std::to_string(index), value);
    return value;
  };

  const std::string backup = dir_.file("backup.ini");
  ASSERT_EQ(RunCli({"--tcp", Tcp(sim_), "get", "--from", "eeprom", "-o", backup}).exitStatus, 0);
  // Changed after the backup: the restore has to bring word 2 back from 700 to 500.
  ASSERT_TRUE(sim_.command("word eeprom 2 700"));
  CliRun restore = RunCli({"--tcp", Tcp(sim_), "send", backup, "--to", "eeprom", "--verify"});
  ASSERT_EQ(restore.exitStatus, 0) << restore.err;
  // The file cannot supply word 18, so it must come from EEPROM, 48879, and not from RAM, 4660.
  EXPECT_EQ(word("eeprom", 18), "48879") << "the word no file holds stays EEPROM's";
  EXPECT_EQ(word("eeprom", 2), "500") << "the backup's value";

  WriteBytes(dir_.file("one.ini"), "[PARA]\nPower1 = 777\n");
  // The file names Power1 alone. The other words still have to be sent, as a set is written whole,
  // so each is first read from the memory being written.
  CliRun one = RunCli({"--tcp", Tcp(sim_), "send", dir_.file("one.ini"), "--to", "eeprom"});
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  EXPECT_EQ(word("eeprom", 1), "777");
  EXPECT_EQ(word("eeprom", 17), "4") << "EEPROM's Baudrate kept, not RAM's";
  EXPECT_EQ(word("eeprom", 0), "600");
  EXPECT_EQ(word("eeprom", 18), "48879");
  // RAM's own Power1 was set to 300 above; a write to EEPROM must not change it.
  EXPECT_EQ(word("ram", 1), "300") << "RAM untouched";
  EXPECT_EQ(CountLines(one.out), 2) << "one line of kept items, then the summary: " << one.out;
  EXPECT_NE(one.out.find("kept EEPROM's Power0, Power2, "), std::string::npos) << one.out;
  EXPECT_NE(one.out.find(", Baudrate (not in the file)"), std::string::npos) << one.out;

  // The same file sent to RAM takes its gaps from RAM: word 17 stays 2 and word 18 stays 4660.
  CliRun ram = RunCli({"--tcp", Tcp(sim_), "send", dir_.file("one.ini"), "--to", "ram"});
  ASSERT_EQ(ram.exitStatus, 0) << ram.err;
  EXPECT_EQ(word("ram", 17), "2") << "RAM's Baudrate kept";
  EXPECT_EQ(word("ram", 18), "4660");
}

// Every JSON object holds each key once: a reader keeps only one of a pair.
bool KeysUnique(const std::string &json, std::string *duplicate) {
  struct Level {
    bool object;
    std::vector<std::string> keys;
  };
  std::vector<Level> open;
  // True after an opening brace or after a comma inside an object, where the next string is a key.
  // In {"a":1,"b":["a"]} the last "a" stands in an array and is not counted.
  bool expectKey = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      // Finds the closing quote. A backslash skips two characters, so an escaped quote does not
      // end the string, and braces or commas inside strings are never seen by the outer loop.
      size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      if (expectKey) {
        const std::string key = json.substr(i + 1, end - i - 1);
        for (const std::string &seen : open.back().keys)
          if (seen == key) *duplicate = key;
        open.back().keys.push_back(key);
      }
      expectKey = false;
      i = end;
    } else if (c == '{' || c == '[') {
      open.push_back({c == '{', {}});
      expectKey = c == '{';
    } else if ((c == '}' || c == ']') && !open.empty()) {
      open.pop_back();
    } else if (c == ',') {
      // A comma continues the innermost level, so whether a key follows depends on whether that
      // level is an object.
      expectKey = !open.empty() && open.back().object;
    }
  }
  return duplicate->empty();
}

TEST_F(CliOverTcp, EveryJsonOutputNamesEachKeyOnce) {
  // A second sensor that does not answer puts failure entries into the fleet's JSON too, so these
  // are searched for repeated keys as well.
  SimProcess failing({"--fault", "no-reply", "--fault-code", "9"});
  ASSERT_TRUE(sim_.ok() && failing.ok());
  WriteBytes(dir_.file("set.ini"), "[PARA]\nPower0 = 400\nTrigg-Thd1 = 999\n");
  struct JsonCase {
    std::vector<std::string> command;
    bool fleetToo;  // also on two sensors (needs no file name with {})
  };
  const JsonCase cases[] = {{{"identify"}, true},
                            {{"get", "--from", "eeprom"}, true},
                            {{"get", "-o", dir_.file("got.ini")}, false},
                            {{"send", dir_.file("set.ini"), "--verify"}, true},
                            {{"stream", "--frames", "3"}, false},
                            {{"stream", "--frames", "3", "--csv", dir_.file("s.csv")}, false},
                            {{"curves", "--channels", "1"}, true},
                            {{"curves", "--csv", dir_.file("c.csv")}, false}};
  for (const JsonCase &c : cases) {
    // Each command runs on one sensor first and then, where the row allows it, on a working and a
    // failing one. The exit status is not checked, as the second pass is expected to contain
    // failures.
    for (bool fleet : {false, true}) {
      if (fleet && !c.fleetToo) continue;
      std::vector<std::string> args = {"--tcp", Tcp(sim_)};
      if (fleet) args.insert(args.end(), {"--tcp", Tcp(failing)});
      args.insert(args.end(), c.command.begin(), c.command.end());
      args.push_back("--json");
      CliRun run = RunCli(args);
      // A stream without a file: a line per frame, then the summary line.
      const bool frameLines = c.command[0] == "stream" && c.command.size() == 3;
      EXPECT_EQ(CountLines(run.out), frameLines ? 4 : 1)
          << c.command[0] << ": " << run.out << run.err;
      std::stringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) {
        std::string duplicate;
        EXPECT_TRUE(KeysUnique(line, &duplicate)) << c.command[0] << (fleet ? " on two" : "")
                                                  << ": \"" << duplicate << "\" twice in " << line;
      }
    }
  }
}

// Frames come out as they arrive, one JSON line each, and nothing gathers them:
// the reader has the first before the last is asked for.
TEST_F(CliOverTcp, StreamJsonIsALinePerFrameThenTheSummary) {
  ASSERT_TRUE(sim_.ok());
  CliRun stream = RunCli({"--tcp", Tcp(sim_), "stream", "--frames", "2", "--json"});
  ASSERT_EQ(stream.exitStatus, 0) << stream.err;
  ASSERT_EQ(CountLines(stream.out), 3) << stream.out;
  // Each line names its sensor first, so the lines of several runs can be told apart after they
  // are joined.
  const std::string sensor = "{\"sensor\":\"" + Tcp(sim_) + "\",";
  EXPECT_EQ(stream.out.rfind(sensor + "\"frame\":0,\"time\":\"", 0), 0u) << stream.out;
  EXPECT_NE(stream.out.find("\n" + sensor + "\"frame\":1,"), std::string::npos) << stream.out;
  EXPECT_NE(stream.out.find("\"values\":["), std::string::npos);
  EXPECT_NE(stream.out.find("\n" + sensor + "\"command\":\"stream\",\"frames\":2,"),
            std::string::npos)
      << stream.out;
  EXPECT_EQ(stream.out.find("measurements"), std::string::npos) << "no frames gathered";

  // A reader that takes one line and goes: the stream of a million frames ends
  // quietly at once, as cat does.
  CliRun head = RunProgram("/bin/sh", {"-c", std::string(KLD7Q_CLI_PATH) + " --tcp " + Tcp(sim_) +
                                                 " stream --frames 1000000 --json | head -1"});
  EXPECT_EQ(head.exitStatus, 0) << head.err;
  EXPECT_EQ(CountLines(head.out), 1) << head.out;
  EXPECT_EQ(head.err, "");
}

// What users of git and curl expect, against the simulator.
struct EdgeCase {
  const char *name;
  // TWICE stands for a parameter file that names Power0 twice.
  std::vector<std::string> command;  // SIM: the simulator's address; TARGETS: a targets file
  int exitStatus;
  const char *outPart;  // in standard output
  const char *errPart;  // in standard error
};

// Shows the case by its name in googletest's messages.
void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.name; }

class RoughEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(RoughEdge, BehavesAsAGoodCommandDoes) {
  const EdgeCase &c = GetParam();
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  // A comment line, a leading tab and a comment after the address: what is left must be the bare
  // address.
  WriteBytes(dir.file("targets.txt"), "# line 3\n\t" + Tcp(sim) + "  # left\n");
  // The second name is in lower case and still counts as the same item, which is what the
  // duplicate warning depends on.
  WriteBytes(dir.file("twice.ini"), "[PARA]\nPower0 = 400\npower0 = 450\n");
  std::vector<std::string> args;
  // A word is replaced only when the whole argument equals it, so ordinary arguments pass through
  // unchanged.
  for (const std::string &arg : c.command)
    args.push_back(arg == "SIM"       ? Tcp(sim)
                   : arg == "TARGETS" ? dir.file("targets.txt")
                   : arg == "TWICE"   ? dir.file("twice.ini")
                                      : arg);
  CliRun run = RunCli(args, dir.path().string());
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
  EXPECT_NE(run.out.find(c.outPart), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
  // The command runs in this folder, so a file literally named - would turn up here.
  EXPECT_FALSE(std::filesystem::exists(dir.file("-"))) << "'-' is standard output, no file";
}

// When data goes to standard output, the closing message moves to standard error, as
// StreamToStdout shows: the CSV must stay free of other text. Help wins over a bad option beside
// it. An empty part matches any text, so it leaves that stream unchecked.
INSTANTIATE_TEST_SUITE_P(
    Table, RoughEdge,
    testing::Values(
        EdgeCase{"ParameterFileToStdout",
                 {"--tcp", "SIM", "get", "-o", "-"},
                 0,
                 "[PARA]\r\nPower0 = 500\r\n",
                 ""},
        EdgeCase{"CurvesToStdout",
                 {"--tcp", "SIM", "curves", "--channels", "1", "--csv", "-"},
                 0,
                 "channel,point,x,norm,raw1,raw2\n1,0,0,",
                 ""},
        EdgeCase{"StreamToStdout",
                 {"--tcp", "SIM", "stream", "--frames", "2", "--csv", "-"},
                 0,
                 "time,elapsed_s,frame,",
                 "2 frames in"},
        EdgeCase{"TargetsWithComments",
                 {"--targets", "TARGETS", "identify"},
                 0,
                 "(supported)\n1 sensor: 1 ok, 0 failed\n",
                 ""},
        EdgeCase{"CommandHelp",
                 {"send", "--help"},
                 0,
                 "Usage: kld7q [LINK] send FILE [--to ram|eeprom] [--verify] [--json]",
                 ""},
        EdgeCase{"CommandHelpAfterBadOption",
                 {"stream", "--bogus", "-h"},
                 0,
                 "--interval S | --rate HZ",
                 ""},
        EdgeCase{"DuplicateKeysWarned",
                 {"--tcp", "SIM", "send", "TWICE"},
                 0,
                 "Transmission successful",
                 "warning: " /* file name, then */},
        EdgeCase{"OneFrameIsOneFrame",
                 {"--tcp", "SIM", "stream", "--frames", "1"},
                 0,
                 "time,elapsed_s,frame,",
                 "1 frame in "},
        EdgeCase{"BaudWithoutASerialPort",
                 {"--tcp", "SIM", "--baud", "115200", "identify"},
                 2,
                 "",
                 "--baud sets a serial line's rate, and no serial port is given"},
        EdgeCase{"VersionIsThePackages", {"--version"}, 0, "kld7q " KLD7Q_PACKAGE_VERSION " (", ""},
        EdgeCase{"StdoutAndJsonRefused",
                 {"--tcp", "SIM", "get", "-o", "-", "--json"},
                 2,
                 "",
                 "both write standard output"}),
    [](const testing::TestParamInfo<EdgeCase> &info) { return info.param.name; });

// What the reader passes over is said, each with its line: an item named
// twice, a misspelt name, a second [PARA] section. The editor's byte-order mark
// and CR LF line ends are read as any other file.
TEST_F(CliOverTcp, ParameterFileWarningsNameWhatIsIgnored) {
  ASSERT_TRUE(sim_.ok());
  const std::string file = dir_.file("edited.ini");
  WriteBytes(
      file,
      "\xEF\xBB\xBF[PARA]\r\nPower0 = 400\r\npower0 = 450\r\nPowr1 = 5\r\nPo\x1b[2Jwr2 = 1\r\n"
      "Power1 = 410\r\n\r\n[para]\r\nPower2 = 9\r\n");
  CliRun run = RunCli({"--tcp", Tcp(sim_), "send", file, "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string warning = "kld7q: warning: " + file;
  // The whole error output is compared, so order and number of the warnings are fixed too: the
  // repeated item comes first, then the others by line. The escape byte inside the misspelt name
  // is shown as \x1b.
  EXPECT_EQ(run.err,
            warning + ": Power0 stands 2 times in [PARA]; the first value (400) is used\n" +
                warning + " line 4: Powr1 is no parameter item; it is ignored\n" + warning +
                " line 5: Po\\x1b[2Jwr2 is no parameter item; it is ignored\n" + warning +
                " line 8: another [PARA] section is ignored (the one at line 1 is used)\n");
  // The comma after each value ends the number, so 4000 would not pass for 400.
  for (const char *sent : {"\"Power0\":400,", "\"Power1\":410,"})
    EXPECT_NE(run.out.find(sent), std::string::npos) << sent << " in " << run.out;
  EXPECT_EQ(run.out.find("\"Power2\":9,"), std::string::npos) << "the second section counts not";
}

// A line's name stands for its sensor, in {} too.
TEST_F(CliOverTcp, NamedTargetsNameTheirFiles) {
  SimProcess second;
  ASSERT_TRUE(sim_.ok() && second.ok());
  // The byte-order mark stands right before the first name; if it were kept, the file would not be
  // called set-press.ini.
  WriteBytes(dir_.file("line.txt"),
             "\xEF\xBB\xBFpress = " + Tcp(sim_) + "\nsaw = " + Tcp(second) + "\n");
  CliRun run = RunCli({"--targets", dir_.file("line.txt"), "get", "-o", dir_.file("set-{}.ini")});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  for (const char *name : {"press", "saw"}) {
    EXPECT_NE(ReadBytes(dir_.file(std::string("set-") + name + ".ini")).find("Power0 = 500"),
              std::string::npos)
        << name;
    EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
  }
}

// A hundred a second for two seconds is 200 frames: the schedule is kept from
// the start, so the time each exchange and each wake-up takes does not add up.
TEST_F(CliOverTcp, StreamAtARateKeepsItsSchedule) {
  ASSERT_TRUE(sim_.ok());
  // The rate may be written with an exponent: 1e2 is 100 frames a second.
  CliRun run = RunCli({"--tcp", Tcp(sim_), "stream", "--seconds", "2", "--rate", "1e2", "--csv",
                       dir_.file("s.csv")});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // One is taken off for the header line.
  const int frames = CountLines(ReadBytes(dir_.file("s.csv"))) - 1;
  EXPECT_LE(frames, 200) << "never more frames than intervals begun";
  // Three frames short of 200 are tolerated. A delay of only 1 ms added to each 10 ms interval
  // would leave about 182 frames, so a drifting schedule fails here.
  EXPECT_GE(frames, 197) << "the schedule drifted: " << run.out;
}

// At most one frame per interval: never more frames than intervals begun.
TEST_F(CliOverTcp, StreamIntervalAndRateLimitTheFrames) {
  ASSERT_TRUE(sim_.ok());
  // Two ways to write the same pace: an interval of 0.2 s and a rate of 5 frames a second.
  for (const auto &pace :
       {std::vector<std::string>{"--interval", "0.2"}, std::vector<std::string>{"--rate", "5"}}) {
    std::vector<std::string> args = {"--tcp", Tcp(sim_), "stream", "--seconds", "0.5", "--json"};
    args.insert(args.end(), pace.begin(), pace.end());
    CliRun run = RunCli(args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const size_t at = run.out.find("\"frames\":");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Skips the nine characters of "frames": with its quotes and colon; stoi then stops at the
    // first character that is no digit. Frame lines say "frame", so the first match is in the
    // summary.
    const int frames = std::stoi(run.out.substr(at + 9));
    EXPECT_GE(frames, 1);
    // In 0.5 s, intervals begin at 0, 0.2 and 0.4 s, which makes three at most.
    EXPECT_LE(frames, 3) << pace[0];
  }
}

TEST(CliSerialEdges, NoEchoNamesTheRateAndBaudTakesARate) {
  // The sensor starts at index 4, 115200 baud, and ignores other rates, while the first command
  // tries the default of 19200.
  SimProcess sim({"--check-baud", "--baud-index", "4"});
  ASSERT_TRUE(sim.ok());
  CliRun wrong = RunCli({"--serial", sim.ptyPath(), "identify"});
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("tried 19200 baud; give the sensor's rate with --baud"),
            std::string::npos)
      << wrong.err;
  // --baud gives the rate at which the sensor is reached now, the argument after baud the one it
  // should change to. Here the new rate is written out, where CliBaud uses an index.
  CliRun change = RunCli({"--serial", sim.ptyPath(), "--baud", "115200", "baud", "38400"});
  EXPECT_EQ(change.exitStatus, 0) << change.err;
  EXPECT_NE(change.out.find("now 38400 baud"), std::string::npos) << change.out;
}

}  // namespace
