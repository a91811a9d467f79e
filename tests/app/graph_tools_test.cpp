// The roll graph as an instrument: pause and history while RUN goes on, the
// read-out cursor, replay of a recording, and reference curves.
#include <QAction>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "menubar.h"
#include "operator_tools.h"
#include "qt_testing.h"
#include "record_row.h"
#include "recording.h"
#include "replay.h"
#include "temp_dir.h"

namespace {

// Measurement frames as the sensor sent them, taken off the line beside the tool.
std::vector<std::vector<unsigned>> g_frames;
// Keeps a frame just when the exchange succeeded, the request's second byte is 8 and the reply is
// long enough. The tests compare screen, history and recording with g_frames one to one, so an
// exchange let in or dropped wrongly here shifts every later index.
void CollectFrames(const LinkSession &, void *, const ExchangeTrace *t) {
  if (t->result != 1 || t->request[1] != 8) return;
  if (t->replyLength < static_cast<int>(LINK_HEADER_SIZE) + LIVE_RECORD_BYTES) return;
  const unsigned char *p = t->reply + LINK_HEADER_SIZE;
  std::vector<unsigned> words;
  // Words arrive low byte first: bytes 0x34, 0x12 give 0x1234, that is 4660. Words 0 to 8 are the
  // measured values and word 10 is the trigger state.
  for (int i = 0; i < 11; ++i) words.push_back(p[2 * i] | (p[2 * i + 1] << 8));
  g_frames.push_back(words);
}

// Samples carry running numbers from first to end - 1, so end is the number the next sample will
// get. With first 0 and 300 kept samples, end is 300 and the newest sample is 299.
struct History {
  long kept = 0;
  long long first = 0, end = 0;
  size_t bytes = 0;
};
// A test takes end from here before it starts a run; frame f of that run is then sample end + f.
History RollHistory() {
  History h;
  Testing_GetStripChartHistory(pPA, PANEL_GRAPHRAW, &h.kept, &h.first, &h.end, &h.bytes);
  return h;
}

// The struct is zeroed first, so shown and marker read 0 unless the call sets them.
Testing_GraphReadout Readout(int graph) {
  Testing_GraphReadout r{};
  Testing_GetGraphReadout(pPA, graph, &r);
  return r;
}

// A recording's text: the header, then one row per frame (words from the frame's
// number), `seconds` apart.
std::string RecordingText(int rows, double spacing) {
  std::string text = kRecordingHeader;
  char row[160];
  for (int r = 0; r < rows; ++r) {
    unsigned short words[9];
    // Each value follows from its row and word, so a test can work it out without parsing the
    // file: row 299, word 3 gives (2093 + 300) % 1024 = 345. The modulo keeps values within 0 to
    // 1023.
    for (int w = 0; w < 9; ++w) words[w] = static_cast<unsigned short>((r * 7 + w * 100) % 1024);
    FormatRecordRow(row, sizeof row, "2026-05-01T12:00:00.000+02:00", r * spacing, words,
                    static_cast<unsigned short>(r % 4), static_cast<unsigned short>(r % 3));
    text += row;
  }
  return text;
}

class GraphToolsTest : public AppTest {
 protected:
  // The recording and the graph are put back while the panels and the test's folder still exist,
  // so AppTest::TearDown comes last. The observer and g_frames are global and would otherwise
  // carry over into the next test.
  void TearDown() override {
    SetExchangeObserver(nullptr);
    EndRecording();
    ClearReferenceCurves();
    GraphView(pPA, PANEL_GRAPHRAW, VAL_GRAPH_RESUME);
    g_frames.clear();
    AppTest::TearDown();
  }
  std::string File(const char *name) const { return dir() + "/" + name; }
  void Write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

// ---- Pause and history -------------------------------------------------------------

// Paused, the graph stands still while the bars, the recording and the history go
// on with every frame; resumed, it is live again.
TEST_F(GraphToolsTest, PauseDuringRunKeepsBarsRecordingAndHistoryGoing) {
  StartPty();
  SetExchangeObserver(CollectFrames);
  const std::string path = File("paused.csv");
  ASSERT_EQ(BeginRecording(path.c_str()), 1);
  ASSERT_NE(FindMenuItem("Pause graph"), nullptr);
  // The run has not started, so this is the number its first frame will get in the history.
  const long long before = RollHistory().end;
  size_t pausedAt = 0;
  double viewFrom = 0, viewTo = 0;
  // The steps are queued before RUN because that command returns after the run has stopped; events
  // go on being handled inside it. The locals captured by reference are therefore still alive when
  // the steps run.
  WhenTrue([] { return g_frames.size() >= 150; },
           [&] {
             FindMenuItem("Pause graph")->trigger();
             pausedAt = g_frames.size();
             Testing_GetGraphView(pPA, PANEL_GRAPHRAW, &viewFrom, &viewTo);
             WhenTrue([&] { return g_frames.size() >= pausedAt + 30; },
                      [] { RunMenuCommand(MENU_STOP); });
           });
  RunMenuCommand(MENU_RUN);
  ASSERT_GE(g_frames.size(), pausedAt + 30);
  EXPECT_EQ(GraphPaused(pPA, PANEL_GRAPHRAW), 1);
  // The menu text follows the pause from the event loop, so the test gives it up to two seconds.
  // The result of the wait is not used; the next line does the checking.
  PumpUntil([] { return FindMenuItem("Resume graph") != nullptr; }, 2.0);
  EXPECT_NE(FindMenuItem("Resume graph"), nullptr) << "the item says what it will do";

  // Bars and lamps show the last frame; every frame is recorded and kept.
  const std::vector<unsigned> &last = g_frames.back();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(raws.measValue[i], last[i]);
  EXPECT_EQ(Value(pPA, PANEL_TRIGGERSTATE), static_cast<int>(last[10]));
  EXPECT_EQ(RecordingRows(), static_cast<long>(g_frames.size()));
  EndRecording();
  // One line more than there are frames, for the header.
  EXPECT_EQ(ReadLines(path).size(), 1 + g_frames.size());
  const History h = RollHistory();
  // Frames that came in during the pause count too: the history grows by one sample per frame
  // whether the screen moves or not.
  EXPECT_EQ(h.end - before, static_cast<long long>(g_frames.size()));
  double from = 0, to = 0;
  Testing_GetGraphView(pPA, PANEL_GRAPHRAW, &from, &to);
  EXPECT_EQ(from, viewFrom) << "the paused screen does not move";
  EXPECT_EQ(to, viewTo);
  // The right edge is the last frame seen at the pause: with before 0 and pausedAt 150 it is
  // sample 149.
  EXPECT_EQ(to, static_cast<double>(before + static_cast<long long>(pausedAt) - 1))
      << "it paused on the newest sample";

  // Each kept sample is its frame's words 0 to 5.
  for (size_t f = 0; f < g_frames.size(); ++f) {
    // Traces count from 1 and words from 0, hence t - 1 below. ASSERT ends the test at the first
    // mismatch instead of reporting one for every later sample.
    for (int t = 1; t <= 6; ++t) {
      double v = -1;
      ASSERT_EQ(Testing_GetStripChartHistorySample(
                    pPA, PANEL_GRAPHRAW, before + static_cast<long long>(f), t, &v, nullptr),
                0);
      ASSERT_EQ(v, g_frames[f][t - 1]) << "frame " << f << " trace " << t;
    }
  }

  // Zoom and scroll move the paused screen within the history; resume returns to live.
  RunMenuCommand(MENU_ZOOM_OUT);
  Testing_GetGraphView(pPA, PANEL_GRAPHRAW, &from, &to);
  EXPECT_GT(to - from, viewTo - viewFrom);
  // The run is over, so h still describes the history, and zooming out must stop at its oldest
  // kept sample.
  EXPECT_GE(from, static_cast<double>(h.first));
  RunMenuCommand(MENU_SCROLL_FORWARD);
  Testing_GetGraphView(pPA, PANEL_GRAPHRAW, &from, &to);
  EXPECT_LE(to, static_cast<double>(h.end - 1)) << "never past the newest sample";
  RunMenuCommand(MENU_BACK_TO_LIVE);
  EXPECT_EQ(GraphPaused(pPA, PANEL_GRAPHRAW), 0);
  PumpUntil([] { return FindMenuItem("Pause graph") != nullptr; }, 2.0);
  EXPECT_NE(FindMenuItem("Pause graph"), nullptr);
}

// ---- Read-out ----------------------------------------------------------------------

// The cursor reads the recorded frame at its sample; the marker gives differences.
TEST_F(GraphToolsTest, ReadOutShowsTheFrameAtTheCursorAndTheDifferenceToTheMarker) {
  StartTcp();
  SetExchangeObserver(CollectFrames);
  const long long before = RollHistory().end;
  // Queued first, since RUN does not return until something stops it. The 150 frames leave the
  // cursor room to move.
  WhenTrue([] { return g_frames.size() >= 150; }, [] { RunMenuCommand(MENU_STOP); });
  RunMenuCommand(MENU_RUN);
  RunMenuCommand(MENU_PAUSE_GRAPH);
  RunMenuCommand(MENU_CURSOR);
  Testing_GraphReadout a = Readout(PANEL_GRAPHRAW);
  ASSERT_EQ(a.shown, 1);
  ASSERT_EQ(a.count, 6);
  // Turns the running sample number into an index into g_frames; the two checks below guard the
  // array access.
  long long frame = a.sample - before;
  ASSERT_GE(frame, 0);
  ASSERT_LT(frame, static_cast<long long>(g_frames.size()));
  for (int t = 0; t < 6; ++t) EXPECT_EQ(a.values[t], g_frames[frame][t]) << "trace " << t + 1;
  EXPECT_GE(a.seconds, 0.0);

  // The marker is set where the cursor stands, and the cursor then moves on alone. Five steps
  // right must give a difference of exactly five samples, so frame - 5 below is the marker's
  // frame.
  RunMenuCommand(MENU_MARKER);
  for (int i = 0; i < 5; ++i) RunMenuCommand(MENU_CURSOR_RIGHT);
  Testing_GraphReadout b = Readout(PANEL_GRAPHRAW);
  ASSERT_EQ(b.marker, 1);
  EXPECT_EQ(b.deltaSamples, 5);
  EXPECT_GE(b.deltaSeconds, 0.0);
  frame = b.sample - before;
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(b.values[t], g_frames[frame][t]);
    // Both words become double before the subtraction. As unsigned numbers, 3 - 5 would wrap to a
    // huge positive value instead of -2.
    EXPECT_EQ(b.deltaValues[t], double(g_frames[frame][t]) - double(g_frames[frame - 5][t]));
  }
  char text[512] = "";
  GetGraphReadoutText(pPA, PANEL_GRAPHRAW, text, sizeof text);
  // rfind with position 0 can match at the very start alone, so this tests for a prefix.
  EXPECT_EQ(std::string(text).rfind("t ", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("\n\u0394t "), std::string::npos) << text;
  // A hidden channel's traces are left out of the text.
  SetCtrlVal(pPA, PANEL_RBTCH1, 0);
  // The test calls the callback itself after setting the value, as a click on the control would.
  Fire(CC_RBTch1, pPA, PANEL_RBTCH1, EVENT_VAL_CHANGED);
  GetGraphReadoutText(pPA, PANEL_GRAPHRAW, text, sizeof text);
  // Trace 3 belongs to channel 1 and must be gone, while trace 5 belongs to a channel still shown.
  EXPECT_EQ(std::string(text).find("  3: "), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("  5: "), std::string::npos) << text;
}

TEST_F(GraphToolsTest, ReadOutOnTheCurvesNamesThePointAndEachCurvesValue) {
  StartTcp();
  // With channel 0 alone switched on, the read-out has exactly two values, its two raw curves.
  SetCtrlVal(pPA, PANEL_RBTCH0, 1);
  SetCtrlVal(pPA, PANEL_RBTCH1, 0);
  SetCtrlVal(pPA, PANEL_RBTCH2, 0);
  RunMenuCommand(MENU_DATA);
  RunMenuCommand(MENU_CURSOR);
  const long long placed = Readout(PANEL_GRAPHDATARAW).sample;
  RunMenuCommand(MENU_CURSOR_RIGHT);
  const Testing_GraphReadout r = Readout(PANEL_GRAPHDATARAW);
  ASSERT_EQ(r.shown, 1);
  ASSERT_EQ(r.count, 2);
  const int point = static_cast<int>(r.sample);
  EXPECT_EQ(point, placed + 1) << "one point to the right";
  // data0 holds three blocks of CURVE_POINTS words: the normalised curve, then raw curve 1 and raw
  // curve 2. This graph shows the raw ones, so the first block is skipped.
  EXPECT_EQ(r.values[0], data0[CURVE_POINTS + point]);
  EXPECT_EQ(r.values[1], data0[2 * CURVE_POINTS + point]);
  char text[256] = "";
  GetGraphReadoutText(pPA, PANEL_GRAPHDATARAW, text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("point " + std::to_string(point), 0), 0u) << text;
}

// ---- Replay ------------------------------------------------------------------------

// A recording plays into the bars and the roll graph, row by row, and its file
// stays as it was.
TEST_F(GraphToolsTest, ReplayShowsEveryRowOnTheBarsAndInTheHistory) {
  StartUnconnected();
  const std::string path = File("replay.csv");
  const std::string text = RecordingText(300, 0.001);
  Write(path, text);
  // Taken before the replay, so that a rewrite with the same bytes would also show.
  const auto stamp = std::filesystem::last_write_time(path);
  // The call returns when the replay is over: 1 when it played to the end, 0 when it was stopped
  // or could not start.
  ASSERT_EQ(PushREPLAY(path.c_str()), 1) << Text(pPA, PANEL_STATUS);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Replay ended replay.csv - 300 frames shown");
  EXPECT_EQ(ReplayFrames(), 300);
  EXPECT_EQ(stop_flag, 1);
  for (int c : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND})
    EXPECT_EQ(Attribute(pPA, c, ATTR_DIMMED), 0);
  // The last row on the bars and lamps (row 299: words (2093 + 100 w) % 1024, input 3).
  for (int w = 0; w < 9; ++w) EXPECT_EQ(raws.measValue[w], (299 * 7 + w * 100) % 1024);
  EXPECT_EQ(Value(pPA, PANEL_MEASVAL0), (299 * 7) % 1024);
  // Row 299 has input 299 % 4 = 3, which is bits 0 and 1, so both lamps are lit.
  EXPECT_EQ(Value(pPA, PANEL_IN0), 1);
  EXPECT_EQ(Value(pPA, PANEL_IN1), 1);
  EXPECT_EQ(Value(pPA, PANEL_TRIGGERSTATE), 299 % 3);
  // Every row is in the history with its own time.
  const History h = RollHistory();
  ASSERT_EQ(h.kept, 300);
  for (int r = 0; r < 300; ++r) {
    double v = -1, seconds = -1;
    // Trace 4 is word 3 of the row, which adds the 300 in the expected value below.
    ASSERT_EQ(Testing_GetStripChartHistorySample(pPA, PANEL_GRAPHRAW, h.first + r, 4, &v, &seconds),
              0);
    EXPECT_EQ(v, (r * 7 + 300) % 1024);
    EXPECT_NEAR(seconds, r * 0.001, 1e-9);
  }
  EXPECT_EQ(ReadBytes(path), text);
  EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
}

// A row that is no row stops the replay there, naming the file and the line; so
// does a last line without its line break (a file still being written or cut off).
TEST_F(GraphToolsTest, ReplayStopsAtAMalformedOrCutOffLineNamingIt) {
  StartUnconnected();
  const std::string good = RecordingText(10, 0.001);
  const struct {
    const char *name;
    std::string text;
    long shown;
    const char *status;
  } cases[] = {
      {"bad.csv", good + "2026-05-01T12:00:00.000+02:00,0.011,1,2,3,x,5,6,7,8,9,0,0\n" + good, 10,
       "Replay stopped - bad.csv line 12: measValue3 is not a number from 0 to 65535"},
      {"short.csv", good + "2026-05-01T12:00:00.000+02:00,0.011,1,2\n", 10,
       "Replay stopped - short.csv line 12: 13 fields expected"},
      {"big.csv", good + "t,0.011,1,2,3,4,5,6,7,8,70000,0,0\n", 10,
       "Replay stopped - big.csv line 12: measValue8 is not a number from 0 to 65535"},
      {"cut.csv", good + "2026-05-01T12:00:00.000+02:00,0.011,1,2,3,4,5", 10,
       "Replay stopped - cut.csv line 12 is cut off (no line break)"},
      {"long.csv", good + std::string(5000, '7') + "\n", 10,
       "Replay stopped - long.csv line 12: line too long"},
      {"header.csv", "time,seconds\n" + good.substr(good.find('\n') + 1), 0,
       "Replay not started - header.csv line 1 is no recording's header"},
      {"empty.csv", "", 0, "Replay not started - empty.csv line 1 is no recording's header"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.name);
    Write(path, c.text);
    EXPECT_EQ(PushREPLAY(path.c_str()), 0);
    EXPECT_EQ(Text(pPA, PANEL_STATUS), c.status);
    EXPECT_EQ(ReplayFrames(), c.shown);
    EXPECT_EQ(ReplayActive(), 0);
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(Attribute(pPA, PANEL_BTNRUN, ATTR_DIMMED), 0);
    // Cases that fail at the header show no row, so there is nothing of theirs on the bars to
    // compare. For the others the last row is row 9, whose word 0 is 63.
    if (c.shown > 0) {
      EXPECT_EQ(raws.measValue[0], (9 * 7) % 1024) << "the last good row shows";
    }
    EXPECT_EQ(ReadBytes(path), c.text);
  }
  const std::string missing = File("missing.csv");
  EXPECT_EQ(PushREPLAY(missing.c_str()), 0);
  EXPECT_EQ(Text(pPA, PANEL_STATUS),
            "Replay not started - cannot read missing.csv: No such file or directory");
}

// STOP ends a replay at once; pause holds it; the speed and skips act while it plays.
TEST_F(GraphToolsTest, ReplayPausesSkipsAndEndsOnStop) {
  StartUnconnected();
  const std::string path = File("long.csv");
  Write(path, RecordingText(600, 0.1));  // a minute at 1x
  double pausedAt = -1;
  long framesWhenPaused = -1;
  // The steps are nested timers queued before PushREPLAY, which blocks until the replay ends. Each
  // starts its delay after the one before it has run, so their order is fixed.
  Later(0.15, [&] {
    RunMenuCommand(MENU_REPLAY_PAUSE);
    Later(0.3, [&] {
      // Read 0.3 s after the pause command, as the base for the skip that follows.
      pausedAt = ReplayPosition();
      framesWhenPaused = ReplayFrames();
      RunMenuCommand(MENU_REPLAY_FORWARD);  // 10 s on, shown even while paused
      Later(0.2, [&] {
        // The small margin allows for rounding in the sum of two floating-point times.
        EXPECT_GE(ReplayPosition(), pausedAt + 10.0 - 1e-9);
        EXPECT_EQ(ReplayFrames(), framesWhenPaused + 1) << "one row shown where it skipped to";
        // The same command that paused the replay lets it go on.
        RunMenuCommand(MENU_REPLAY_PAUSE);
        RunMenuCommand(MENU_REPLAY_FASTER);
        EXPECT_STREQ(ReplaySpeedText(), "2x");
        RunMenuCommand(MENU_STOP);
      });
    });
  });
  EXPECT_EQ(PushREPLAY(path.c_str()), 0);
  EXPECT_EQ(Text(pPA, PANEL_STATUS).rfind("Replay stopped long.csv - ", 0), 0u)
      << Text(pPA, PANEL_STATUS);
  EXPECT_LT(ReplayFrames(), 600);
  // pausedAt starts at -1, so this also proves that the queued steps ran.
  EXPECT_GE(pausedAt, 0.0);
}

// ---- Reference curves ----------------------------------------------------------------

TEST_F(GraphToolsTest, ReferenceCurvesAreHeldExportedAndCleared) {
  StartTcp();
  SetCtrlVal(pPA, PANEL_RBTCH0, 1);
  SetCtrlVal(pPA, PANEL_RBTCH1, 0);
  SetCtrlVal(pPA, PANEL_RBTCH2, 1);
  EXPECT_EQ(HoldReferenceCurves(), 0) << "nothing fetched yet";
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "No trigger curves to hold - fetch them with DATA first");
  RunMenuCommand(MENU_DATA);
  // A copy is needed because the second DATA fetches into data0 again, while the reference must
  // keep the first values.
  unsigned short held0[CURVE_WORDS];
  std::copy_n(data0, CURVE_WORDS, held0);
  RunMenuCommand(MENU_HOLD_REFERENCE);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Trigger curves held as reference");
  // Channels 0 and 2 are on, each with two raw curves and one normalised curve: four plots here
  // and two on the other graph.
  EXPECT_EQ(Testing_GetReferencePlotCount(pPA, PANEL_GRAPHDATARAW), 4);
  EXPECT_EQ(Testing_GetReferencePlotCount(pPA, PANEL_GRAPHDATANORM), 2);

  // The next DATA draws its curves over the reference, which stays as held.
  RunMenuCommand(MENU_DATA);
  // Reference plots are counted apart from the live ones, so the count stays 4 and does not become
  // 8.
  EXPECT_EQ(Testing_GetPlotCount(pPA, PANEL_GRAPHDATARAW), 4);
  EXPECT_EQ(Testing_GetReferencePlotCount(pPA, PANEL_GRAPHDATARAW), 4);
  double y[CURVE_POINTS];
  int color = 0;
  ASSERT_EQ(Testing_GetReferencePlot(pPA, PANEL_GRAPHDATARAW, 0, y, CURVE_POINTS, &color),
            CURVE_POINTS);
  EXPECT_EQ(color, 0x008000);
  for (int i = 0; i < CURVE_POINTS; ++i) EXPECT_EQ(y[i], held0[CURVE_POINTS + i]);

  const std::string csv = File("curves.csv");
  ASSERT_EQ(ExportTriggerCurves(csv.c_str()), 1);
  std::vector<std::string> lines = ReadLines(csv);
  // The file has a header and the points of all three channels, although channel 1 is switched off
  // on the panel.
  ASSERT_EQ(lines.size(), 1u + 3 * CURVE_POINTS);
  EXPECT_EQ(lines[0],
            "channel,point,x,normCurve,rawCurve1,rawCurve2,refNormCurve,refRawCurve1,refRawCurve2");
  const std::string row0 =
      "0,5,10," + std::to_string(data0[5]) + "," + std::to_string(data0[CURVE_POINTS + 5]) + "," +
      std::to_string(data0[2 * CURVE_POINTS + 5]) + "," + std::to_string(held0[5]) + "," +
      std::to_string(held0[CURVE_POINTS + 5]) + "," + std::to_string(held0[2 * CURVE_POINTS + 5]);
  // Index 0 is the header and channel 0 comes first, so its point 5 is at 1 + 5.
  EXPECT_EQ(lines[1 + 5], row0);

  RunMenuCommand(MENU_CLEAR_REFERENCE);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Reference curves cleared");
  EXPECT_EQ(Testing_GetReferencePlotCount(pPA, PANEL_GRAPHDATARAW), 0);
  EXPECT_EQ(Testing_GetReferencePlotCount(pPA, PANEL_GRAPHDATANORM), 0);
  // Without a reference the three ref columns disappear from header and rows alike, leaving six
  // fields. The export replaces the earlier file of the same name.
  ASSERT_EQ(ExportTriggerCurves(csv.c_str()), 1);
  EXPECT_EQ(ReadLines(csv)[0], "channel,point,x,normCurve,rawCurve1,rawCurve2");
  EXPECT_EQ(Split(ReadLines(csv)[1]).size(), 6u);
}

// ---- Menus -----------------------------------------------------------------------------

// Every new item is in the menus under its text and its keys are in the Help list.
TEST_F(GraphToolsTest, NewItemsHaveTheirShortcutsInTheHelpList) {
  StartUnconnected();
  const struct {
    const char *item;
    const char *keys;
  } items[] = {
      {"Replay recording\u2026", "Ctrl+Shift+O"},
      {"Pause graph", "Ctrl+P"},
      {"Zoom in", "Ctrl++"},
      {"Zoom out", "Ctrl+-"},
      {"Scroll back", "Ctrl+Left"},
      {"Scroll forward", "Ctrl+Right"},
      {"Back to live", "Ctrl+End"},
      {"Read-out cursor", "Ctrl+M"},
      {"Cursor left", "Alt+Left"},
      {"Cursor right", "Alt+Right"},
      {"Difference marker", "Ctrl+Shift+M"},
      {"Hold curves as reference", "Ctrl+H"},
      {"Clear reference curves", "Ctrl+Shift+H"},
      {"Pause replay", "F9"},
      {"Replay faster", "Ctrl+Shift+Up"},
      {"Replay slower", "Ctrl+Shift+Down"},
      {"Replay as fast as possible", "Ctrl+Shift+F"},
      {"Skip forward 10 s", "Ctrl+Shift+Right"},
      {"Skip back 10 s", "Ctrl+Shift+Left"},
      {"Close replay", "Ctrl+W"},
  };
  const std::string help = ShortcutsText();
  for (const auto &i : items) {
    // Some texts hold an ellipsis outside ASCII, so they are converted from UTF-8 explicitly
    // before the exact comparison.
    QAction *a = FindMenuItem(QString::fromUtf8(i.item));
    ASSERT_NE(a, nullptr) << i.item;
    // toString() gives Qt's portable key names by default, so the result does not depend on the
    // language of the desktop.
    EXPECT_EQ(a->shortcut().toString().toStdString(), i.keys) << i.item;
    EXPECT_NE(help.find(i.keys), std::string::npos) << i.keys;
  }
}

}  // namespace
