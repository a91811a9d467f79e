// Start-up, the main panel's own callback and shutdown.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "connection.h"
#include "driven_tool.h"
#include "qt_testing.h"
#include "utility.h"

namespace {

std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void FireClose() { CC_PANEL(pPA, EVENT_CLOSE, nullptr, 0, 0); }

}  // namespace

TEST_F(AppTest, StartUpOverTcpIdentifiesTheSensorAndShowsOnlyPanelAndGen) {
  StartTcp();

  EXPECT_EQ(TcpConversationOpen(), 1);
  EXPECT_EQ(std::strncmp(szVersion, "T-VEN-KLD", 9), 0) << szVersion;
  EXPECT_EQ(Text(pPA, PANEL_STATUS), szVersion);
  for (int button : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNSEND, PANEL_BTNGET})
    EXPECT_EQ(Attribute(pPA, button, ATTR_DIMMED), 0) << "button " << button;

  EXPECT_TRUE(PanelShown(pPA));
  EXPECT_TRUE(PanelShown(pGen));
  for (int hidden : {pPara0, pPara1, pPara2, pConn}) EXPECT_FALSE(PanelShown(hidden));

  for (int child : {pGen, pPara0, pPara1, pPara2}) {
    EXPECT_EQ(PanelAttribute(child, ATTR_TOP), 105);
    EXPECT_EQ(PanelAttribute(child, ATTR_LEFT), 8);
  }
  EXPECT_EQ(PanelAttribute(pConn, ATTR_TOP), 316);
  EXPECT_EQ(PanelAttribute(pConn, ATTR_LEFT), 337);

  // TCP layout, help boxes reset, defaults of the program.
  EXPECT_EQ(Attribute(pPA, PANEL_IPADDRESS, ATTR_VISIBLE), 1);
  EXPECT_EQ(Attribute(pPA, PANEL_COMPORT, ATTR_VISIBLE), 0);
  EXPECT_EQ(Text(pPA, PANEL_IPADDRESS), "127.0.0.1");
  EXPECT_EQ(Attribute(pConn, CONN_STRINGPORTNUMBER, ATTR_VISIBLE), 1);
  EXPECT_EQ(Attribute(pConn, CONN_DROPBAUDRATE, ATTR_VISIBLE), 0);
  EXPECT_EQ(Attribute(pConn, CONN_NUMRS232COMPORT, ATTR_VISIBLE), 0);
  EXPECT_EQ(Attribute(pConn, CONN_CBTNCHANGEBAUDRATE, ATTR_VISIBLE), 0);
  const int boxes[][2] = {{pPA, PANEL_HELPTEXT1}, {pPA, PANEL_HELPTEXT2}, {pConn, CONN_HELPTEXT3}};
  const char *const boxTexts[] = {"HELPTEXT1", "HELPTEXT2", "HELPTEXT3"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Attribute(boxes[i][0], boxes[i][1], ATTR_VISIBLE), 0);
    EXPECT_EQ(Text(boxes[i][0], boxes[i][1]), boxTexts[i]);
  }
  EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_LEFT), 10);
  EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT2, ATTR_TOP), 110);
  EXPECT_STREQ(szSoftVersion, "V2.00   01/Aug/12");
  EXPECT_STREQ(szSoftName, "T-VEN-KLD-7Q-Rizir");
  EXPECT_EQ(std::string(appini_pathname), dir() + "/QN-Rizir.ini");
  EXPECT_EQ(stop_flag, 1);
  EXPECT_EQ(target, RAM);
  EXPECT_EQ(xArray[63], 126.0);
}

TEST_F(AppTest, StartUpInstallsTheTooltips) {
  StartUnconnected();
  struct {
    int panel;
    int control;
    const char *text;
  } const samples[] = {
      {pPA, PANEL_BTNRUN, "Start serial measurement-value-transfer..."},
      {pPA, PANEL_RBTEEPROM, "Set source/target of data transfer to nonvolatile EEPROM memory"},
      {pPA, PANEL_DROPGRAPHTYPE, "Select raw-data / norm-data for graphics-output-window"},
      {pGen, GEN_DROPPOLARITY, "Select output polarity of OUT0,OUT1,OUT2 and OUT3"},
      {pPara1, PARA1_SLIDEPOWERCH1, "Set the laser power at CH1 transmitter"},
      {pPara2, PARA2_RAWLOW, "Set the lower-adc-raw-limit for CH2 diameter-check"},
  };
  for (const auto &sample : samples) {
    QWidget *widget = Testing_ControlWidget(sample.panel, sample.control);
    ASSERT_NE(widget, nullptr) << sample.text;
    EXPECT_EQ(widget->toolTip().toStdString(), sample.text);
  }
}

TEST_F(AppTest, StartUpWithNothingListeningShowsTheLinkFailureAndClosesCleanly) {
  StartUnconnected();
  EXPECT_EQ(TcpConversationOpen(), 0);
  const std::string status = Text(pPA, PANEL_STATUS);
  EXPECT_EQ(status, "FailedToConnect");  // refused
  EXPECT_FALSE(PanelShown(pConn)) << "no identification took place";
  EXPECT_TRUE(PanelShown(pPA));

  // The close from inside the event loop ends it; the teardown returns 0.
  Later(0.05, FireClose);
  Later(30.0, [] { QuitUserInterface(1); });  // a close that never ends the loop
  EXPECT_EQ(RunUserInterface(), 0);
  EXPECT_EQ(TeardownNow(), 0);

  const std::string settings = FileText(dir() + "/QN-Rizir.ini");
  EXPECT_NE(settings.find("COM PROTOCOL = 1"), std::string::npos) << settings;
  EXPECT_NE(settings.find("LIST ITEMS"), std::string::npos);
}

// What the operator reads in the status line for each way the TCP link can
// fail to open (no name look-ups: only 127.0.0.1 and plainly bad values).
TEST_F(AppTest, EachTcpOpenFailureShowsItsText) {
  StartUnconnected();
  const struct {
    const char *host;
    std::string port;
    const char *text;
  } cases[] = {
      {"127.0.0.1", std::to_string(FreeLoopbackPort()), "FailedToConnect"},
      {"127.0.0.1", "0", "InvalidParameter"},
      {"127.0.0.1", "65536", "InvalidParameter"},
      {"127.0.0.1", "port", "InvalidParameter"},
      {"", "10001", "InvalidParameter"},
  };
  for (const auto &c : cases) {
    WindowTarget().host = c.host;
    WindowTarget().tcpPortText = c.port;
    EXPECT_EQ(OpenLink(WindowTarget()), 0) << c.host << ":" << c.port;
    EXPECT_EQ(Text(pPA, PANEL_STATUS), c.text) << c.host << ":" << c.port;
    EXPECT_EQ(TcpConversationOpen(), 0);
  }
}

TEST_F(AppTest, StartUpWhenTheEchoFailsShowsConnWithThePanel) {
  StartSim({"--fault", "no-reply", "--fault-code", "5"});
  Settings s;
  s.tcpPort = std::to_string(sim().tcpPort());
  Start(s);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "TIMEOUT! TRY TO CONNECT AGAIN!");
  EXPECT_TRUE(PanelShown(pConn));
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 1);
  EXPECT_EQ(Attribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED), 1);
}

TEST_F(AppTest, CloseWhileStreamingStopsTheStreamBeforeTheLinkCloses) {
  StartTcp();
  bool closeWaited = false;
  Later(0.3, [&] {
    FireClose();
    closeWaited = CommandDeferred(GUARD_CLOSE) == 1;
    EXPECT_EQ(TcpConversationOpen(), 1) << "the link stays open while the exchange runs";
  });
  Later(30.0, [] { stop_flag = 1; });
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_COMMIT);  // returns when the stream ends

  EXPECT_TRUE(closeWaited);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!")
      << "the last pass completed normally";
  EXPECT_EQ(stop_flag, 1);
  // The settings were written first, before anything else happened.
  EXPECT_TRUE(std::filesystem::exists(dir() + "/QN-Rizir.ini"));

  Later(30.0, [] { QuitUserInterface(1); });
  EXPECT_EQ(RunUserInterface(), 0);
  EXPECT_EQ(TcpConversationOpen(), 0);
  EXPECT_EQ(TeardownNow(), 0);
}

TEST_F(AppTest, RightDoubleClickResetsTheMainPanelSizeAndCentresIt) {
  StartUnconnected();
  SetPanelPos(pPA, 40, 30);
  SetPanelSize(pPA, 300, 400);
  CC_PANEL(pPA, EVENT_RIGHT_DOUBLE_CLICK, nullptr, 0, 0);
  EXPECT_EQ(PanelAttribute(pPA, ATTR_HEIGHT), 548);
  EXPECT_EQ(PanelAttribute(pPA, ATTR_WIDTH), 780);
  EXPECT_NE(PanelAttribute(pPA, ATTR_LEFT), 30) << "centred";
  // Other panel events change nothing.
  CC_PANEL(pPA, EVENT_LEFT_CLICK, nullptr, 0, 0);
  EXPECT_EQ(PanelAttribute(pPA, ATTR_WIDTH), 780);
}

// ---- The real start-up and close, again and again -----------------------------------

// The window around the panel is taller by its menu bar; the file stores the panel's
// own place and size, so every start gives the next one exactly what it found.
TEST(StartAndClose, TenRunsLeaveTheSettingsFileByteForByteAsItWas) {
  char pattern[] = "/tmp/kld7q-runs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  ToolSetup setup;
  setup.tcpPort = FreeLoopbackPort();
  ASSERT_TRUE(PrepareToolFolder(folder, setup));

  std::string first;
  for (int run = 0; run <= 10; ++run) {
    DrivenTool tool;
    ASSERT_TRUE(tool.Start(folder)) << "run " << run;
    ASSERT_TRUE(tool.Close()) << "run " << run;
    const std::string written = FileText(folder + "/QN-Rizir.ini");
    if (run == 0) {
      first = written;  // the file in the program's own format, from the resource's panel
      EXPECT_NE(first.find("Panel height = 548"), std::string::npos) << first;
      EXPECT_NE(first.find("Panel width = 780"), std::string::npos) << first;
    } else {
      ASSERT_EQ(written, first) << "run " << run;
    }
  }
  std::filesystem::remove_all(folder);
}

// ---- The real program with a broken resource file -------------------------------

namespace {

// Runs the tool copied into dir; its exit status, or -1000 when it had to be killed.
int RunToolIn(const std::string &dir) {
  const std::string program = dir + "/T-VEN-KLD-7Q-VurudA200";
  std::filesystem::copy_file(KLD7Q_TOOL_PATH, program,
                             std::filesystem::copy_options::overwrite_existing);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // A program that shows its window instead of ending is stopped after a while.
  int status = 0;
  for (int waited = 0; waited < 600; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
    WaitForSystemEvents(Timer() + 0.05);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1000;
}

struct BrokenResource {
  const char *name;
  const char *text;  // nullptr: no resource file at all
};

void PrintTo(const BrokenResource &resource, std::ostream *out) { *out << resource.name; }

}  // namespace

class BrokenResourceTest : public ::testing::TestWithParam<BrokenResource> {};

TEST_P(BrokenResourceTest, TheProgramEndsWithMinusOneBeforeAnyWindow) {
  char pattern[] = "/tmp/kld7q-broken-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  if (GetParam().text) {
    std::ofstream(dir + "/T-VEN-KLD-7Q-VurudA200.uir") << GetParam().text;
  }
  EXPECT_EQ(RunToolIn(dir), -1);
  // It never got as far as the settings.
  EXPECT_FALSE(std::filesystem::exists(dir + "/QN-Rizir.ini"));
  std::filesystem::remove_all(dir);
}

// A resource with the five other panels but without CONN (panel 1, loaded last).
const char kWithoutConn[] = R"({"panels": [
 {"id": 2, "constant": "PANEL", "controls": []},
 {"id": 6, "constant": "GEN", "controls": []},
 {"id": 3, "constant": "PARA0", "controls": []},
 {"id": 4, "constant": "PARA1", "controls": []},
 {"id": 5, "constant": "PARA2", "controls": []}
]})";

INSTANTIATE_TEST_SUITE_P(
    Resources, BrokenResourceTest,
    ::testing::Values(BrokenResource{"missing", nullptr},
                      BrokenResource{"not_json", "{\"panels\": [ {\"id\": 2, \"constant\""},
                      BrokenResource{"empty", ""}, BrokenResource{"without_conn", kWithoutConn}),
    [](const ::testing::TestParamInfo<BrokenResource> &info) { return info.param.name; });
