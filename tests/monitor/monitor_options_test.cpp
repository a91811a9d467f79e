// kld7q monitor's command line: targets files with names, the command word
// among options, where the password may come from, and the broker URL's parts;
// the bytes of a frame's JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "monitor_command.h"
#include "payloads.h"
#include "report.h"
#include "temp_dir.h"

namespace {

// Hands texts and argument lists to the monitor's parsers and checks either the options they fill
// in or the words of the refusal. No monitor is started here: files that an option names are
// written to a temporary folder first, and the parse result is the outcome under test. One test
// stands apart and compares the bytes of a frame's JSON with those of the general writer. Tests
// that set the password variable of the environment must remove it again, since all tests of a
// process share it.
TEST(MonitorTargets, LinesMayNameTheirSensorAndNamesAreMadeTopicSafe) {
  std::vector<MonitorTarget> targets;
  std::string error;
  // A byte order mark, a comment line and an empty line come first, and none of them counts as a
  // target: five lines give three targets.
  ASSERT_TRUE(
      ParseMonitorTargets("\xEF\xBB\xBF# line 3\n\nstation 1 = 127.0.0.1:10002\n127.0.0.1\n"
                          "a/b+c#d = COM3\n",
                          1, &targets, &error))
      << error;
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].name, "station 1");
  EXPECT_EQ(targets[0].link.TcpPort(), 10002);
  // A line without a name is named after its address, with the default port 10001 filled in.
  EXPECT_EQ(targets[1].name, "127.0.0.1:10001");
  // In MQTT a slash separates topic levels and plus and hash are wildcards, so each becomes an
  // underscore.
  EXPECT_EQ(targets[2].name, "a_b_c_d");
  EXPECT_TRUE(targets[2].link.serial);

  // The last text holds a NUL byte, so its length of 16 is passed explicitly; otherwise the string
  // would end after the x.
  const std::vector<std::string> bads = {"= 127.0.0.1\n", "x = \n", "x = 127.0.0.1:99999\n",
                                         std::string("x\0y = 127.0.0.1\n", 16)};
  for (const std::string &bad : bads) {
    targets.clear();
    EXPECT_FALSE(ParseMonitorTargets(bad, 1, &targets, &error)) << bad;
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  }
}

// A word that follows an option taking a value belongs to that option, so only the first free word
// decides which command it is.
TEST(MonitorCommandLine, FindsTheCommandAmongOptionsAndRefusesTwoSensorsOfOneName) {
  // The first "monitor" is the value of --tcp, the second is the command.
  EXPECT_TRUE(IsMonitorCommand({"--tcp", "monitor", "monitor"}));
  EXPECT_TRUE(IsMonitorCommand({"--json", "monitor", "--tcp", "x"}));
  EXPECT_FALSE(IsMonitorCommand({"--tcp", "monitor", "identify"}));
  EXPECT_FALSE(IsMonitorCommand({"get", "-o", "monitor"}));

  TempDir dir;
  std::string file = dir.file("line.txt");
  // The addresses differ, so the repeated name alone causes the refusal.
  std::ofstream(file) << "a = 127.0.0.1:10001\na = 127.0.0.1:10002\n";
  MonitorOptions options;
  std::string error;
  EXPECT_EQ(ParseMonitorCommandLine({"monitor", "--targets", file}, &options, &error),
            MonitorParse::kUsageError);
  EXPECT_NE(error.find("two sensors named 'a'"), std::string::npos) << error;
}

TEST(MonitorCommandLine, WritesThroughTheBrokerAreAllowedOnlyWhenAskedAndNeedTheBroker) {
  MonitorOptions options;
  std::string error;
  ASSERT_EQ(ParseMonitorCommandLine({"monitor", "--tcp", "127.0.0.1", "--mqtt", "mqtt://127.0.0.1"},
                                    &options, &error),
            MonitorParse::kRun)
      << error;
  EXPECT_FALSE(options.allowWrites);
  ASSERT_EQ(ParseMonitorCommandLine(
                {"monitor", "--allow-writes", "--tcp", "127.0.0.1", "--mqtt", "mqtt://127.0.0.1"},
                &options, &error),
            MonitorParse::kRun)
      << error;
  EXPECT_TRUE(options.allowWrites);
  EXPECT_TRUE(IsMonitorCommand({"--allow-writes", "monitor"}));
  // Here --allow-writes comes without --mqtt, and it counts as a broker option like the others.
  EXPECT_EQ(ParseMonitorCommandLine({"monitor", "--tcp", "127.0.0.1", "--allow-writes"}, &options,
                                    &error),
            MonitorParse::kUsageError);
  EXPECT_EQ(error, "the broker options need --mqtt URL");
  EXPECT_NE(MonitorUsageText().find("--allow-writes"), std::string::npos);
}

TEST(MonitorCommandLine, ThePasswordComesFromTheEnvironmentOrAFileAndNeedsAUser) {
  TempDir dir;
  std::string file = dir.file("password");
  // Only the first line is the password, and its carriage return is dropped too, so a file with
  // Windows line ends gives "from-file".
  std::ofstream(file) << "from-file\r\nsecond line\n";
  MonitorOptions options;
  std::string error;
  // The variable stays set for all three parses: it supplies the password in the first, loses to
  // the file in the second, and in the third makes the command line fail because no user is given.
  setenv("KLD7Q_MQTT_PASSWORD", "from-env", 1);
  ASSERT_EQ(ParseMonitorCommandLine(
                {"monitor", "--tcp", "127.0.0.1", "--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u"},
                &options, &error),
            MonitorParse::kRun)
      << error;
  EXPECT_EQ(options.broker.password, "from-env");
  EXPECT_EQ(options.broker.clientId.rfind("kld7q-", 0), 0u);
  ASSERT_EQ(ParseMonitorCommandLine({"monitor", "--tcp", "127.0.0.1", "--mqtt", "mqtt://127.0.0.1",
                                     "--mqtt-user", "u", "--mqtt-password-file", file},
                                    &options, &error),
            MonitorParse::kRun)
      << error;
  EXPECT_EQ(options.broker.password, "from-file");
  EXPECT_EQ(ParseMonitorCommandLine({"monitor", "--tcp", "127.0.0.1", "--mqtt", "mqtt://127.0.0.1"},
                                    &options, &error),
            MonitorParse::kUsageError);
  EXPECT_EQ(error, "a password needs --mqtt-user");
  // Left in place, it would make later tests that name a broker without a user fail with a usage
  // error.
  unsetenv("KLD7Q_MQTT_PASSWORD");
}

TEST(BrokerUrl, HostAndPortWithTheSchemesDefaults) {
  // Without a port the scheme decides, 1883 for mqtt and 8883 for mqtts. A trailing slash is
  // accepted, and the brackets around an IPv6 address are not part of the host.
  const struct {
    const char *url;
    bool tls;
    const char *host;
    int port;
  } cases[] = {
      {"mqtt://broker.plant", false, "broker.plant", 1883},
      {"mqtts://broker.plant/", true, "broker.plant", 8883},
      {"mqtt://127.0.0.1:18830", false, "127.0.0.1", 18830},
      {"mqtts://[::1]:8884", true, "::1", 8884},
      {"mqtt://[::1]", false, "::1", 1883},
  };
  for (const auto &c : cases) {
    MqttSettings settings;
    std::string error;
    ASSERT_TRUE(ParseBrokerUrl(c.url, &settings, &error)) << c.url << ": " << error;
    EXPECT_EQ(settings.tls, c.tls) << c.url;
    EXPECT_EQ(settings.host, c.host) << c.url;
    EXPECT_EQ(settings.port, c.port) << c.url;
  }
}

// The frame's JSON is written without JsonWriter for speed: the same bytes, the
// sensor's name escaped as any JSON string.
TEST(FrameJson, TheBytesOfJsonWriterWithTheNameEscaped) {
  MeasurementFrame frame{};
  // The values run from 0 to 8 * 7281 = 58248, which still fits an unsigned short and gives
  // numbers of one, four and five digits.
  for (int i = 0; i < 9; ++i) frame.measValue[i] = static_cast<unsigned short>(i * 7281);
  frame.inputState = 65535;
  frame.triggerState = 5;
  const char time[] = "2026-05-01T12:00:00.123+02:00";
  // An empty name leaves the sensor field out altogether. The others need a quote and a backslash
  // escaped, or hold a byte that is not valid UTF-8 and a control character.
  for (const std::string name : {"", "station 1", "a\"b\\c", "\xe9t\x01"}) {
    JsonWriter j;
    j.BeginObject();
    if (!name.empty()) j.Field("sensor", name);
    // This seq is larger than 32 bits can hold, so a narrower counter on either side would show.
    j.Field("time", time).Field("seq", 123456789012LL).BeginArray("measValue");
    for (unsigned short v : frame.measValue) j.Number(v);
    j.EndArray().Field("inputState", 65535).Field("triggerState", 5).EndObject();
    EXPECT_EQ(FrameJson(name, time, 123456789012LL, frame), j.Text()) << name;
  }
}

// Names stay apart after each mapping: topics always, file names with --csv-dir,
// and no sensor takes the monitors' own level.
TEST(MonitorCommandLine, NamesThatMeetAfterAMappingAreRefused) {
  TempDir dir;
  // File names are mapped more strictly than topics: "a b" keeps its space in a topic but becomes
  // a_b in a file name, so that pair clashes only with --csv-dir. Each two-byte umlaut turns into
  // two underscores, which makes both Zelle names equal. The reserved name is matched exactly, so
  // "Monitor" and "monitors" pass.
  const struct {
    const char *lines;
    bool csv;
    const char *reason;  // "" when accepted
  } cases[] = {
      {"a b = 127.0.0.1:1\na_b = 127.0.0.1:2\n", true, "would share the CSV files a_b_<date>.csv"},
      {"Zelle \xc3\xa4 = 127.0.0.1:1\nZelle \xc3\xb6 = 127.0.0.1:2\n", true,
       "sensors 'Zelle \xc3\xa4' and 'Zelle \xc3\xb6' would share the CSV files Zelle___"},
      {"a b = 127.0.0.1:1\na_b = 127.0.0.1:2\n", false, ""},
      {"a/b = 127.0.0.1:1\na_b = 127.0.0.1:2\n", false,
       "sensors 'a/b' and 'a_b' both become 'a_b'"},
      {"monitor = 127.0.0.1:1\n", false, "no sensor may be named 'monitor'"},
      {"Monitor = 127.0.0.1:1\nmonitors = 127.0.0.1:2\n", true, ""},
  };
  for (const auto &c : cases) {
    const std::string file = dir.file("line.txt");
    std::ofstream(file) << c.lines;
    std::vector<std::string> args = {"monitor", "--targets", file};
    if (c.csv) args.insert(args.end(), {"--csv-dir", dir.path().string()});
    MonitorOptions options;
    std::string error;
    const MonitorParse parse = ParseMonitorCommandLine(args, &options, &error);
    if (*c.reason == '\0') {
      EXPECT_EQ(parse, MonitorParse::kRun) << c.lines << error;
    } else {
      EXPECT_EQ(parse, MonitorParse::kUsageError) << c.lines;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

// One monitor keeps one client id, and so one retained topic, across restarts.
TEST(MonitorCommandLine, TheDefaultClientIdIsTheHostAndTheLinesName) {
  TempDir dir;
  const std::string file = dir.file("line3.targets");
  std::ofstream(file) << "a = 127.0.0.1:1\n";
  char host[256] = "";
  // One byte is held back so the zeroed array stays terminated even if the host name is cut short.
  gethostname(host, sizeof host - 1);
  MonitorOptions options;
  std::string error;
  ASSERT_EQ(ParseMonitorCommandLine({"monitor", "--targets", file, "--mqtt", "mqtt://127.0.0.1"},
                                    &options, &error),
            MonitorParse::kRun)
      << error;
  // The line's name is the targets file's name without folder and extension, line3 here.
  EXPECT_EQ(options.broker.clientId, "kld7q-" + TopicSafeName(host) + "-line3");
  // Without a targets file the first --tcp sensor, with its port, takes the place of the line's
  // name.
  ASSERT_EQ(ParseMonitorCommandLine({"monitor", "--tcp", "127.0.0.1:10005", "--tcp", "127.0.0.1",
                                     "--mqtt", "mqtt://127.0.0.1"},
                                    &options, &error),
            MonitorParse::kRun)
      << error;
  EXPECT_EQ(options.broker.clientId, "kld7q-" + TopicSafeName(host) + "-127.0.0.1:10005");
}

TEST(MonitorCommandLine, FilesOfTheBrokerMustBeReadableFilesAndWordsSayWhichOption) {
  TempDir dir;
  const std::string huge = dir.file("huge");
  // 70000 bytes exceed the 64 KiB limit of 65536.
  std::ofstream(huge) << std::string(70000, 'x') << "\n";
  const std::string folder = dir.path().string();
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--mqtt", "mqtts://127.0.0.1", "--cafile", folder}, "--cafile "},
      {{"--mqtt", "mqtts://127.0.0.1", "--cafile", "/nonexistent/ca.pem"},
       "cannot read --cafile /nonexistent/ca.pem: No such file or directory"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file", folder},
       "cannot read --mqtt-password-file " + folder + ": Is a folder, not a file"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file", huge},
       ": Larger than 64 KiB"},
      {{"--nonsense"}, "unknown option '--nonsense'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--targets", huge, "--targets", huge}, "--targets is given once"},
  };
  for (const auto &c : cases) {
    // Each case starts from a command line that already has a sensor, so the refusal comes from
    // the arguments added to it.
    std::vector<std::string> args = {"monitor", "--tcp", "127.0.0.1:1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MonitorOptions options;
    std::string error;
    EXPECT_EQ(ParseMonitorCommandLine(args, &options, &error), MonitorParse::kUsageError)
        << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // These two checks hold for every case: no message may contain either wording, whatever its
    // reason.
    EXPECT_EQ(error.find(" for monitor"), std::string::npos) << error;
    EXPECT_EQ(error.find("cafile file"), std::string::npos) << error;
  }
  MonitorOptions options;
  std::string error;
  // The version is asked for without any sensor, which is no usage error here.
  EXPECT_EQ(ParseMonitorCommandLine({"monitor", "--version"}, &options, &error),
            MonitorParse::kVersion);
  // An empty first line is a user without a password, as a service without a
  // password credential hands it over.
  const std::string empty = dir.file("empty");
  std::ofstream(empty) << "\n";
  ASSERT_EQ(
      ParseMonitorCommandLine({"monitor", "--tcp", "127.0.0.1:1", "--mqtt", "mqtt://127.0.0.1",
                               "--mqtt-user", "u", "--mqtt-password-file", empty},
                              &options, &error),
      MonitorParse::kRun)
      << error;
  EXPECT_EQ(options.broker.password, "");
}

}  // namespace
