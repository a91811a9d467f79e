// The window's own link and operations (the TCP/IP layout) on a watched sensor
// through the monitor's gateway port, the monitor polling meanwhile.
#include "../ops/ops_fixture.h"
#include "watched_line.h"

namespace {

// Takes the window through one whole session over the gateway and checks it from both ends: the
// status line and pset on the window's side, the simulator's counter and the monitor's log on the
// other. The steps share one link, opened by InitTCP_IP and closed before the monitor is stopped,
// and the stored hold time carries from SEND to the following GET.
class GatewayWindow : public OpsTest,
                      public WatchedLine,
                      public ::testing::WithParamInterface<Transport> {};

TEST_P(GatewayWindow, IdentifyGetSendRunAndDataReachTheSensorThroughTheMonitor) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  LinkTarget &link = WindowTarget();
  link.serial = false;
  link.host = "127.0.0.1";
  link.tcpPortText = std::to_string(port());
  ASSERT_EQ(InitTCP_IP(), 1) << szStatus;
  EXPECT_EQ(IdentifySensor(), IDENTIFY_SUPPORTED) << szStatus;

  PushGET(RAM);
  EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
  SetCtrlVal(pGen, GEN_HOLDTIME, 222u);
  PressSend();
  EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
  // Clearing pset first means the 222 must come from the sensor's reply, not from what the send
  // left in memory.
  pset = ParameterSet{};
  PushGET(RAM);
  EXPECT_EQ(pset.holdTime, 222);

  std::string before, after;
  ASSERT_TRUE(WatchedLine::sim().query("count 8", before));
  // The stop is scheduled beforehand because PushRUN occupies this thread until the run ends.
  Later(1.0, [] { PressStop(); });
  PushRUN();
  EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
  ASSERT_TRUE(WatchedLine::sim().query("count 8", after));
  // Ten of them are the monitor's.
  EXPECT_GT(std::stol(after) - std::stol(before), 40);

  SetCtrlVal(pPA, PANEL_RBTCH0, 0);
  SetCtrlVal(pPA, PANEL_RBTCH1, 1);
  SetCtrlVal(pPA, PANEL_RBTCH2, 0);
  SetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, 0);
  PushDATA();
  EXPECT_EQ(Testing_GetPlotCount(pPA, PANEL_GRAPHDATARAW), 2) << StatusLine();
  CloseLink();

  StopAndExpectEveryFrame();
  EXPECT_NE(Log().find("Hold-Time 100 -> 222"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Lines, GatewayWindow, ::testing::Values(Transport::kTcp, Transport::kPty),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                           return info.param == Transport::kTcp ? "Tcp" : "Pty";
                         });

}  // namespace
