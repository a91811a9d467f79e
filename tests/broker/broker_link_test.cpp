// kld7q --mqtt as the operator runs it, against a private mosquitto and fake
// monitors that answer per the protocol: a set to a file, a send verified, an
// identify, each failure with its reason (no monitor, offline, no answer, no
// writes served, a monitor gone mid-request, a broker that refuses us), a fleet
// over two monitors, a broker restarted mid-fleet, and Ctrl-C while waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "broker.h"
#include "cli_process.h"
#include "cli_run.h"
#include "fake_monitor.h"
#include "temp_dir.h"

namespace {

using Sensor = FakeMonitor::Sensor;

struct Ran {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

class BrokerLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.Start(dir_.path().string())); }

  Ran Kld7q(std::vector<std::string> args,
            const std::vector<std::pair<std::string, std::string>> &environment = {}) {
    args.insert(args.begin(), {"--mqtt", broker_.url()});
    const auto begun = std::chrono::steady_clock::now();
    CliProcess process;
    Ran run;
    if (!process.Start(args, dir_.path().string(), environment)) return run;
    run.status = process.Wait();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    run.out = process.Out();
    run.err = process.Err();
    return run;
  }
  std::string ParameterFile(const std::string &name, const std::string &items) {
    const std::string path = dir_.file(name);
    std::ofstream(path) << "[" << kParameterFileSection << "]\n" << items;
    return path;
  }

  TempDir dir_;
  PrivateBroker broker_;
};

TEST_F(BrokerLink, ASensorBehindAMonitorIsReadToAFileSentWithVerifyAndIdentified) {
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.Start(broker_.port(), "mon-a", {{.name = "press-07"}}));

  Ran get = Kld7q({"--sensor", "press-07", "get", "-o", "backup.ini"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("read from RAM, saved to backup.ini"), std::string::npos) << get.out;
  ParameterSet expected = DefaultParameterSet();
  RepairParameterSet(&expected);  // and said as warnings, as on any link
  EXPECT_EQ(ReadBytes(dir_.file("backup.ini")), ParaFileText(&expected));
  EXPECT_NE(get.err.find("press-07: warning: repaired "), std::string::npos) << get.err;
  // One request: the online state says its monitor identified it and polls it.
  EXPECT_EQ(monitor.Seen("press-07", RequestKind::kGet), 1);
  EXPECT_EQ(monitor.Seen("press-07", RequestKind::kIdentify), 0);

  const std::string file =
      ParameterFile("new.ini", std::string(kParameterFileItems[0].item) + " = 700\n");
  Ran send = Kld7q({"--sensor", "press-07", "send", file, "--verify"});
  ASSERT_EQ(send.status, 0) << send.err;
  EXPECT_NE(send.out.find("Transmission successful - Line Ok! (RAM), verified"), std::string::npos)
      << send.out;
  EXPECT_EQ(monitor.Writes("press-07"), 1);
  EXPECT_EQ(monitor.Ram("press-07").power0, 700);
  EXPECT_EQ(monitor.Ram("press-07").holdTime, expected.holdTime) << "the repaired set was sent";

  Ran identify = Kld7q({"--sensor", "press-07", "identify"});
  ASSERT_EQ(identify.status, 0) << identify.err;
  EXPECT_NE(identify.out.find("firmware  KLD-7Q V2.10"), std::string::npos) << identify.out;
  EXPECT_NE(identify.out.find("through monitor 'mon-a'"), std::string::npos) << identify.out;
  EXPECT_EQ(monitor.Seen("press-07", RequestKind::kIdentify), 1) << "identify asks the sensor";

  Ran curves = Kld7q({"--sensor", "press-07", "curves", "--channels", "0,2", "--csv", "-"});
  ASSERT_EQ(curves.status, 0) << curves.err;
  EXPECT_NE(curves.out.find("\n2,1,2,201,1001,2001\n"), std::string::npos) << curves.out;
  EXPECT_EQ(curves.out.find("\n1,"), std::string::npos) << curves.out;

  Ran json = Kld7q({"--sensor", "press-07", "get", "--from", "eeprom", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"sensor\":\"press-07\",\"command\":\"get\",\"from\":\"eeprom\"", 0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("\"ok\":true}"), std::string::npos) << json.out;

  // Each request named who asked, for the monitor's events and log.
  ASSERT_EQ(monitor.Clients().size(), 1u);
  EXPECT_NE(monitor.Clients()[0].find('@'), std::string::npos);
}

struct FailureCase {
  const char *name;
  Sensor sensor;
  std::vector<std::string> command;  // "FILE" stands for a parameter file
  std::string reason;
  double atMostSeconds;
  int writes = 0;  // what the monitor did write
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class BrokerFailures : public BrokerLink, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BrokerFailures, FailWithTheirReasonAndNothingWritten) {
  const FailureCase &c = GetParam();
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.Start(broker_.port(), "mon-a", {c.sensor}));
  std::vector<std::string> args = {"--sensor", "s1", "--answer-wait", "1"};
  for (const std::string &word : c.command)
    args.push_back(word == "FILE" ? ParameterFile("p.ini", "Power0 = 700\n") : word);
  Ran run = Kld7q(args);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("kld7q: s1: " + c.reason), std::string::npos) << run.err;
  EXPECT_LE(run.seconds, c.atMostSeconds) << run.err;
  EXPECT_EQ(monitor.Writes("s1"), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerFailures,
    ::testing::Values(
        FailureCase{"NoMonitorServesTheSensor",
                    {.name = "other"},
                    {"get"},
                    "no monitor serves sensor s1 on this broker",
                    static_cast<int>(kStateWaitMs) / 1000.0 + 3},
        FailureCase{"OfflineFailsAtOnceWithItsReason",
                    {.name = "s1", .online = false, .reason = "cannot connect: connection refused"},
                    {"get"},
                    "offline: cannot connect: connection refused (as monitor 'mon-a' says)",
                    3},
        FailureCase{"NoAnswerInTime",
                    {.name = "s1", .silent = true},
                    {"identify"},
                    "no answer from the monitor within 1 s",
                    5},
        FailureCase{"NoAnswerToAWriteMayStillHaveRun",
                    {.name = "s1", .sendDelayMs = 5000},
                    {"send", "FILE"},
                    "no answer from the monitor within 1 s; the write may still have run",
                    8,
                    1},
        FailureCase{"AMonitorThatServesNoWrites",
                    {.name = "s1", .requests = kRequestsRead},
                    {"send", "FILE"},
                    "monitor 'mon-a' takes no writes",
                    3},
        FailureCase{"AMonitorThatTakesNoRequests",
                    {.name = "s1", .requests = ""},
                    {"get"},
                    "monitor 'mon-a' watches sensor s1 but takes no requests",
                    3},
        FailureCase{"AnErrorAnswerIsTheReason",
                    {.name = "s1", .getError = "parameter read failed: Timeout!"},
                    {"get", "-o", "never.ini"},
                    "parameter read failed: Timeout!",
                    3}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// Its will says the monitor is gone: no answer can come, and waiting for one
// would only hold up the run.
TEST_F(BrokerLink, AMonitorThatVanishesMidRequestFailsItAtOnce) {
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.Start(broker_.port(), "mon-a", {{.name = "s1", .silent = true}}));
  CliProcess process;
  ASSERT_TRUE(
      process.Start({"--mqtt", broker_.url(), "--sensor", "s1", "identify"}, dir_.path().string()));
  ASSERT_TRUE(WaitFor([&] { return monitor.Seen("s1", RequestKind::kIdentify) > 0; }, 20));
  const auto vanished = std::chrono::steady_clock::now();
  monitor.Vanish();
  EXPECT_EQ(process.Wait(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - vanished,
            std::chrono::seconds(kAnswerWaitSeconds / 2))
      << "not after the answer wait";
  EXPECT_NE(process.Err().find("the monitor 'mon-a' that watches sensor s1 went offline "
                               "(connection lost) before it answered"),
            std::string::npos)
      << process.Err();
}

TEST_F(BrokerLink, ABrokerThatRefusesOurPasswordEndsTheRunAtOnce) {
  const std::string passwords = dir_.file("passwd");
  ASSERT_EQ(
      RunProgram("/usr/bin/mosquitto_passwd", {"-b", "-c", passwords, "eng", "right"}).exitStatus,
      0);
  PrivateBroker guarded;
  ASSERT_TRUE(guarded.Start(dir_.path().string(), 0,
                            "allow_anonymous false\npassword_file " + passwords + "\n"));
  CliProcess process;
  ASSERT_TRUE(process.Start(
      {"--mqtt", guarded.url(), "--mqtt-user", "eng", "--sensor", "a", "--sensor", "b", "get"},
      dir_.path().string(), {{"KLD7Q_MQTT_PASSWORD", "wrong-secret"}}));
  EXPECT_EQ(process.Wait(10000), 1);
  const std::string err = process.Err();
  EXPECT_EQ(err.rfind("kld7q: refused by " + guarded.url() + ": ", 0), 0u) << err;
  EXPECT_NE(err.find("check --mqtt-user and the password\n"), std::string::npos) << err;
  EXPECT_EQ(CountLines(err), 1) << err;
  EXPECT_EQ(err.find("wrong-secret"), std::string::npos) << err;
  EXPECT_EQ(process.Out(), "") << "no sensor was tried";
}

// The broker's ACL, not the request's "client", keeps others out: a user who
// may only read hears so at once, and the monitor never sees the request.
TEST_F(BrokerLink, AUserTheAclLetsOnlyReadIsRefusedAtOnce) {
  const std::string passwords = dir_.file("passwd"), acl = dir_.file("acl");
  std::ofstream(passwords).close();
  for (const char *user : {"monitor-a", "viewer"})
    ASSERT_EQ(RunProgram("/usr/bin/mosquitto_passwd", {"-b", passwords, user, "pw"}).exitStatus, 0);
  std::ofstream(acl) << "pattern read kld7q/#\nuser monitor-a\ntopic write kld7q/+/state\n"
                        "topic write kld7q/+/response/#\ntopic write kld7q/monitor/monitor-a\n"
                        "user viewer\n";
  PrivateBroker guarded;
  ASSERT_TRUE(guarded.Start(
      dir_.path().string(), 0,
      "allow_anonymous false\npassword_file " + passwords + "\nacl_file " + acl + "\n"));
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.Start(guarded.port(), "monitor-a", {{.name = "s1"}}, kDefaultTopicPrefix,
                            "monitor-a", "pw"));
  CliProcess process;
  ASSERT_TRUE(process.Start(
      {"--mqtt", guarded.url(), "--mqtt-user", "viewer", "--sensor", "s1", "identify"},
      dir_.path().string(), {{"KLD7Q_MQTT_PASSWORD", "pw"}}));
  EXPECT_EQ(process.Wait(10000), 1);
  EXPECT_NE(process.Err().find("kld7q: s1: the broker refused the request: Not authorized (may "
                               "this user publish to kld7q/+/request/#?)"),
            std::string::npos)
      << process.Err();
  EXPECT_EQ(monitor.Seen("s1", RequestKind::kIdentify), 0);
}

TEST_F(BrokerLink, AFleetOverTwoMonitorsNamesItsFailingSensorInTheSummary) {
  FakeMonitor lineA, lineB;
  ASSERT_TRUE(lineA.Start(broker_.port(), "mon-a", {{.name = "a1"}, {.name = "a2"}}));
  ASSERT_TRUE(lineB.Start(broker_.port(), "mon-b",
                          {{.name = "b1"}, {.name = "b2", .online = false, .reason = "no echo"}}));
  // A monitor's own targets file serves: its names are the sensors'.
  const std::string targets = dir_.file("plant.txt");
  std::ofstream(targets) << "# line A\na1\na2\n# line B, as its monitor reads it\n"
                            "b1 = 10.0.0.7:10001\nb2 = COM3\n";
  Ran run = Kld7q({"--targets", targets, "--parallel", "2", "get", "-o", "set-{}.ini"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("b2  FAILED  offline: no echo (as monitor 'mon-b' says)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("4 sensors: 3 ok, 1 failed\n"), std::string::npos) << run.out;
  for (const char *ok : {"a1", "a2", "b1"})
    EXPECT_FALSE(ReadBytes(dir_.file(std::string("set-") + ok + ".ini")).empty()) << ok;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("set-b2.ini")));
}

// A broker that restarts with a write on its way: the write is asked again with
// its id, answered once, and never done twice; the fleet ends as if nothing happened.
TEST_F(BrokerLink, ABrokerRestartedMidFleetLosesNoAnswerAndWritesOnce) {
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.Start(broker_.port(), "mon-a",
                            {{.name = "s1", .sendDelayMs = 3000}, {.name = "s2"}, {.name = "s3"}}));
  const std::string file = ParameterFile("new.ini", "Power1 = 650\n");
  CliProcess process;
  ASSERT_TRUE(process.Start({"--mqtt", broker_.url(), "--sensor", "s1", "--sensor", "s2",
                             "--sensor", "s3", "send", file, "--verify"},
                            dir_.path().string()));
  ASSERT_TRUE(WaitFor([&] { return monitor.Seen("s1", RequestKind::kSend) > 0; }, 20));
  broker_.Kill();
  ASSERT_TRUE(broker_.Start(dir_.path().string(), broker_.port()));
  EXPECT_EQ(process.Wait(), 0) << process.Err() << process.Out();
  EXPECT_NE(process.Out().find("3 sensors: 3 ok, 0 failed"), std::string::npos) << process.Out();
  EXPECT_GE(monitor.Seen("s1", RequestKind::kSend), 2) << "asked again after the restart";
  EXPECT_GE(monitor.Repeats(), 1);
  for (const char *sensor : {"s1", "s2", "s3"}) {
    EXPECT_EQ(monitor.Writes(sensor), 1) << sensor;
    EXPECT_EQ(monitor.Ram(sensor).power1, 650) << sensor;
  }
}

// A broker gone for longer than the answer wait: the write is reported
// unanswered with the lost connection as the reason, never as done.
TEST_F(BrokerLink, ABrokerGoneMidWriteIsSaidWithTheUnansweredWrite) {
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.Start(broker_.port(), "mon-a", {{.name = "s1", .sendDelayMs = 60000}}));
  CliProcess process;
  ASSERT_TRUE(process.Start({"--mqtt", broker_.url(), "--sensor", "s1", "--answer-wait", "2",
                             "send", ParameterFile("p.ini", "Power0 = 600\n")},
                            dir_.path().string()));
  ASSERT_TRUE(WaitFor([&] { return monitor.Seen("s1", RequestKind::kSend) > 0; }, 20));
  broker_.Kill();
  EXPECT_EQ(process.Wait(10000), 1);
  const std::string err = process.Err();
  EXPECT_NE(err.find("kld7q: s1: no answer from the monitor within 2 s (the connection to the "
                     "broker is lost: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("; the write may still have run: check the sensor\n"), std::string::npos)
      << err;
}

TEST_F(BrokerLink, CtrlCWhileAWriteIsAwaitedStopsAtOnceAndSaysItMayHaveRun) {
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.Start(broker_.port(), "mon-a", {{.name = "s1", .sendDelayMs = 60000}}));
  CliProcess process;
  ASSERT_TRUE(process.Start(
      {"--mqtt", broker_.url(), "--sensor", "s1", "send", ParameterFile("p.ini", "Power0 = 600\n")},
      dir_.path().string()));
  ASSERT_TRUE(WaitFor([&] { return monitor.Seen("s1", RequestKind::kSend) > 0; }, 20));
  process.Signal(SIGINT);
  EXPECT_EQ(process.Wait(5000), 130);
  EXPECT_NE(process.Err().find("kld7q: s1: stopped by SIGINT: read RAM; the write was sent and "
                               "its answer not awaited"),
            std::string::npos)
      << process.Err();
}

}  // namespace
