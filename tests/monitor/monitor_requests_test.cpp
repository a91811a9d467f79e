// Requests through a private broker to the monitor in this process, on fake
// sensors, published by mosquitto_pub as any client would: a read answered on
// both topics, a write refused and one allowed (its event and the parameters
// anew), an offline sensor, a repeated transaction id, the states naming what
// is served.
#include <gtest/gtest.h>

#include <string>

#include "broker.h"
#include "broker_requests.h"
#include "running_monitor.h"
#include "temp_dir.h"

namespace {

// Sends requests through a real broker and compares three places afterwards: the lines the
// subscriber saw, the fake sensor's stored set and write counter, and the monitor's log. SetUp
// brings up the broker and then a subscriber to all topics, and Start adds a monitor and waits
// until frames flow, so a request is not sent before the monitor listens. In the texts searched
// for, a leading "0 " is the retain flag printed by %r, and the space after a topic ends its name.
// The restart test works without the fixture because it replaces broker and subscriber midway.
class MonitorRequests : public testing::Test {
 protected:
  // The broker comes first because its port is known only once it runs. A failed ASSERT here makes
  // gtest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(broker_.Start(dir_.path().string()));
    // "%p D=%D": the payload, then the correlation data of MQTT 5.
    ASSERT_TRUE(live_.Start(broker_.port(), "#", {"-V", "mqttv5", "-F", "%r %t %p D=%D"}));
  }
  // Returns a monitor whose sensor s1 is online and delivering. The checks are EXPECT because
  // ASSERT needs a function returning void. The id reappears as "monitor" in the published states.
  std::unique_ptr<RunningMonitor> Start(bool allowWrites, const char *id) {
    MonitorOptions options = WithBroker(Options({"s1"}, 20), broker_.url(), id);
    options.allowWrites = allowWrites;
    auto monitor = std::make_unique<RunningMonitor>(options, dir_.path().string());
    EXPECT_FALSE(live_.WaitForText("kld7q/s1/state {\"state\":\"online\"").empty());
    // Subscribed to requests once the broker took the connection; a retained
    // probe is no request, so wait for the first frame instead.
    EXPECT_FALSE(live_.WaitForText("kld7q/s1/frame ").empty());
    return monitor;
  }
  // A snapshot that does not wait: it counts what has arrived so far. Wait for a later message
  // first when the absence of a line is to be shown.
  std::vector<std::string> LinesWith(const std::string &part) {
    std::vector<std::string> found;
    for (const std::string &line : live_.Lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

  // Destroyed in reverse order, so the subscriber goes before the broker and the directory
  // outlives both. The monitor is a local of the test and is gone before any of them.
  TempDir dir_;
  PrivateBroker broker_;
  Subscriber live_;
};

// The default set with two fields fixed and a recognisable power0. It is the first word of the
// set: Sensible(321) reads back as "words":[321, and so on.
ParameterSet Sensible(unsigned short power0) {
  ParameterSet set = DefaultParameterSet();
  set.scanFrequency = 50;
  set.holdTime = 10;
  set.power0 = power0;
  return set;
}

TEST_F(MonitorRequests, AReadIsAnsweredOnTheResponseTopicAndOnTheRequestsOwnWithItsCorrelation) {
  auto monitor = Start(false, "req-read");
  // Stored before the request goes out, so the 321 in the answer must come from the sensor's RAM.
  monitor->sensors[0]->Store(MEMORY_RAM, Sensible(321));
  EXPECT_FALSE(live_.WaitForText(R"("monitor":"req-read","requests":"read"})").empty());
  // The last two arguments are the MQTT 5 response topic and correlation data. One request
  // therefore brings two answers, on the fixed response topic and on replies/alice.
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/get",
                             R"({"id":"r-1","client":"alice"})", "replies/alice", "corr-1"));
  const std::string answer = live_.WaitForText("0 kld7q/s1/response/get ");
  EXPECT_NE(answer.find(R"({"id":"r-1","status":"ok","data":{"memory":"ram","words":[321,)"),
            std::string::npos)
      << answer;
  const std::string own = live_.WaitForText("0 replies/alice ");
  EXPECT_NE(own.find(R"({"id":"r-1","status":"ok")"), std::string::npos) << own;
  EXPECT_NE(own.find(" D=corr-1"), std::string::npos) << own;
  EXPECT_EQ(monitor->Stop(), 0);
}

TEST_F(MonitorRequests, AWriteIsRefusedWithoutTheOptionAndTheSensorKeepsItsSet) {
  auto monitor = Start(false, "req-refused");
  // Store does not count as a write, so the counter still stands at 0 when the request comes.
  monitor->sensors[0]->Store(MEMORY_RAM, Sensible(321));
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/send",
                             R"({"id":"w-1","client":"mallory","parameters":{"Power0":999}})"));
  const std::string answer = live_.WaitForText("0 kld7q/s1/response/send ");
  EXPECT_NE(answer.find(R"({"id":"w-1","status":"error","error":"writes through the broker are )"
                        R"(off: this monitor was started without --allow-writes"})"),
            std::string::npos)
      << answer;
  // Both are needed: the counter would catch a write that left the value alone, the set a change
  // that was not counted.
  EXPECT_EQ(monitor->sensors[0]->writes, 0);
  EXPECT_EQ(monitor->sensors[0]->Set(MEMORY_RAM).power0, 321);
  monitor->Stop();
  EXPECT_NE(monitor->Log().find("s1: write by mallory through the broker (request w-1) refused"),
            std::string::npos)
      << monitor->Log();
}

TEST_F(MonitorRequests, AnAllowedWriteIsAnEventALogLineAndTheParametersPublishedAnew) {
  auto monitor = Start(true, "req-write");
  monitor->sensors[0]->Store(MEMORY_RAM, Sensible(321));
  // The state says "read-write" here and "read" where writes are off, so a client can tell
  // beforehand.
  EXPECT_FALSE(live_.WaitForText(R"("requests":"read-write"})").empty());
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/send",
                             R"({"id":"w-2","client":"alice","parameters":{"Power0":400}})"));
  const std::string answer = live_.WaitForText("0 kld7q/s1/response/send ");
  EXPECT_NE(answer.find(R"("status":"ok")"), std::string::npos) << answer;
  // The closing bracket is part of the match: Power0 must be the one change listed, although the
  // request left the other parameters out.
  EXPECT_NE(answer.find(R"("changed":[{"field":"Power0","old":321,"new":400}])"), std::string::npos)
      << answer;
  EXPECT_NE(answer.find(R"("verified":true)"), std::string::npos) << answer;
  const std::string event = live_.WaitForText("0 kld7q/s1/event ");
  // The delimiter x is needed because the text holds a parenthesis followed by a quote, which
  // would end a plain raw string. The event calls the changed name "item", the response "field".
  EXPECT_NE(event.find(R"x("by":"alice through the broker (request w-2)","memory":"ram",)x"
                       R"("changed":[{"item":"Power0","old":321,"new":400}])"),
            std::string::npos)
      << event;
  // Searched without the retain flag. Only a set published after the write can match, as the
  // earlier one held 321.
  EXPECT_FALSE(live_
                   .WaitForText(R"( kld7q/s1/parameters {"sensor":"s1","from":"ram",)"
                                R"("parameters":{"Power0":400,)")
                   .empty());
  EXPECT_EQ(monitor->sensors[0]->Set(MEMORY_RAM).power0, 400);
  monitor->Stop();
  EXPECT_NE(monitor->Log().find("s1: parameters written to RAM by alice through the broker "
                                "(request w-2): Power0 321 -> 400"),
            std::string::npos)
      << monitor->Log();
}

TEST_F(MonitorRequests, AnOfflineSensorAnswersWithItsStateAndReason) {
  MonitorOptions options = WithBroker(Options({"s1"}, 20), broker_.url(), "req-offline");
  // Built directly, since Start would wait for the sensor to be online with frames flowing.
  RunningMonitor monitor(options, dir_.path().string());
  monitor.sensors[0]->reachable = false;
  monitor.sensors[0]->answering = false;
  ASSERT_FALSE(live_.WaitForText("kld7q/s1/state {\"state\":\"offline\"").empty());
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/identify", R"({"id":"o-1"})"));
  const std::string answer = live_.WaitForText("0 kld7q/s1/response/identify ");
  // The match stops before the reason, whose wording is left open; the end of the answer is
  // checked separately below.
  EXPECT_NE(answer.find(R"({"id":"o-1","status":"error","error":"the sensor is offline: )"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find(R"(,"state":"offline"})"), std::string::npos) << answer;
}

TEST_F(MonitorRequests, ARepeatedTransactionIdIsAnsweredOnceAndWrittenOnce) {
  auto monitor = Start(true, "req-repeat");
  monitor->sensors[0]->Store(MEMORY_RAM, Sensible(321));
  monitor->sensors[0]->writeMs = 1500;  // the repeat comes while the write runs
  const std::string request = R"({"id":"tx-9","client":"alice","parameters":{"Power0":400}})";
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/send", request));
  // WaitForText would be satisfied by the first answer, so the number of answers is counted
  // further down.
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/send", request));
  ASSERT_FALSE(live_.WaitForText("0 kld7q/s1/response/send ").empty());
  // An identify behind it on the line shows that the repeat's answer, had there
  // been one, would be out by now.
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/identify", R"({"id":"after"})"));
  ASSERT_FALSE(live_.WaitForText("0 kld7q/s1/response/identify ").empty());
  EXPECT_EQ(LinesWith("0 kld7q/s1/response/send ").size(), 1u);
  EXPECT_EQ(monitor->sensors[0]->writes, 1);

  // Asked again later (a lost answer): answered from the record, not written again.
  monitor->sensors[0]->Store(MEMORY_RAM, Sensible(123));
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/send", request));
  // Counts lines, because waiting for the text would return at once with the answer already there.
  ASSERT_TRUE(WaitFor([&] { return LinesWith("0 kld7q/s1/response/send ").size() == 2; }));
  const auto answers = LinesWith("0 kld7q/s1/response/send ");
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(monitor->sensors[0]->writes, 1);
  // A second execution would have put 400 back over the 123 stored above.
  EXPECT_EQ(monitor->sensors[0]->Set(MEMORY_RAM).power0, 123);
  EXPECT_EQ(LinesWith("0 kld7q/s1/event ").size(), 1u);
}

TEST_F(MonitorRequests, ALargeRequestIsRefusedAndOneBeyondThePacketLimitNeverReachesIt) {
  auto monitor = Start(false, "req-large");
  // 24 bytes before the name, 71680 of name and 2 after it make 71706, over the limit of 65536.
  // The answer carries a null id although the request named one.
  const std::string large = R"({"id":"big-1","client":")" + std::string(70 * 1024, 'x') + "\"}";
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/identify", large));
  const std::string answer = live_.WaitForText("0 kld7q/s1/response/identify ");
  EXPECT_NE(answer.find(R"({"id":null,"status":"error","error":"the request of )"),
            std::string::npos)
      << answer.substr(0, 200);
  EXPECT_NE(answer.find(" bytes is larger than 65536"), std::string::npos) << answer.substr(0, 200);
  // Far beyond: the broker keeps it from us; the monitor goes on answering.
  const std::string huge = R"({"id":"big-2","client":")" + std::string(1024 * 1024, 'x') + "\"}";
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/identify", huge));
  ASSERT_TRUE(PublishRequest(broker_.port(), "kld7q/s1/request/identify", R"({"id":"small"})"));
  EXPECT_NE(live_.WaitForText(R"(0 kld7q/s1/response/identify {"id":"small","status":"ok")"), "");
  // Two answers for three requests: big-1 and small. Had big-2 been answered, there would be a
  // third.
  EXPECT_EQ(LinesWith(" kld7q/s1/response/identify ").size(), 2u);
  EXPECT_EQ(monitor->Stop(), 0);
}

// The broker restarts while a write runs: the write is done once, and the same
// request asked again once the broker is back is answered from the record.
TEST(MonitorRequestsBrokerRestart, AWriteRunningWhileTheBrokerRestartsIsDoneOnceAndAnsweredAgain) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));
  MonitorOptions options = WithBroker(Options({"s1"}, 20), broker.url(), "req-restart");
  options.allowWrites = true;
  RunningMonitor monitor(options, dir.path().string());
  monitor.sensors[0]->Store(MEMORY_RAM, Sensible(321));
  ASSERT_FALSE(live.WaitForText("kld7q/s1/frame ").empty());
  monitor.sensors[0]->writeMs = 1500;
  const std::string request = R"({"id":"rs-1","client":"alice","parameters":{"Power0":400}})";
  ASSERT_TRUE(PublishRequest(broker.port(), "kld7q/s1/request/send", request));
  // Seeing the request here shows that the broker has passed it on before it is stopped.
  ASSERT_FALSE(live.WaitForText("kld7q/s1/request/send ").empty());
  live.Stop();
  broker.Stop();
  PrivateBroker again;
  // The same port again, because the monitor keeps the URL it was given at start.
  ASSERT_TRUE(again.Start(dir.path().string(), broker.port()));
  ASSERT_TRUE(WaitFor([&] { return monitor.sensors[0]->writes == 1; }));
  Subscriber after;
  ASSERT_TRUE(after.Start(again.port(), "kld7q/#"));
  ASSERT_TRUE(WaitFor([&] {
    // The search starts at "lost", so the first connection's line does not count. While "lost" is
    // not there yet, the start is npos and the search finds nothing, which keeps the wait going.
    return monitor.Log().find("broker: connected to", monitor.Log().find("lost")) !=
           std::string::npos;
  })) << monitor.Log();
  ASSERT_FALSE(after.WaitForText("kld7q/s1/frame ").empty());  // subscribed again
  ASSERT_TRUE(PublishRequest(again.port(), "kld7q/s1/request/send", request));
  const std::string answer = after.WaitForText(R"(kld7q/s1/response/send {"id":"rs-1")");
  EXPECT_NE(answer.find(R"("status":"ok")"), std::string::npos) << answer;
  EXPECT_EQ(monitor.sensors[0]->writes, 1);
  EXPECT_EQ(monitor.sensors[0]->Set(MEMORY_RAM).power0, 400);
  EXPECT_EQ(monitor.Stop(), 0) << monitor.Log();
}

}  // namespace
