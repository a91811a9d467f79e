// Why a watched sensor is offline, on a real session to the simulated sensor: a
// conversation the sensor closes is said as such, in words, and while the
// retries fail for other reasons the retained state follows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "broker.h"
#include "monitor.h"
#include "monitor_log.h"
#include "sensor_link.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

std::vector<std::string> OfflineStates(Subscriber &live, const std::string &topic) {
  std::vector<std::string> states;
  for (const std::string &line : live.Lines())
    if (line.find(topic + " {\"state\":\"offline\"") != std::string::npos) states.push_back(line);
  return states;
}

std::string Since(const std::string &state) {
  std::smatch m;
  return std::regex_search(state, m, std::regex("\"since\":\"([^\"]*)\"")) ? m[1].str() : "";
}

TEST(MonitorReasons, AClosedConnectionIsSaidAtOnceAndTheReasonFollowsTheRetries) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Subscriber live;
  ASSERT_TRUE(live.Start(broker.port(), "kld7q/#"));

  MonitorOptions options;
  LinkTarget target;
  target.host = "127.0.0.1";
  target.tcpPortText = std::to_string(sim.tcpPort());
  options.targets.push_back({"s", target});
  options.rateHz = 20;
  std::string error;
  ASSERT_TRUE(ParseBrokerUrl(broker.url(), &options.broker, &error)) << error;
  options.mqtt = true;
  options.broker.clientId = "reasons";
  const std::string logPath = dir.file("monitor.log");
  std::FILE *logFile = std::fopen(logPath.c_str(), "w");
  ASSERT_NE(logFile, nullptr);
  MonitorLog log(false, logFile);
  std::vector<std::unique_ptr<SensorLink>> links;
  links.push_back(MakeSessionLink(target));
  std::atomic<bool> stop{false};
  std::thread monitor([&] { RunMonitor(options, std::move(links), log, nullptr, stop); });

  const std::string topic = "kld7q/s/state";
  EXPECT_FALSE(live.WaitForText(topic + " {\"state\":\"online\"").empty());
  // Every reply from now on: the sensor closes the conversation instead.
  ASSERT_TRUE(sim.command("fault drop all"));
  EXPECT_FALSE(
      live.WaitForText("\"reason\":\"measurement frame failed: connection closed by the sensor\"")
          .empty());
  // The retry connects and the echo finds the same...
  EXPECT_FALSE(
      live.WaitForText(
              "\"reason\":\"no answer to the echo check: connection closed by the sensor\"")
          .empty());
  // ...and once nothing listens, the retained state says that instead.
  sim.stop();
  EXPECT_FALSE(live.WaitForText("\"reason\":\"cannot connect: connection refused\"").empty());

  stop = true;
  monitor.join();
  std::fclose(logFile);
  const std::vector<std::string> states = OfflineStates(live, topic);
  ASSERT_GE(states.size(), 4u);  // three reasons, then "monitor stopped"
  EXPECT_EQ(states.size(), 4u) << "each reason once";
  for (size_t i = 0; i < states.size(); ++i) {
    if (i < 3) {
      EXPECT_EQ(Since(states[i]), Since(states[0])) << "since: when it went";
    }
    EXPECT_FALSE(std::regex_search(states[i], std::regex("[A-Z]{3,}"))) << "words: " << states[i];
  }
  const std::string logged = ReadAll(logPath);
  EXPECT_NE(logged.find(" s: offline: measurement frame failed: connection closed by the sensor"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(" s: offline: cannot connect: connection refused"), std::string::npos)
      << logged;
}

}  // namespace
