// kld7q over the broker end to end: a simulated sensor watched by a real
// kld7q monitor, reached through a private mosquitto.
#include <gtest/gtest.h>

#include <fstream>

#include "broker.h"
#include "cli_process.h"
#include "paramset.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

TEST(BrokerEndToEnd, ASensorIsReadWrittenAndVerifiedThroughItsMonitor) {
  TempDir dir;
  PrivateBroker broker;
  ASSERT_TRUE(broker.Start(dir.path().string()));
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  const std::string targets = dir.file("line1.txt");
  std::ofstream(targets) << "press-07 = 127.0.0.1:" << sim.tcpPort() << "\n";
  Subscriber states;
  // The subscriber is started before the monitor, so that the online state is not missed if it is
  // published at once.
  ASSERT_TRUE(states.Start(broker.port(), "kld7q/press-07/state"));
  CliProcess monitor;
  ASSERT_TRUE(monitor.Start({"monitor", "--targets", targets, "--mqtt", broker.url(), "--client-id",
                             "line-1", "--allow-writes", "--rate", "5"},
                            dir.path().string()));
  // The commands below are answered through the monitor, so they wait until it reports the sensor
  // online.
  ASSERT_FALSE(states.WaitForText("\"state\":\"online\"").empty()) << monitor.Err();

  // Each call runs a new process inside the temporary folder, which is why relative names such as
  // b.ini and p.ini match dir.file(). Out and Err are joined so that one search covers both.
  auto kld7q = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--mqtt", broker.url()});
    CliProcess run;
    EXPECT_TRUE(run.Start(args, dir.path().string()));
    const int status = run.Wait();
    return std::make_pair(status, run.Out() + run.Err());
  };
  auto [got, gotText] = kld7q({"--sensor", "press-07", "get", "--from", "eeprom", "-o", "b.ini"});
  ASSERT_EQ(got, 0) << gotText;
  EXPECT_NE(ReadBytes(dir.file("b.ini")).find("[" + std::string(kParameterFileSection) + "]"),
            std::string::npos);

  // Item 2 gets 321 here, and the plain get further down must show that same value.
  const std::string item = kParameterFileItems[2].item;
  std::ofstream(dir.file("p.ini")) << "[" << kParameterFileSection << "]\n" << item << " = 321\n";
  auto [sent, sentText] = kld7q({"--targets", targets, "send", "p.ini", "--verify"});
  EXPECT_EQ(sent, 0) << sentText;
  EXPECT_NE(sentText.find("press-07  ok      Transmission successful - Line Ok! (RAM), verified"),
            std::string::npos)
      << sentText;
  auto [read, readText] = kld7q({"--sensor", "press-07", "get"});
  EXPECT_EQ(read, 0) << readText;
  // Names are padded to 16 columns, so six letters are followed by ten spaces. A name longer than
  // 16 would wrap the unsigned subtraction.
  EXPECT_NE(readText.find(item + std::string(16 - item.size(), ' ') + "321\n"), std::string::npos)
      << readText;
  auto [identified, identifyText] = kld7q({"--sensor", "press-07", "identify"});
  EXPECT_EQ(identified, 0) << identifyText;
  EXPECT_NE(identifyText.find("line      through monitor 'line-1'"), std::string::npos)
      << identifyText;

  // A stop by SIGTERM counts as a regular end, so the status must be 0.
  monitor.Signal(SIGTERM);
  EXPECT_EQ(monitor.Wait(), 0) << monitor.Err();
}

}  // namespace
