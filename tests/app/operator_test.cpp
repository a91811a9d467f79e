// The operator's tools around the panels: menu bar and shortcuts, recording,
// exports, traffic log, serial ports present, compare with the sensor, and what
// assistive technology can do with the controls.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QTableView>
#include <QWidget>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "menubar.h"
#include "operator_tools.h"
#include "qt_testing.h"
#include "recording.h"
#include "temp_dir.h"
#include "trafficlog.h"

namespace {

// Live records as the sensor sent them, taken off the line beside the tool.
std::vector<std::vector<unsigned>> g_frames;
void CollectFrames(const LinkSession &, void *, const ExchangeTrace *t) {
  if (t->result != 1 || t->replyLength < static_cast<int>(LINK_HEADER_SIZE) + LIVE_RECORD_BYTES)
    return;
  if (t->request[1] != 8 && t->request[1] != 9) return;
  const unsigned char *p = t->reply + LINK_HEADER_SIZE + (t->request[1] == 9 ? 384 : 0);
  std::vector<unsigned> words;
  for (int i = 0; i < 11; ++i) words.push_back(p[2 * i] | (p[2 * i + 1] << 8));
  g_frames.push_back(words);
}

// Every data row holds one recorded frame, in order, with its words.
void ExpectRowsAreFrames(const std::string &path) {
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "time,seconds,measValue0,measValue1,measValue2,measValue3,measValue4,measValue5,"
            "measValue6,measValue7,measValue8,inputState,triggerState");
  ASSERT_EQ(lines.size() - 1, g_frames.size());
  double lastSeconds = -1;
  for (size_t r = 0; r < g_frames.size(); ++r) {
    std::vector<std::string> cells = Split(lines[r + 1]);
    ASSERT_EQ(cells.size(), 13u) << lines[r + 1];
    // 2026-12-15T20:10:03.123+01:00
    EXPECT_EQ(cells[0].size(), 29u) << cells[0];
    EXPECT_EQ(cells[0][10], 'T');
    EXPECT_EQ(cells[0][19], '.');
    double seconds = std::stod(cells[1]);
    EXPECT_GE(seconds, lastSeconds);
    lastSeconds = seconds;
    for (int w = 0; w < 11; ++w)
      EXPECT_EQ(std::stoul(cells[2 + w]), g_frames[r][w]) << "row " << r << " word " << w;
  }
}

class OperatorTest : public AppTest {
 protected:
  void TearDown() override {
    SetExchangeObserver(nullptr);
    EndRecording();
    ShowTrafficLog(0);
    TrafficLog_Clear();
    g_frames.clear();
    AppTest::TearDown();
  }
  std::string File(const char *name) const { return dir() + "/" + name; }
};

// ---- Menu bar -------------------------------------------------------------------

TEST_F(OperatorTest, MenuBarSitsAboveThePanelWhichKeepsItsGeometry) {
  StartUnconnected();
  QWidget *window = Testing_PanelWindow(pPA);
  QWidget *panel = Testing_PanelWidget(pPA);
  ASSERT_NE(window, panel);
  const int menu = MenuBarHeight(pPA);
  EXPECT_GT(menu, 0);
  EXPECT_EQ(panel->geometry(),
            QRect(0, menu, PanelAttribute(pPA, ATTR_WIDTH), PanelAttribute(pPA, ATTR_HEIGHT)));
  // The right double-click's size is the panel's: the window grows by the menu bar.
  SetPanelSize(pPA, 548, 780);
  EXPECT_EQ(PanelAttribute(pPA, ATTR_HEIGHT), 548);
  EXPECT_EQ(PanelAttribute(pPA, ATTR_WIDTH), 780);
  EXPECT_EQ(window->height(), 548 + menu);
  SetPanelPos(pPA, 40, 50);
  EXPECT_EQ(PanelAttribute(pPA, ATTR_TOP), 40);
  EXPECT_EQ(PanelAttribute(pPA, ATTR_LEFT), 50);
  EXPECT_EQ(Bounds(pPA, PANEL_BTNRUN).top, 338);  // controls keep their places

  // Every item's accessible name is its text.
  const char *items[] = {"Load parameters\u2026",
                         "Save parameters\u2026",
                         "Compare with sensor\u2026",
                         "Export chart as image\u2026",
                         "Export trigger curves as CSV\u2026",
                         "Start recording\u2026",
                         "Quit",
                         "Traffic log",
                         "Keyboard shortcuts",
                         "About"};
  for (const char *item : items) {
    QAction *a = FindMenuItem(QString::fromUtf8(item));
    ASSERT_NE(a, nullptr) << item;
    QWidget *menuWidget = a->associatedObjects().isEmpty()
                              ? nullptr
                              : qobject_cast<QWidget *>(a->associatedObjects().first());
    ASSERT_NE(menuWidget, nullptr) << item;
    QAccessibleInterface *menuIface = QAccessible::queryAccessibleInterface(menuWidget);
    bool found = false;
    for (int i = 0; menuIface != nullptr && i < menuIface->childCount(); ++i)
      found |= menuIface->child(i)->text(QAccessible::Name) == QString::fromUtf8(item);
    EXPECT_TRUE(found) << item;
  }
}

TEST_F(OperatorTest, ClosingTheWindowIsThePanelsClose) {
  StartUnconnected();
  BeginRecording(File("closing.csv").c_str());
  ASSERT_TRUE(RecordingActive());
  Testing_PanelWindow(pPA)->close();
  EXPECT_FALSE(RecordingActive());  // ended, flushed and closed by the close
  PumpUntil([] { return false; }, 0.4);
  EXPECT_EQ(ReadLines(File("closing.csv")).size(), 1u);
}

// Quit takes the window's one close: settings stored, recording ended, the
// link's close queued behind nothing.
TEST_F(OperatorTest, QuitIsTheWindowsClose) {
  StartUnconnected();
  BeginRecording(File("quitting.csv").c_str());
  std::remove(File("QN-Rizir.ini").c_str());
  ASSERT_NE(FindMenuItem("Quit"), nullptr);
  FindMenuItem("Quit")->trigger();
  EXPECT_FALSE(RecordingActive());
  EXPECT_EQ(ReadLines(File("quitting.csv")).size(), 1u);
  EXPECT_FALSE(ReadLines(File("QN-Rizir.ini")).empty());
  EXPECT_EQ(CommandDeferred(GUARD_CLOSE), 0);  // nothing ran: the link closed at once
}

TEST_F(OperatorTest, HelpWindowsShowShortcutsAndVersions) {
  StartUnconnected();
  ASSERT_NE(FindMenuItem("Keyboard shortcuts"), nullptr);
  FindMenuItem("Keyboard shortcuts")->trigger();
  QWidget *shortcuts = Testing_TextWindow("Keyboard shortcuts");
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_TRUE(shortcuts->isVisible());
  EXPECT_NE(std::string(ShortcutsText()).find("F5            RUN"), std::string::npos);
  char about[512];
  AboutText(about, sizeof about);
  EXPECT_NE(std::string(about).find("T-VEN-KLD-7Q-Rizir\n"), std::string::npos);
  EXPECT_NE(std::string(about).find("V2.00"), std::string::npos);
  EXPECT_NE(std::string(about).find(qVersion()), std::string::npos);
}

// ---- Shortcuts and presses --------------------------------------------------------

// Each shortcut's menu item reaches the button's own callback: left click, then
// commit, with what that does.
TEST_F(OperatorTest, ShortcutsDoWhatTheButtonsDo) {
  StartTcp();
  ASSERT_EQ(Attribute(pPA, PANEL_BTNRUN, ATTR_DIMMED), 0);

  SetCtrlVal(pPA, PANEL_RBTRAM, 1);
  RunMenuCommand(MENU_GET);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter-frame received! - Line Ok!");

  RunMenuCommand(MENU_SEND);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!");

  // RUN's left click sets the graph selector to raw; STOP ends the loop.
  SetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, 1);
  Later(0.3, [] { RunMenuCommand(MENU_ESCAPE); });
  RunMenuCommand(MENU_RUN);
  EXPECT_EQ(Value(pPA, PANEL_DROPGRAPHTYPE), 0);
  EXPECT_EQ(stop_flag, 1);
  EXPECT_EQ(Attribute(pPA, PANEL_BTNRUN, ATTR_DIMMED), 0);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!");

  RunMenuCommand(MENU_DATA);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Data-Transfer Stopped!");

  // Escape does nothing while no transfer runs.
  SetCtrlVal(pPA, PANEL_STATUS, "idle");
  RunMenuCommand(MENU_ESCAPE);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "idle");

  RunMenuCommand(MENU_CONNECTION);
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 1);
  EXPECT_TRUE(PanelShown(pConn));
}

TEST_F(OperatorTest, AccessibleActionsDoWhatAClickDoes) {
  StartUnconnected();
  QWidget *connect = Testing_ControlWidget(pPA, PANEL_TOGGBTNCONNECT);
  QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(connect);
  ASSERT_NE(iface, nullptr);
  QAccessibleActionInterface *actions = iface->actionInterface();
  ASSERT_NE(actions, nullptr);
  ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  ASSERT_FALSE(PanelShown(pConn));
  actions->doAction(QAccessibleActionInterface::toggleAction());
  // The click runs from the event loop, after the action has returned.
  EXPECT_TRUE(PumpUntil([] { return PanelShown(pConn); }));
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 1);  // the commit ran, not only the state change

  // The value bars and input lamps tell their value and state, as the screen shows
  // it (at the next display tick).
  SetCtrlVal(pPA, PANEL_MEASVAL0, 517);
  SetCtrlVal(pPA, PANEL_IN1, 1);
  SetCtrlVal(pPA, PANEL_TRIGGERSTATE, 3);
  PumpUntil([] { return false; }, 0.05);
  QAccessibleInterface *bar =
      QAccessible::queryAccessibleInterface(Testing_ControlWidget(pPA, PANEL_MEASVAL0));
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 517);
  EXPECT_EQ(bar->text(QAccessible::Name), "Channel 0 value A");
  QAccessibleInterface *lamp =
      QAccessible::queryAccessibleInterface(Testing_ControlWidget(pPA, PANEL_IN1));
  ASSERT_NE(lamp, nullptr);
  EXPECT_TRUE(lamp->state().checked);
  EXPECT_EQ(lamp->text(QAccessible::Value), "on");
  QAccessibleInterface *trigger =
      QAccessible::queryAccessibleInterface(Testing_ControlWidget(pPA, PANEL_TRIGGERSTATE));
  ASSERT_NE(trigger, nullptr);
  ASSERT_NE(trigger->valueInterface(), nullptr);
  EXPECT_EQ(trigger->valueInterface()->currentValue().toInt(), 3);
}

// A screen reader's press gets its answer at once: RUN's callback returns only when
// its stream ends, so the press runs it from the event loop, as a mouse click does.
TEST_F(OperatorTest, AnAccessiblePressOfRunReturnsWhileRunRuns) {
  StartTcp();
  QAccessibleInterface *run =
      QAccessible::queryAccessibleInterface(Testing_ControlWidget(pPA, PANEL_BTNRUN));
  ASSERT_NE(run, nullptr);
  ASSERT_NE(run->actionInterface(), nullptr);

  bool pressReturned = false, ran = false, returnedWhileRunning = false;
  WhenTrue([] { return stop_flag == 0; },
           [&] {
             ran = true;
             returnedWhileRunning = pressReturned;
             Later(0.3, [] { stop_flag = 1; });  // STOP, a few frames later
           });
  Later(30.0, [] { stop_flag = 1; });  // a press that never returns still ends
  run->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  pressReturned = true;
  EXPECT_TRUE(PumpUntil([&] { return ran && !TransferRunning(); }));

  EXPECT_TRUE(returnedWhileRunning);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!");
}

// ---- Recording -------------------------------------------------------------------

TEST_F(OperatorTest, RecordingHoldsEveryFrameWhenStopEndsTheRun) {
  StartPty();
  SetExchangeObserver(CollectFrames);
  const std::string path = File("run.csv");
  ASSERT_EQ(BeginRecording(path.c_str()), 1);
  WhenTrue([] { return g_frames.size() >= 40; }, [] { RunMenuCommand(MENU_STOP); });
  RunMenuCommand(MENU_RUN);
  EXPECT_EQ(RecordingRows(), static_cast<long>(g_frames.size()));
  EXPECT_FALSE(std::filesystem::exists(path)) << "the file appears whole when the recording ends";

  // DATA's live records are recorded too.
  SetCtrlVal(pPA, PANEL_RBTCH0, 1);
  SetCtrlVal(pPA, PANEL_RBTCH1, 1);
  RunMenuCommand(MENU_DATA);
  EndRecording();
  ExpectRowsAreFrames(path);
  EXPECT_EQ(Text(pPA, PANEL_STATUS),
            "Recording stopped - " + std::to_string(g_frames.size()) + " frames in run.csv");
}

TEST_F(OperatorTest, RecordingHoldsEveryFrameWhenTheLinkIsLost) {
  StartTcp();
  SetExchangeObserver(CollectFrames);
  const std::string path = File("lost.csv");
  ASSERT_EQ(BeginRecording(path.c_str()), 1);
  WhenTrue([] { return g_frames.size() >= 25; }, [this] { sim().command("fault drop all"); });
  RunMenuCommand(MENU_RUN);
  EXPECT_EQ(stop_flag, -1);
  EXPECT_GE(g_frames.size(), 25u);
  EndRecording();
  ExpectRowsAreFrames(path);
}

TEST_F(OperatorTest, UnwritableRecordingOrExportTargetSaysSoAndWritesNothing) {
  StartUnconnected();
  const struct {
    std::function<int(const char *)> write;
    const char *text;
  } cases[] = {
      {BeginRecording, "Recording not started - cannot write"},
      {ExportVisibleGraph, "Chart not saved - cannot write"},
      {ExportTriggerCurves, "Curves not saved - cannot write"},
  };
  for (const auto &c : cases) {
    // A folder that does not exist, and a folder in place of the file.
    for (const std::string &path : {File("missing/out.file"), dir()}) {
      EXPECT_EQ(c.write(path.c_str()), 0) << path;
      EXPECT_EQ(Text(pPA, PANEL_STATUS).rfind(c.text, 0), 0u) << Text(pPA, PANEL_STATUS);
    }
  }
  EXPECT_FALSE(RecordingActive());
  EXPECT_FALSE(std::filesystem::exists(File("missing")));
  // No temporary file is left beside the targets.
  int entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // the settings file and the port map
}

// ---- Exports -----------------------------------------------------------------------

TEST_F(OperatorTest, ExportsTheVisibleGraphAndTheCurves) {
  StartTcp();
  SetCtrlVal(pPA, PANEL_RBTCH0, 1);
  SetCtrlVal(pPA, PANEL_RBTCH1, 0);
  SetCtrlVal(pPA, PANEL_RBTCH2, 1);
  RunMenuCommand(MENU_DATA);

  const std::string png = File("chart.png");
  ASSERT_EQ(ExportVisibleGraph(png.c_str()), 1);
  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  const Rect graph = Bounds(pPA, PANEL_GRAPHDATARAW);
  const qreal ratio = Testing_ControlWidget(pPA, PANEL_GRAPHDATARAW)->devicePixelRatioF();
  EXPECT_EQ(image.width(), qRound(graph.width * ratio));
  EXPECT_EQ(image.height(), qRound(graph.height * ratio));

  const std::string csv = File("curves.csv");
  ASSERT_EQ(ExportTriggerCurves(csv.c_str()), 1);
  std::vector<std::string> lines = ReadLines(csv);
  ASSERT_EQ(lines.size(), 1u + 3 * CURVE_POINTS);
  EXPECT_EQ(lines[0], "channel,point,x,normCurve,rawCurve1,rawCurve2");
  const unsigned short *buffers[3] = {data0, data1, data2};
  for (int ch = 0; ch < 3; ++ch) {
    for (int i = 0; i < CURVE_POINTS; ++i) {
      std::vector<std::string> cells = Split(lines[1 + ch * CURVE_POINTS + i]);
      ASSERT_EQ(cells.size(), 6u);
      EXPECT_EQ(std::stoi(cells[0]), ch);
      EXPECT_EQ(std::stoi(cells[1]), i);
      EXPECT_EQ(std::stod(cells[2]), 2.0 * i);
      EXPECT_EQ(std::stoul(cells[3]), buffers[ch][i]);
      EXPECT_EQ(std::stoul(cells[4]), buffers[ch][CURVE_POINTS + i]);
      EXPECT_EQ(std::stoul(cells[5]), buffers[ch][2 * CURVE_POINTS + i]);
    }
  }
  EXPECT_NE(data0[0], 0);  // fetched; channel 1 was not
}

// ---- Traffic log ---------------------------------------------------------------------

TEST_F(OperatorTest, TrafficLogHasOneRequestAndOneReplyPerExchange) {
  StartTcp();
  EXPECT_EQ(TrafficLog_Count(), 0);  // off by default
  RunMenuCommand(MENU_TRAFFIC_LOG);
  ASSERT_TRUE(TrafficLog_Visible());

  SetCtrlVal(pPA, PANEL_RBTRAM, 1);
  RunMenuCommand(MENU_GET);
  ASSERT_EQ(TrafficLog_Count(), 2);
  char line[2048];
  ASSERT_EQ(TrafficLog_LineText(0, line, sizeof line), 1);
  EXPECT_NE(std::string(line).find("request  READ RAM (2)  8  55 02 00 00 00 00 AA B9"),
            std::string::npos)
      << line;
  ASSERT_EQ(TrafficLog_LineText(1, line, sizeof line), 1);
  EXPECT_NE(std::string(line).find("reply  READ RAM (2)  46  55 02 00 00 26 00"), std::string::npos)
      << line;
  EXPECT_NE(std::string(line).find("  ok  "), std::string::npos) << line;

  // A bad reply shows its verdict and the status text it led to.
  sim().command("fault bad-payload-crc 1");
  RunMenuCommand(MENU_GET);
  ASSERT_EQ(TrafficLog_Count(), 4);
  TrafficLog_LineText(3, line, sizeof line);
  EXPECT_NE(std::string(line).find("bad payload CRC  ATTENTION! RECEIVED DATA FRAME IS INCORRECT!"),
            std::string::npos)
      << line;

  // The good reply got the text the GET showed, once the next exchange began.
  TrafficLog_LineText(1, line, sizeof line);
  EXPECT_NE(std::string(line).find("Parameter-frame received! - Line Ok!"), std::string::npos)
      << line;

  const std::string saved = File("traffic.txt");
  char error[128];
  ASSERT_EQ(TrafficLog_SaveText(saved.c_str(), error, sizeof error), 1);
  EXPECT_EQ(ReadLines(saved).size(), 5u);  // heading and four lines

  // Closed, the link has no observer: nothing more is logged.
  ShowTrafficLog(0);
  RunMenuCommand(MENU_GET);
  EXPECT_EQ(TrafficLog_Count(), 4);
}

TEST_F(OperatorTest, TrafficLogKeepsTheLastLinesWhileStreaming) {
  StartTcp();
  RunMenuCommand(MENU_TRAFFIC_LOG);
  WhenTrue([] { return TrafficLog_Count() >= TRAFFIC_LOG_CAPACITY && Timer() > 0; },
           [] { RunMenuCommand(MENU_STOP); });
  RunMenuCommand(MENU_RUN);
  EXPECT_EQ(TrafficLog_Count(), TRAFFIC_LOG_CAPACITY);
  char line[2048];
  TrafficLog_LineText(0, line, sizeof line);
  EXPECT_NE(std::string(line).find("request  MEASUREMENT (8)"), std::string::npos) << line;
}

// ---- Compare with sensor ------------------------------------------------------------

TEST_F(OperatorTest, CompareListsDifferencesAndChangesNothing) {
  StartTcp();
  // The sensor's RAM as read at start-up is on the panels: nothing differs.
  ASSERT_EQ(CompareWithSensor(RAM), 1);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Compare: panels match the sensor's RAM.");

  const int power = Value(pPara0, PARA0_SLIDEPOWERCH0);
  const int changed = power > 10 ? power - 7 : power + 7;
  SetCtrlVal(pPara0, PARA0_SLIDEPOWERCH0, changed);
  const ParameterSet before = pset;
  ASSERT_EQ(CompareWithSensor(RAM), 1);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Compare: 1 field(s) differ from the sensor's RAM.");
  char expected[96];
  Fmt(expected, sizeof expected, "%-16s %5d -> %5d\n", "Power0", changed, power);
  EXPECT_NE(std::string(LastComparison()).find(expected), std::string::npos) << LastComparison();
  EXPECT_EQ(Value(pPara0, PARA0_SLIDEPOWERCH0), changed);
  EXPECT_EQ(std::memcmp(&before, &pset, sizeof pset), 0);
  // The sensor still holds its own value.
  ASSERT_EQ(CompareWithSensor(RAM), 1);
  EXPECT_NE(std::string(LastComparison()).find(expected), std::string::npos);
}

// A compare that got no usable set names why, from the reply's own code: a reply
// too short for the set says so instead of repeating the line's last text.
TEST_F(OperatorTest, CompareThatFailsNamesTheReplysFault) {
  StartTcp();
  const struct {
    const char *fault;
    const char *text;
  } cases[] = {
      {"zero-length-param 1 2",
       "Compare with sensor failed - ATTENTION! RECEIVED DATA FRAME IS TOO SHORT!"},
      {"error-1 1 2", "Compare with sensor failed - INVALIDE ORDER NUMBER!"},
      {"bad-payload-crc 1 2",
       "Compare with sensor failed - ATTENTION! RECEIVED DATA FRAME IS INCORRECT!"},
  };
  for (const auto &c : cases) {
    sim().command(std::string("fault ") + c.fault);
    const ParameterSet before = pset;
    EXPECT_EQ(CompareWithSensor(RAM), 0) << c.fault;
    EXPECT_EQ(Text(pPA, PANEL_STATUS), c.text) << c.fault;
    EXPECT_EQ(std::memcmp(&before, &pset, sizeof pset), 0) << c.fault;
  }
}

// ---- Serial ports present ------------------------------------------------------------

TEST_F(OperatorTest, PortNumbersNameTheDevicesPresent) {
  StartUnconnected();
  // The suite's map names every number; a device it does not name gets a free one
  // for the session, and the same one when asked again.
  SessionPortNames &ports = Window().link.ports;
  const std::string device = dir() + "/no-such-device-12";
  EXPECT_EQ(PortForDevice(device.c_str()), 12);
  EXPECT_EQ(PortForDevice("/dev/ttyUSB9"), 0);
  EXPECT_EQ(ports.Name("/dev/ttyUSB9"), 0);  // all 256 numbers are taken
  WriteComPortMap("");
  std::ofstream(File("comports.map")) << "COM3 = ttyUSB9\n";
  EXPECT_EQ(PortForDevice("/dev/ttyUSB9"), 3);
  const int session = ports.Name("/dev/ttyACM5");
  EXPECT_GT(session, 0);
  EXPECT_NE(session, 3);
  EXPECT_EQ(ports.Name("/dev/ttyACM5"), session);
  EXPECT_EQ(ports.PortFor("/dev/ttyACM5"), session);
  EXPECT_EQ(ports.DeviceGiven(session), "/dev/ttyACM5");
  // The window's numbers are its own: the platform and kld7q know none of them.
  EXPECT_EQ(PortForDevice("/dev/ttyACM5"), 0);
  ResetWindowState();
  EXPECT_EQ(ports.PortFor("/dev/ttyACM5"), 0) << "the reset forgets them";
  int count = 0;
  GetNumListItems(pConn, CONN_RINGSERIALPORTS, &count);
  EXPECT_GE(count, 1);  // the heading, then the ports of this machine
}

}  // namespace
