// The monitor in this process on fake sensors, against a private broker: topics,
// payloads, retained states, a sensor lost and back, a broker restarted and one
// unreachable at start, the CSV files and the JSON lines.
#include "monitor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>

#include "broker.h"
#include "fake_sensor.h"
#include "monitor_log.h"
#include "record_row.h"
#include "running_monitor.h"
#include "temp_dir.h"

namespace {

const std::regex kFrameJson(
    R"re(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z)","seq":\d+,)re"
    R"re("measValue":\[(\d+,){8}\d+\],"inputState":\d+,"triggerState":\d+\})re");

class MonitorWithBroker : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.Start(dir_.path().string())); }
  TempDir dir_;
  PrivateBroker broker_;
};

TEST_F(MonitorWithBroker, PublishesFramesStatesAndParametersUnderTopicSafeNames) {
  Subscriber live;
  ASSERT_TRUE(live.Start(broker_.port(), "kld7q/#"));
  // The names as a targets file may give them; the topics get them made safe.
  RunningMonitor monitor(WithBroker(Options({"line_3_a", "B_2"}), broker_.url(), "test-topics"),
                         dir_.path().string());
  for (const char *topic : {"kld7q/line_3_a/frame", "kld7q/B_2/frame"})
    ASSERT_TRUE(WaitFor([&] {
      auto seqs = FrameSeqs(live.Lines(), topic);
      return !seqs.empty() && seqs.back() >= 10;
    })) << topic;
  EXPECT_EQ(monitor.Stop(), 0);

  std::string online = live.WaitForText("kld7q/line_3_a/state {\"state\":\"online\"");
  EXPECT_NE(online.find("\"firmware\":\"KLD-7Q fake V1.00\",\"since\":\""), std::string::npos)
      << online;
  std::string frame = live.WaitForText("kld7q/B_2/frame ");
  std::string payload = frame.substr(frame.find('{'));
  EXPECT_TRUE(std::regex_match(payload, kFrameJson)) << payload;
  auto seqs = FrameSeqs(live.Lines(), "kld7q/line_3_a/frame");
  EXPECT_EQ(seqs.front(), 1);
  EXPECT_TRUE(Gapless(seqs, seqs.back()));
  live.Stop();

  // What a subscriber arriving later learns: the retained states.
  Subscriber late;
  ASSERT_TRUE(late.Start(broker_.port(), "kld7q/#"));
  const std::string stopped =
      late.WaitForText("1 kld7q/B_2/state {\"state\":\"offline\",\"reason\":\"monitor stopped\"");
  EXPECT_NE(stopped.find(",\"monitor\":\"test-topics\",\"requests\":\"read\"}"), std::string::npos)
      << stopped;
  std::string parameters = late.WaitForText("1 kld7q/line_3_a/parameters ");
  EXPECT_NE(parameters.find("{\"sensor\":\"line_3_a\",\"from\":\"ram\",\"parameters\":{"),
            std::string::npos)
      << parameters;
  EXPECT_NE(parameters.find("\"Reserved\":"), std::string::npos);
  EXPECT_FALSE(late.WaitForText("1 kld7q/monitor/test-topics {\"state\":\"offline\",\"sensors\":2,"
                                "\"online\":0,\"dropped\":0,\"reason\":\"monitor stopped\"}")
                   .empty());
  for (const std::string &line : late.Lines())
    EXPECT_EQ(line.find("/frame "), std::string::npos) << "frames are not retained: " << line;
}

TEST_F(MonitorWithBroker, ASensorLostGoesOfflineAndComesBackWithSeqGoingOn) {
  Subscriber live;
  ASSERT_TRUE(live.Start(broker_.port(), "kld7q/#"));
  RunningMonitor monitor(WithBroker(Options({"a", "b"}), broker_.url(), "test-lost"),
                         dir_.path().string());
  ASSERT_FALSE(live.WaitForText("kld7q/a/state {\"state\":\"online\"").empty());
  ASSERT_TRUE(WaitFor([&] { return monitor.sensors[0]->frames >= 5; }));
  monitor.sensors[0]->answering = false;
  monitor.sensors[0]->reachable = false;
  std::string offline = live.WaitForText("kld7q/a/state {\"state\":\"offline\"");
  EXPECT_NE(offline.find("Timeout"), std::string::npos) << offline;
  // The other sensor goes on meanwhile.
  const size_t before = FrameSeqs(live.Lines(), "kld7q/b/frame").size();
  ASSERT_TRUE(
      WaitFor([&] { return FrameSeqs(live.Lines(), "kld7q/b/frame").size() > before + 20; }));
  ASSERT_TRUE(WaitFor([&] { return monitor.sensors[0]->opens >= 2; }));  // retried
  monitor.sensors[0]->reachable = true;
  monitor.sensors[0]->answering = true;
  ASSERT_TRUE(WaitFor([&] {
    int onlines = 0;
    for (const std::string &l : live.Lines())
      onlines += l.find("kld7q/a/state {\"state\":\"online\"") != std::string::npos;
    return onlines >= 2;
  }));
  const long handedOut = monitor.sensors[0]->frames;
  ASSERT_TRUE(WaitFor([&] {
    auto seqs = FrameSeqs(live.Lines(), "kld7q/a/frame");
    return !seqs.empty() && seqs.back() > handedOut + 5;
  }));
  monitor.Stop();
  auto seqs = FrameSeqs(live.Lines(), "kld7q/a/frame");
  for (size_t i = 1; i < seqs.size(); ++i) EXPECT_LT(seqs[i - 1], seqs[i]) << "seq reused";
  EXPECT_TRUE(Gapless(seqs, seqs.back()));
  std::string log = monitor.Log();
  EXPECT_NE(log.find(" a: offline: measurement frame failed: Timeout"), std::string::npos) << log;
  EXPECT_NE(log.find(" a: online, firmware KLD-7Q fake V1.00"), std::string::npos) << log;
}

// A frame leaves for the broker as soon as it is read. At 50 Hz three in four are at
// a subscriber before the sensor is even asked for the next one; a network thread
// that looked for new messages only every 50 ms would deliver most of them after it.
TEST_F(MonitorWithBroker, FramesReachASubscriberBeforeTheNextPoll) {
  Subscriber live;
  ASSERT_TRUE(live.Start(broker_.port(), "kld7q/+/frame"));
  RunningMonitor monitor(WithBroker(Options({"s1"}, 50), broker_.url(), "test-at-once"),
                         dir_.path().string());
  constexpr long long kFirst = 6, kLast = 65;  // after the start-up
  std::string lags;  // frames asked for beyond each one when it came, for the message
  int before = 0, counted = 0;
  size_t known = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (counted < kLast - kFirst + 1 && std::chrono::steady_clock::now() < until) {
    const std::vector<long long> seqs = FrameSeqs(live.Lines(), "kld7q/s1/frame");
    // Read after the receipt: a count that can only have grown since.
    const long asked = monitor.sensors[0]->frames;
    for (; known < seqs.size(); ++known) {
      if (seqs[known] < kFirst || seqs[known] > kLast) continue;
      ++counted;
      before += asked == seqs[known] ? 1 : 0;
      lags += std::to_string(asked - seqs[known]) + " ";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(monitor.Stop(), 0);
  ASSERT_EQ(counted, kLast - kFirst + 1);
  EXPECT_GE(4 * before, 3 * counted) << "frames asked for beyond each when it came: " << lags;
}

TEST(MonitorBrokerRestart, NoFrameIsLostWhileTheBrokerIsAway) {
  TempDir dir;
  PrivateBroker broker;
  // A store and a lasting session, so that the subscriber misses nothing either.
  ASSERT_TRUE(broker.Start(dir.path().string(), 0, "allow_anonymous true\n", true));
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/+/frame", {"-c", "-i", "restart-test-sub"}));
  RunningMonitor monitor(WithBroker(Options({"s1"}, 40), broker.url(), "test-restart"),
                         dir.path().string());
  ASSERT_TRUE(WaitFor([&] { return FrameSeqs(live.Lines(), "kld7q/s1/frame").size() >= 10; }));
  broker.Stop();
  const long atStop = monitor.sensors[0]->frames;
  ASSERT_TRUE(WaitFor([&] { return monitor.sensors[0]->frames >= atStop + 60; }));
  PrivateBroker again;
  ASSERT_TRUE(again.Start(dir.path().string(), broker.port(), "allow_anonymous true\n", true));
  const long target = monitor.sensors[0]->frames + 20;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto seqs = FrameSeqs(live.Lines(), "kld7q/s1/frame");
        return !seqs.empty() && seqs.back() >= target;
      },
      60));
  EXPECT_EQ(monitor.Stop(), 0);
  const long last = monitor.sensors[0]->frames;
  ASSERT_TRUE(WaitFor([&] { return Gapless(FrameSeqs(live.Lines(), "kld7q/s1/frame"), last); }))
      << "frames missing up to " << last;
  std::string log = monitor.Log();
  EXPECT_NE(log.find("broker: connection to mqtt://127.0.0.1:"), std::string::npos) << log;
}

TEST(MonitorBrokerUnreachable, RetriedAndSaidInTheLogWhileCsvGoesOnDroppingBeyondTheBuffer) {
  TempDir dir;
  const int port = FreeLoopbackPort();
  MonitorOptions options =
      WithBroker(Options({"x"}), "mqtt://127.0.0.1:" + std::to_string(port), "test-unreachable");
  options.broker.bufferFrames = 5;
  options.csvDir = dir.path().string();
  RunningMonitor monitor(options, dir.path().string());
  ASSERT_TRUE(WaitFor([&] { return monitor.sensors[0]->frames >= 30; }));
  std::string log = monitor.Log();
  EXPECT_NE(log.find("broker: cannot reach mqtt://127.0.0.1:" + std::to_string(port) +
                     ": Connection refused; retrying every 1 s doubling to 30 s"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("buffer of 5 frames full: dropping the oldest"), std::string::npos) << log;

  // The CSV is written (flushed within a second) while the broker is away.
  char date[16];
  RecordClock clock;
  char time[48];
  clock.Format(UnixMillisNow(), time, sizeof time);
  std::snprintf(date, sizeof date, "%s", clock.Date());
  const std::string csv = dir.file(std::string("x_") + date + ".csv");
  ASSERT_TRUE(WaitFor([&] {
    std::string rows = ReadAll(csv);
    return std::count(rows.begin(), rows.end(), '\n') > 10;
  }));
  std::string text = ReadAll(csv);
  EXPECT_EQ(text.rfind(kRecordingHeader, 0), 0u);

  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string(), port));
  Subscriber live;
  ASSERT_TRUE(live.Start(port, "kld7q/#"));
  ASSERT_TRUE(
      WaitFor([&] { return monitor.Log().find("broker: connected to") != std::string::npos; }, 60));
  std::string status = live.WaitForLine([](const std::string &l) {
    return l.find("kld7q/monitor/test-unreachable {\"state\":\"online\"") != std::string::npos &&
           l.find("\"dropped\":0}") == std::string::npos;
  });
  EXPECT_FALSE(status.empty());
  EXPECT_FALSE(live.WaitForText("kld7q/x/state {\"state\":\"online\"").empty());
  // Frames were dropped: the run says so in its status.
  EXPECT_EQ(monitor.Stop(), 1);
  EXPECT_NE(monitor.Log().find("frames were dropped while it was away"), std::string::npos);
  EXPECT_NE(monitor.Log().find("monitor: stopped; "), std::string::npos) << monitor.Log();

  // Every row is whole after the stop.
  text = ReadAll(csv);
  std::regex row(R"(\d{4}-\d\d-\d\dT[0-9:.]+([+-]\d\d:\d\d|Z),\d+\.\d{3}(,\d+){11})");
  size_t rows = 0;
  std::istringstream lines(text.substr(text.find('\n') + 1));
  for (std::string line; std::getline(lines, line); ++rows)
    EXPECT_TRUE(std::regex_match(line, row)) << line;
  EXPECT_EQ(static_cast<long>(rows), monitor.sensors[0]->frames.load());
}

// A buffer far too small for the rate: the frames the monitor says it lost are
// exactly those no subscriber ever gets (one the library already holds reaches
// the broker, so it is never counted), and the monitor's own state still gets
// out while the backlog drains.
TEST(MonitorSmallBuffer, CountsAsLostExactlyTheFramesThatNeverArrive) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  MonitorOptions options = WithBroker(Options({"s1"}, 0), broker.url(), "test-small-buffer");
  options.broker.bufferFrames = 20;
  RunningMonitor monitor(options, dir.path().string());
  ASSERT_TRUE(WaitFor([&] { return FrameSeqs(live.Lines(), "kld7q/s1/frame").size() >= 2000; }));
  EXPECT_FALSE(live.WaitForText("kld7q/monitor/test-small-buffer {\"state\":\"online\"").empty());
  EXPECT_EQ(monitor.Stop(), 1);
  const long last = monitor.sensors[0]->frames;
  const std::string log = monitor.Log();
  std::smatch said;
  ASSERT_TRUE(
      std::regex_search(log, said, std::regex(R"(stopped; (\d+) frames, rows or messages)")))
      << log;
  const long lost = std::stol(said[1].str());
  // Everything sent has arrived once the monitor's offline state has.
  ASSERT_FALSE(live.WaitForText("kld7q/s1/state {\"state\":\"offline\"").empty());
  const std::vector<long long> seqs = FrameSeqs(live.Lines(), "kld7q/s1/frame");
  const std::set<long long> arrived(seqs.begin(), seqs.end());
  EXPECT_GT(lost, 0);
  EXPECT_EQ(lost, last - static_cast<long>(arrived.size())) << "of " << last << " frames";
}

// The broker's limits hold at either QoS: a message over its maximum packet
// size is said and left out (sent, the broker would end the connection, again
// after every reconnect), and with a receive maximum of 2 every frame still
// comes, in order, at the rate (a window that waited for acknowledgements at
// QoS 0, which has none, would let two through a second).
class MonitorBrokerLimits : public testing::TestWithParam<int> {};

TEST_P(MonitorBrokerLimits, AMessageOverTheBrokersPacketSizeIsLeftOutAndTheRestGoOn) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string(), 0,
                           "allow_anonymous true\nmax_packet_size 400\nmax_inflight_messages 2\n"));
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  MonitorOptions options = WithBroker(Options({"s1"}, 200), broker.url(), "test-limits");
  options.broker.qos = GetParam();
  RunningMonitor monitor(options, dir.path().string());
  ASSERT_TRUE(WaitFor([&] { return FrameSeqs(live.Lines(), "kld7q/s1/frame").size() >= 300; }));
  EXPECT_EQ(monitor.Stop(), 0) << monitor.Log();
  ASSERT_FALSE(live.WaitForText("kld7q/s1/state {\"state\":\"offline\"").empty());
  const std::vector<long long> seqs = FrameSeqs(live.Lines(), "kld7q/s1/frame");
  EXPECT_TRUE(Gapless(seqs, monitor.sensors[0]->frames)) << seqs.size() << " frames";
  const std::string log = monitor.Log();
  EXPECT_NE(log.find("broker: not published to 'kld7q/s1/parameters': "), std::string::npos) << log;
  EXPECT_EQ(log.find("lost"), std::string::npos) << log;
  for (const std::string &line : live.Lines())
    EXPECT_EQ(line.find("kld7q/s1/parameters "), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Qos, MonitorBrokerLimits, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &info) {
                           return "Qos" + std::to_string(info.param);
                         });

TEST(MonitorWithoutBroker, WritesOneJsonLinePerFrameNamingItsSensor) {
  TempDir dir;
  RunningMonitor monitor(Options({"left", "right"}), dir.path().string());
  ASSERT_TRUE(WaitFor([&] { return monitor.sensors[1]->frames >= 5; }));
  EXPECT_EQ(monitor.Stop(), 0);
  std::istringstream lines(monitor.Frames());
  long left = 0, right = 0;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("{\"sensor\":\"", 0), 0u) << line;
    std::string rest = "{" + line.substr(line.find(",\"time\"") + 1);
    EXPECT_TRUE(std::regex_match(rest, kFrameJson)) << line;
    (line.find("\"sensor\":\"left\"") != std::string::npos ? left : right)++;
  }
  EXPECT_EQ(left, monitor.sensors[0]->frames.load());
  EXPECT_EQ(right, monitor.sensors[1]->frames.load());
}

}  // namespace
