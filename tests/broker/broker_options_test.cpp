// kld7q's command line over the broker: what --mqtt takes and refuses before
// any connection, and a targets file of sensor names.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

TEST(BrokerTargetsFile, HoldsNamesOrAMonitorsOwnLines) {
  std::vector<LinkTarget> targets;
  std::string error;
  ASSERT_TRUE(
      ParseSensorNamesText("\xEF\xBB\xBF# line 3\npress-07\r\n\n  Station 1  # hall\n"
                           "Station #2 = COM3\nb1 = 10.0.0.7:10001\n10.0.0.8:10001\n",
                           &targets, &error))
      << error;
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[0].Name(), "press-07") << "the mark is no part of the first name";
  EXPECT_EQ(targets[1].Name(), "Station 1");
  EXPECT_EQ(targets[2].Name(), "Station #2") << "a name before '=' may hold '#'";
  EXPECT_EQ(targets[3].Name(), "b1") << "a monitor's named line names its sensor";
  EXPECT_EQ(targets[4].Name(), "10.0.0.8:10001") << "an unnamed one, as the monitor names it";
  EXPECT_FALSE(ParseSensorNamesText("ok\n" + std::string(65, 'n') + "\n", &targets, &error));
  EXPECT_EQ(error.rfind("line 2: a sensor name has at most 64 characters", 0), 0u) << error;
  EXPECT_FALSE(
      ParseSensorNamesText("a\x01"
                           "b\n",
                           &targets, &error));
  EXPECT_EQ(error, "line 1: control byte 0x01 is no part of a sensor's name or address");
}

struct Refusal {
  const char *name;
  std::vector<std::string> args;
  std::string reason;
};
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class BrokerCommandLine : public ::testing::TestWithParam<Refusal> {};

// Checked the way main checks a command line: the options, then the targets.
TEST_P(BrokerCommandLine, RefusesWhatCannotWorkWithItsReason) {
  CliOptions options;
  std::string error;
  bool refused = ParseCommandLine(GetParam().args, &options, &error) == ParseOutcome::kUsageError;
  if (!refused) refused = !CheckTargets(options, &error);
  ASSERT_TRUE(refused);
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerCommandLine,
    ::testing::Values(
        Refusal{"SensorWithoutBroker", {"--sensor", "a", "get"}, "--sensor names a sensor behind"},
        Refusal{"BrokerOptionWithoutBroker",
                {"--tcp", "127.0.0.1", "--mqtt-user", "eng", "get"},
                "the broker options need --mqtt URL"},
        Refusal{"DirectTargetAndBroker",
                {"--mqtt", "mqtt://127.0.0.1", "--tcp", "127.0.0.1", "get"},
                "with --mqtt, name the sensors with --sensor NAME"},
        Refusal{
            "NoSensor", {"--mqtt", "mqtt://127.0.0.1", "get"}, "use --sensor NAME or --targets"},
        Refusal{"Stream",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "a", "stream", "--frames", "5"},
                "stream does not go through the broker: its monitor publishes every frame on "
                "kld7q/<sensor>/frame"},
        Refusal{"Baud",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "a", "baud", "9600"},
                "baud does not go through the broker"},
        Refusal{"PasswordOnTheCommandLine",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "a", "--mqtt-password=x", "get"},
                "never given on the command line"},
        Refusal{"CredentialsInTheUrl",
                {"--mqtt", "mqtt://eng:secret@127.0.0.1", "--sensor", "a", "get"},
                "takes no user or password"},
        Refusal{"AnswerWaitOutOfRange",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "a", "--answer-wait", "0", "get"},
                "--answer-wait takes seconds from 0.1 to 3600"},
        Refusal{"BadTopicPrefix",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "a", "--topic-prefix", "a/#", "get"},
                "--topic-prefix 'a/#'"},
        Refusal{"NamesThatMeetInTopics",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "a/b", "--sensor", "a+b", "get"},
                "sensors a/b and a+b are one sensor in topics (a_b)"},
        Refusal{"ASensorNamedTwice",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "a", "--sensor", "a", "get"},
                "sensor a is named twice"},
        Refusal{"TheMonitorsLevel",
                {"--mqtt", "mqtt://127.0.0.1", "--sensor", "monitor", "get"},
                "no sensor is named 'monitor'"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

}  // namespace
