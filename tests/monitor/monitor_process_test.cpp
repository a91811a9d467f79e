// kld7q monitor as the operator runs it, on simulated sensors and a private
// broker: a line of sensors in one process, the last will after kill -9, SIGTERM,
// a closed pipe and a full disk on standard output, the password kept out of the
// argument list and the log, and bad broker URLs.
#include "monitor_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "broker.h"
#include "cli_run.h"
#include "loopback_listener.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

std::string Tcp(const SimProcess &sim) { return "127.0.0.1:" + std::to_string(sim.tcpPort()); }

int Occurrences(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

int Count(const std::vector<std::string> &lines, const std::string &part) {
  int n = 0;
  for (const std::string &line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Three sensors, two over TCP and one on a pseudo-terminal, each on its own
// session and thread: one is lost and comes back while the others go on, and
// every sensor's seq runs from 1 without a gap.
TEST(MonitorProcess, ALineOfSensorsInOneProcessOneLostAndBack) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess simA, simB, simC;
  ASSERT_TRUE(simA.ok() && simB.ok() && simC.ok());
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  const std::string targets = dir.file("line.txt");
  std::ofstream(targets) << "a = " << Tcp(simA) << "\nb = " << Tcp(simB)
                         << "\nc = " << simC.ptyPath() << "\n";
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start({"monitor", "--targets", targets, "--rate", "20", "--mqtt",
                             broker.url(), "--client-id", "line"},
                            dir.path().string()));
  for (const char *sensor : {"a", "b", "c"})
    ASSERT_FALSE(
        live.WaitForText(std::string("kld7q/") + sensor + "/state {\"state\":\"online\"").empty())
        << sensor << "\n"
        << monitor.Err();
  EXPECT_FALSE(live.WaitForText("kld7q/monitor/line {\"state\":\"online\",\"sensors\":3").empty());

  // b has framed before it is lost (a line's first poll may come up to a period after online).
  ASSERT_TRUE(WaitFor([&] { return FrameSeqs(live.Lines(), "kld7q/b/frame").size() >= 5; }))
      << monitor.Err();
  ASSERT_TRUE(simB.command("fault no-reply all"));
  ASSERT_FALSE(live.WaitForText("kld7q/b/state {\"state\":\"offline\"").empty()) << monitor.Err();
  // The others go on at their pace while b is away.
  const size_t a0 = FrameSeqs(live.Lines(), "kld7q/a/frame").size();
  const size_t c0 = FrameSeqs(live.Lines(), "kld7q/c/frame").size();
  ASSERT_TRUE(WaitFor([&] {
    return FrameSeqs(live.Lines(), "kld7q/a/frame").size() > a0 + 40 &&
           FrameSeqs(live.Lines(), "kld7q/c/frame").size() > c0 + 40;
  })) << monitor.Err();
  ASSERT_TRUE(simB.command("clear"));
  ASSERT_TRUE(WaitFor([&] {
    return Count(live.Lines(), "kld7q/b/state {\"state\":\"online\"") >= 2;
  })) << monitor.Err();
  const long long bAtReturn = FrameSeqs(live.Lines(), "kld7q/b/frame").back();
  ASSERT_TRUE(WaitFor([&] {
    auto seqs = FrameSeqs(live.Lines(), "kld7q/b/frame");
    return seqs.back() > bAtReturn + 10;
  }));
  EXPECT_EQ(monitor.Terminate(), 0) << monitor.Err();
  for (const char *sensor : {"a", "b", "c"}) {
    const std::string topic = std::string("kld7q/") + sensor + "/frame";
    ASSERT_TRUE(WaitFor([&] {
      return Count(live.Lines(),
                   std::string("kld7q/") + sensor +
                       "/state {\"state\":\"offline\",\"reason\":\"monitor stopped\"") == 1;
    })) << sensor;
    auto seqs = FrameSeqs(live.Lines(), topic);
    ASSERT_FALSE(seqs.empty()) << sensor;
    EXPECT_EQ(seqs.front(), 1) << sensor;
    for (size_t i = 1; i < seqs.size(); ++i)
      EXPECT_LT(seqs[i - 1], seqs[i]) << sensor << ": seq reused";
    EXPECT_TRUE(Gapless(seqs, seqs.back())) << sensor;
  }
  const std::string err = monitor.Err();
  EXPECT_NE(err.find(" b: offline: "), std::string::npos) << err;
  EXPECT_EQ(err.find(" a: offline: "), err.find(" a: offline: monitor stopped")) << err;
  EXPECT_EQ(err.find(" c: offline: "), err.find(" c: offline: monitor stopped")) << err;
}

// Sensor hosts that take no connection (a listener whose queue is full: each
// connect waits out its whole time) hold up no live sensor: more of them than
// the monitor has workers, listed first, and the live one is online before any
// of them has timed out.
TEST(MonitorProcess, HostsThatNeverAnswerAConnectHoldUpNoLiveSensor) {
  TempDir dir;
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  std::vector<int> held;  // the listeners and the connections that fill their queues
  std::string line;
  for (int i = 0; i < 80; ++i) {
    int port = 0;
    const int listener = ListenOnLoopback(&port, 0);
    ASSERT_GE(listener, 0);
    held.push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int k = 0; k < 2; ++k) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      (void)!connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
      held.push_back(fd);
    }
    line += "d" + std::to_string(i) + " = 127.0.0.1:" + std::to_string(port) + "\n";
  }
  line += "live = " + Tcp(sim) + "\n";
  const std::string targets = dir.file("line.txt");
  std::ofstream(targets) << line;
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start({"monitor", "--targets", targets, "--rate", "5"}, dir.path().string()));
  ASSERT_TRUE(WaitFor([&] { return monitor.Err().find(" live: online") != std::string::npos; }, 30))
      << monitor.Err();
  EXPECT_EQ(monitor.Err().find(": offline: cannot connect: "), std::string::npos)
      << "the live sensor waited behind hosts that never answer\n"
      << monitor.Err();
  ASSERT_TRUE(WaitFor(
      [&] { return Occurrences(monitor.Err(), "offline: cannot connect: timed out") == 80; }, 30))
      << monitor.Err();
  EXPECT_EQ(monitor.Terminate(), 0) << monitor.Err();
  for (int fd : held) close(fd);
}

// The will has the shape of the clean stop's payload, and each sensor's retained
// state names the monitor, so a reader can tell that state is no longer kept.
TEST(MonitorProcess, KillNineMakesTheBrokerPublishTheLastWillOfTheStatesMonitor) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(
      {"monitor", "--tcp", Tcp(sim), "--mqtt", broker.url(), "--client-id", "will-test"},
      dir.path().string()));
  ASSERT_FALSE(live.WaitForText("kld7q/monitor/will-test {\"state\":\"online\"").empty())
      << monitor.Err();
  ASSERT_FALSE(live.WaitForText("/frame {\"time\"").empty()) << monitor.Err();
  const std::string state = live.WaitForText("/state {\"state\":\"online\"");
  EXPECT_NE(state.find(",\"monitor\":\"will-test\",\"requests\":\"read\"}"), std::string::npos)
      << state;
  monitor.KillHard();
  EXPECT_FALSE(live.WaitForText("kld7q/monitor/will-test {\"state\":\"offline\",\"sensors\":1,"
                                "\"online\":0,\"dropped\":0,\"reason\":\"connection lost\"}")
                   .empty());
}

// Killed while a request runs on the sensor: the requester gets no answer (and
// no false one), the broker says the monitor is gone, and the next monitor with
// its client id serves the sensor and its requests as before.
TEST(MonitorProcess, KilledMidRequestTheClientSeesNoAnswerAndTheNextMonitorServes) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  const std::vector<std::string> args = {"monitor", "--tcp",      Tcp(sim),      "--rate",      "2",
                                         "--mqtt",  broker.url(), "--client-id", "kill-request"};
  const std::string sensor = "kld7q/" + Tcp(sim);
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(args, dir.path().string()));
  ASSERT_FALSE(live.WaitForText(sensor + "/frame {").empty()) << monitor.Err();

  std::string before;
  ASSERT_TRUE(sim.query("count 2", before));
  ASSERT_TRUE(sim.command("delay 3000"));
  ASSERT_TRUE(PublishRequest(broker.port(), sensor + "/request/get", R"({"id":"k-1"})"));
  std::string now;
  ASSERT_TRUE(WaitFor([&] { return sim.query("count 2", now) && now != before; }))
      << "the read never reached the sensor\n"
      << monitor.Err();
  monitor.KillHard();
  ASSERT_FALSE(live.WaitForText("kld7q/monitor/kill-request {\"state\":\"offline\"").empty());
  EXPECT_EQ(Count(live.Lines(), "/response/"), 0) << "a dead monitor answers nothing";

  ASSERT_TRUE(sim.command("delay 0"));
  MonitorProcess next;
  ASSERT_TRUE(next.Start(args, dir.path().string()));
  ASSERT_TRUE(WaitFor([&] {
    return Count(live.Lines(), sensor + "/state {\"state\":\"online\"") >= 2;
  })) << next.Err();
  const size_t frames = FrameSeqs(live.Lines(), sensor + "/frame").size();
  ASSERT_TRUE(WaitFor([&] { return FrameSeqs(live.Lines(), sensor + "/frame").size() > frames; }));
  ASSERT_TRUE(PublishRequest(broker.port(), sensor + "/request/get", R"({"id":"k-2"})"));
  const std::string answer = live.WaitForText(sensor + "/response/get ");
  EXPECT_NE(answer.find(R"({"id":"k-2","status":"ok")"), std::string::npos) << answer;
  EXPECT_EQ(next.Terminate(), 0) << next.Err();
  EXPECT_EQ(Count(live.Lines(), "/response/"), 1) << "the lost request stays unanswered";
}

// kld7q over the broker on sensors behind two monitor processes: each sensor's
// set in its own file as a direct get writes it, a send with its verify written
// to the sensor, and an offline sensor named with its reason in the summary.
TEST(MonitorProcess, AFleetThroughTheBrokerAcrossTwoMonitorsNamesItsOfflineSensor) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess simA, simB, simC;
  ASSERT_TRUE(simA.ok() && simB.ok() && simC.ok());
  ASSERT_TRUE(simC.command("fault no-reply all"));
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/+/state"));
  const std::string one = dir.file("one.txt"), two = dir.file("two.txt");
  std::ofstream(one) << "press-a = " << Tcp(simA) << "\n";
  std::ofstream(two) << "press-b = " << Tcp(simB) << "\npress-c = " << Tcp(simC) << "\n";
  MonitorProcess first, second;
  ASSERT_TRUE(first.Start({"monitor", "--targets", one, "--mqtt", broker.url(), "--client-id",
                           "line-one", "--allow-writes"},
                          dir.path().string()));
  const std::string secondDir = dir.file("second");
  std::filesystem::create_directory(secondDir);
  ASSERT_TRUE(second.Start({"monitor", "--targets", two, "--mqtt", broker.url(), "--client-id",
                            "line-two", "--allow-writes"},
                           secondDir));
  for (const char *sensor : {"press-a", "press-b"})
    ASSERT_FALSE(
        live.WaitForText(std::string("kld7q/") + sensor + "/state {\"state\":\"online\"").empty())
        << first.Err() << second.Err();
  ASSERT_FALSE(live.WaitForText("kld7q/press-c/state {\"state\":\"offline\"").empty());

  const std::vector<std::string> sensors = {"--mqtt",   broker.url(), "--sensor", "press-a",
                                            "--sensor", "press-b",    "--sensor", "press-c"};
  std::vector<std::string> get = sensors;
  get.insert(get.end(), {"get", "-o", dir.file("{}.ini")});
  CliRun run = RunCli(get);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("press-c"), std::string::npos) << run.out;
  EXPECT_NE((run.out + run.err).find("offline"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.err.find("1 of 3 sensors failed"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("press-c.ini")));
  const std::string a = ReadAll(dir.file("press-a.ini"));
  EXPECT_NE(a.find("[PARA]"), std::string::npos) << a;

  // press-a's set, changed, back through its monitor, verified by the sensor.
  std::string changed = a;
  const size_t power = changed.find("Power0 = ");
  ASSERT_NE(power, std::string::npos);
  changed.replace(power, changed.find('\n', power) - power, "Power0 = 321");
  std::ofstream(dir.file("changed.ini")) << changed;
  run = RunCli(
      {"--mqtt", broker.url(), "--sensor", "press-a", "send", dir.file("changed.ini"), "--verify"});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  std::string word;
  ASSERT_TRUE(simA.query("word ram 0", word));
  EXPECT_EQ(word, "321");
  EXPECT_EQ(first.Terminate(), 0) << first.Err();
  EXPECT_EQ(second.Terminate(), 0) << second.Err();
  EXPECT_NE(first.Err().find("press-a: parameters written to RAM by "), std::string::npos)
      << first.Err();
}

TEST(MonitorProcess, SigtermPublishesOfflineFlushesTheCsvAndExitsZero) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  // Frames at full speed may outrun a subscriber, and the broker drops QoS 0
  // messages for one that lags: the states are watched on their own.
  Subscriber states;
  ASSERT_TRUE(states.Start(broker.port(), "kld7q/+/state"));
  std::string csvDir = dir.file("csv");
  std::filesystem::create_directory(csvDir);
  std::string targets = dir.file("line.txt");
  std::ofstream(targets) << "# line 3\nstation-1 = " << Tcp(sim) << "\n";
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start({"monitor", "--targets", targets, "--rate", "max", "--mqtt",
                             broker.url(), "--csv-dir", csvDir, "--json"},
                            dir.path().string()));
  std::string online = live.WaitForText("kld7q/station-1/state {\"state\":\"online\"");
  ASSERT_FALSE(online.empty()) << monitor.Err();
  EXPECT_FALSE(live.WaitForText("kld7q/station-1/parameters {\"sensor\":\"station-1\"").empty());
  // Rows reach the file while the monitor runs.
  std::string csv;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto &entry : std::filesystem::directory_iterator(csvDir)) csv = entry.path();
    return !csv.empty() && ReadAll(csv).size() > 2000;
  })) << monitor.Err();
  EXPECT_EQ(monitor.Terminate(), 0) << monitor.Err();
  EXPECT_FALSE(
      states
          .WaitForText(
              "kld7q/station-1/state {\"state\":\"offline\",\"reason\":\"monitor stopped\"")
          .empty())
      << monitor.Err();
  std::string text = ReadAll(csv);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(csv.find("station-1_"), std::string::npos) << csv;
  // The log as JSON lines: one per change of state.
  std::string err = monitor.Err();
  EXPECT_NE(err.find("{\"time\":\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"sensor\":\"station-1\",\"what\":\"online, firmware "), std::string::npos)
      << err;
  EXPECT_TRUE(monitor.Out().empty());
}

// As `kld7q monitor | head -1`: once the reader has gone the monitor stops as it
// does on SIGTERM and then ends as cat does (SIGPIPE, status 141), without an error
// line. Any other failure of standard output is one, with its reason.
TEST(MonitorProcess, AClosedPipeEndsItQuietlyAFullDiskIsAnErrorWithItsReason) {
  TempDir dir;
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  MonitorProcess piped;
  ASSERT_TRUE(piped.Start({"monitor", "--tcp", Tcp(sim), "--rate", "max"}, dir.path().string(), {},
                          pipeFds[1]));
  close(pipeFds[1]);
  FILE *reader = fdopen(pipeFds[0], "r");
  char line[512];
  ASSERT_NE(fgets(line, sizeof line, reader), nullptr) << piped.Err();
  EXPECT_EQ(std::string(line).rfind("{\"sensor\":\"127.0.0.1:", 0), 0u) << line;
  fclose(reader);
  EXPECT_EQ(piped.Wait(), 128 + SIGPIPE) << piped.Err();
  const std::string err = piped.Err();
  EXPECT_EQ(err.find("standard output"), std::string::npos) << err;
  EXPECT_NE(err.find("offline: monitor stopped"), std::string::npos) << err;

  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  MonitorProcess onFullDisk;
  ASSERT_TRUE(onFullDisk.Start({"monitor", "--tcp", Tcp(sim)}, dir.path().string(), {}, full));
  close(full);
  EXPECT_EQ(onFullDisk.Wait(), 1) << onFullDisk.Err();
  EXPECT_NE(onFullDisk.Err().find("cannot write standard output: No space left on device"),
            std::string::npos)
      << onFullDisk.Err();
}

TEST(MonitorProcess, ThePasswordIsInNoArgumentListAndNoLogLine) {
  TempDir dir;
  const std::string password = "s3cret-Pa55";
  const std::string passwordFile = dir.file("passwd");
  ASSERT_EQ(RunProgram("/usr/bin/mosquitto_passwd", {"-b", "-c", passwordFile, "line3", password})
                .exitStatus,
            0);
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string(), 0,
                           "allow_anonymous false\npassword_file " + passwordFile + "\n"));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#", {"-u", "line3", "-P", password}));

  MonitorProcess monitor;
  ASSERT_TRUE(
      monitor.Start({"monitor", "--tcp", Tcp(sim), "--mqtt", broker.url(), "--mqtt-user", "line3"},
                    dir.path().string(), {{"KLD7Q_MQTT_PASSWORD", password}}));
  ASSERT_FALSE(live.WaitForText("/frame {\"time\"").empty()) << monitor.Err();
  std::string cmdline = ReadAll("/proc/" + std::to_string(monitor.pid()) + "/cmdline");
  EXPECT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.find(password), std::string::npos);
  EXPECT_EQ(monitor.Terminate(), 0);
  EXPECT_EQ(monitor.Err().find(password), std::string::npos);

  // A wrong password (from a file, which wins over the environment) or a user
  // the broker does not know, at the first connection: no retry can cure it, so
  // the monitor ends at once with the refusal, the password still not shown.
  const std::string wrongFile = dir.file("wrong");
  std::ofstream(wrongFile) << "not-" << password << "\n";
  for (const char *user : {"line3", "nobody"}) {
    MonitorProcess refused;
    ASSERT_TRUE(refused.Start({"monitor", "--tcp", Tcp(sim), "--mqtt", broker.url(), "--mqtt-user",
                               user, "--mqtt-password-file", wrongFile},
                              dir.path().string(), {{"KLD7Q_MQTT_PASSWORD", password}}));
    EXPECT_EQ(refused.Wait(), 1) << refused.Err();
    const std::string err = refused.Err();
    EXPECT_NE(err.find("broker: refused by " + broker.url() + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("check --mqtt-user and the password"), std::string::npos) << err;
    EXPECT_EQ(err.find("retrying"), std::string::npos) << err;
    EXPECT_EQ(err.find(password), std::string::npos) << err;
  }
}

// Once the broker has taken the credentials, a later refusal (the password
// changed under a running monitor) is retried; what it kept from the broker
// makes the exit status 1 at the stop.
TEST(MonitorProcess, ARefusalAfterAnEarlierSuccessIsRetriedAndTheLossIsInTheExitStatus) {
  TempDir dir;
  const std::string passwordFile = dir.file("passwd");
  ASSERT_EQ(RunProgram("/usr/bin/mosquitto_passwd", {"-b", "-c", passwordFile, "line3", "first"})
                .exitStatus,
            0);
  const std::string config = "allow_anonymous false\npassword_file " + passwordFile + "\n";
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string(), 0, config));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  MonitorProcess monitor;
  ASSERT_TRUE(
      monitor.Start({"monitor", "--tcp", Tcp(sim), "--mqtt", broker.url(), "--mqtt-user", "line3"},
                    dir.path().string(), {{"KLD7Q_MQTT_PASSWORD", "first"}}));
  ASSERT_TRUE(WaitFor([&] { return monitor.Err().find("broker: connected") != std::string::npos; }))
      << monitor.Err();
  broker.Stop();
  ASSERT_EQ(RunProgram("/usr/bin/mosquitto_passwd", {"-b", "-c", passwordFile, "line3", "second"})
                .exitStatus,
            0);
  PrivateBroker again;
  ASSERT_TRUE(again.Start(dir.path().string(), broker.port(), config));
  ASSERT_TRUE(WaitFor([&] {
    const std::string err = monitor.Err();
    return err.find("refused by " + broker.url() + ": not authorised") != std::string::npos &&
           err.find("retrying") != std::string::npos;
  })) << monitor.Err();
  EXPECT_EQ(monitor.Terminate(), 1) << monitor.Err();
  EXPECT_NE(monitor.Err().find("messages not delivered at the end"), std::string::npos)
      << monitor.Err();
}

TEST(MonitorProcess, BadBrokerUrlsAndMisplacedSecretsAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char *reason;
  } cases[] = {
      {{"--mqtt", "http://127.0.0.1"}, "must begin with mqtt:// or mqtts://"},
      {{"--mqtt", "mqtt://"}, "must read mqtt://HOST[:PORT]"},
      {{"--mqtt", "mqtt://127.0.0.1:0"}, "broker URL"},
      {{"--mqtt", "mqtt://127.0.0.1:70000"}, "broker URL"},
      {{"--mqtt", "mqtt://127.0.0.1/line"}, "must read mqtt://HOST[:PORT]"},
      {{"--mqtt", "mqtt://user:hunter2@127.0.0.1"}, "takes no user or password"},
      {{"--mqtt", "http://user:hunter2@127.0.0.1"}, "takes no user or password"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-password", "hunter2"}, "never given on the command"},
      {{"--mqtt", "mqtt://127.0.0.1", "--qos", "2"}, "--qos takes 0 or 1"},
      {{"--mqtt", "mqtt://127.0.0.1", "--topic-prefix", "a/#"}, "--topic-prefix"},
      {{"--mqtt", "mqtt://127.0.0.1", "--cafile", "/etc/hostname"}, "need an mqtts:// broker"},
      {{"--qos", "1"}, "need --mqtt URL"},
      {{"--rate", "fast"}, "--rate takes"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"monitor", "--tcp", "127.0.0.1:1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun run = RunCli(args);
    EXPECT_EQ(run.exitStatus, 2) << c.args[1];
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
  }
}

TEST(MonitorProcess, HelpAndVersionThatCannotBeWrittenAreAWriteError) {
  TempDir dir;
  for (const char *option : {"--help", "--version"}) {
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    MonitorProcess monitor;
    ASSERT_TRUE(monitor.Start({"monitor", option}, dir.path().string(), {}, full));
    close(full);
    EXPECT_EQ(monitor.Wait(), 1) << option;
    EXPECT_NE(monitor.Err().find("kld7q: write error: No space left on device"), std::string::npos)
        << option << ": " << monitor.Err();
  }
  CliRun version = RunCli({"monitor", "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out.rfind("kld7q ", 0), 0u) << version.out;
  CliRun help = RunCli({"monitor", "--help"});
  EXPECT_NE(help.out.find("Usage: kld7q monitor TARGET..."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Exit status: "), std::string::npos) << help.out;
}

// A throwaway CA signs the broker's certificate; the monitor trusting another
// CA ends at once with the certificate check's own reason.
TEST(MonitorProcess, ABrokersCertificateFromAnUntrustedCaEndsItWithTheReason) {
  TempDir dir;
  const std::string d = dir.path().string() + "/";
  auto openssl = [&](std::vector<std::string> args) {
    CliRun run = RunProgram("/usr/bin/openssl", args, dir.path().string());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
  };
  for (const char *ca : {"ca", "other-ca"})
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             std::string("/CN=") + ca, "-keyout", d + ca + ".key", "-out", d + ca + ".crt"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
           d + "server.key", "-out", d + "server.csr"});
  std::ofstream(d + "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
  openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
           "-CAcreateserial", "-days", "2", "-extfile", d + "san.cnf", "-out", d + "server.crt"});
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string(), 0,
                           "allow_anonymous true\ncafile " + d + "ca.crt\ncertfile " + d +
                               "server.crt\nkeyfile " + d + "server.key\n"));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());

  MonitorProcess untrusted;
  ASSERT_TRUE(
      untrusted.Start({"monitor", "--tcp", Tcp(sim), "--mqtt", url, "--cafile", d + "other-ca.crt"},
                      dir.path().string()));
  EXPECT_EQ(untrusted.Wait(), 1) << untrusted.Err();
  const std::string err = untrusted.Err();
  // The reason as OpenSSL words it ("self-signed certificate in certificate chain").
  const size_t refused =
      err.find("broker: refused by " + url + ": the broker's certificate is not trusted: ");
  ASSERT_NE(refused, std::string::npos) << err;
  const std::string line = err.substr(refused, err.find('\n', refused) - refused);
  EXPECT_NE(line.find("certificate", line.find("trusted: ")), std::string::npos) << line;
  EXPECT_NE(line.find(" (check --cafile)"), std::string::npos) << line;
  EXPECT_EQ(err.find("A TLS error occurred"), std::string::npos) << err;

  MonitorProcess trusting;
  ASSERT_TRUE(
      trusting.Start({"monitor", "--tcp", Tcp(sim), "--mqtt", url, "--cafile", d + "ca.crt"},
                     dir.path().string()));
  ASSERT_TRUE(WaitFor([&] {
    return trusting.Err().find("broker: connected to " + url) != std::string::npos;
  })) << trusting.Err();
  EXPECT_EQ(trusting.Terminate(), 0) << trusting.Err();
}

// The hand-over of up to 5 s to a broker that has stopped answering (here
// stopped with SIGSTOP): the first Ctrl-C waits for it, a second cuts it short.
TEST(MonitorProcess, ASecondCtrlCCutsTheHandOverShort) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(
      {"monitor", "--tcp", Tcp(sim), "--rate", "50", "--mqtt", broker.url(), "--client-id", "cut"},
      dir.path().string()));
  ASSERT_TRUE(WaitFor([&] { return monitor.Err().find("broker: connected") != std::string::npos; }))
      << monitor.Err();
  ASSERT_TRUE(WaitFor([&] {
    return monitor.Err().find(": online, firmware") != std::string::npos;
  })) << monitor.Err();
  kill(broker.pid(), SIGSTOP);
  kill(monitor.pid(), SIGINT);
  ASSERT_TRUE(WaitFor([&] {
    return monitor.Err().find("offline: monitor stopped") != std::string::npos;
  })) << monitor.Err();
  kill(monitor.pid(), SIGINT);
  const int status = monitor.Wait();
  kill(broker.pid(), SIGCONT);
  EXPECT_EQ(status, 130) << monitor.Err();
  EXPECT_NE(monitor.Err().find("messages not delivered at the end"), std::string::npos)
      << monitor.Err();
}

// Two monitors started with one client id take the session from each other:
// the log says what is most likely going on.
TEST(MonitorProcess, TwoMonitorsWithOneClientIdAreToldSo) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess simA, simB;
  ASSERT_TRUE(simA.ok() && simB.ok());
  const std::string a = dir.file("a"), b = dir.file("b");
  std::filesystem::create_directory(a);
  std::filesystem::create_directory(b);
  MonitorProcess first, second;
  ASSERT_TRUE(first.Start(
      {"monitor", "--tcp", Tcp(simA), "--mqtt", broker.url(), "--client-id", "twin"}, a));
  ASSERT_TRUE(WaitFor([&] { return first.Err().find("broker: connected") != std::string::npos; }));
  ASSERT_TRUE(second.Start(
      {"monitor", "--tcp", Tcp(simB), "--mqtt", broker.url(), "--client-id", "twin"}, b));
  const std::string hint = "is another client connected with client id 'twin'?";
  EXPECT_TRUE(WaitFor(
      [&] {
        return first.Err().find(hint) != std::string::npos ||
               second.Err().find(hint) != std::string::npos;
      },
      60))
      << first.Err() << second.Err();
  first.Terminate();
  second.Terminate();
}

// Files it cannot read, names it could not use and one sensor under two names
// are refused at start with the reason, before any sensor is reached.
TEST(MonitorProcess, BadTargetsAndFilesAreUsageErrorsBeforeAnySensorIsReached) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TempDir dir;
  const std::string tcp = Tcp(sim), port = std::to_string(sim.tcpPort());
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  WriteBytes(dir.file("two.txt"), "a = " + tcp + "\nb = " + tcp + "\n");
  WriteBytes(dir.file("spelt.txt"), "a = " + tcp + "\nb = 127.000.000.001:" + port + "\n");
  WriteBytes(dir.file("nul.txt"), "a = " + tcp + std::string(1, '\0') + "\n");
  WriteBytes(dir.file("long.txt"), std::string(300, 'n') + " = " + tcp + "\n");
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--targets", dir.file("two.txt")}, "a (" + tcp + ") and b (" + tcp + ") name the same"},
      {{"--targets", dir.file("spelt.txt")}, "name the same sensor"},
      {{"--tcp", tcp, "--tcp", "127.1:" + port}, "name the same sensor"},
      {{"--targets", "/tmp"}, "cannot read targets file /tmp: Is a folder, not a file"},
      {{"--targets", dir.file("none.txt")}, "none.txt: No such file or directory"},
      {{"--targets", dir.file("fifo")}, "fifo: Is a named pipe (FIFO), not a file"},
      {{"--targets", dir.file("nul.txt")}, "line 1: a NUL byte is no part"},
      {{"--targets", dir.file("long.txt")}, "at most 64 characters, not 300"},
      {{"--tcp", tcp, "--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file",
        dir.path().string()},
       "cannot read --mqtt-password-file " + dir.path().string() + ": Is a folder, not a file"},
      {{"--tcp", tcp, "--mqtt", "mqtts://127.0.0.1", "--cafile", dir.file("ca.pem")},
       "cannot read --cafile " + dir.file("ca.pem") + ": No such file or directory"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"monitor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun run = RunCli(args);
    EXPECT_EQ(run.exitStatus, 2) << c.args[1] << ": " << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
  std::string requests;
  ASSERT_TRUE(sim.query("count", requests));
  EXPECT_EQ(requests, "0") << "the sensor was reached";
}

}  // namespace
