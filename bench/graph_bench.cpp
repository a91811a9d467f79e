// The roll graph's history, looking back and replay: what keeping the history costs
// RUN per frame (the window with and without it, rounds taking turns on one line),
// the history's memory, a zoom or scroll's repaint over ten minutes of it, a
// ten-minute recording replayed as fast as possible, and a large recording
// replayed with its memory watched.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "driven_tool.h"
#include "figures.h"
#include "gui.h"
#include "panel_ids.h"
#include "qt_testing.h"
#include "record_row.h"
#include "replay.h"
#include "testing.h"
#include "ui_display.h"
#include "userint.h"
#include "utility.h"

namespace {

constexpr int kPairedRounds = 3;          // each: with history, then without
constexpr double kFramesPerSecond = 400;  // about the most a 115200-baud line carries
constexpr double kTenMinutes = 600;
constexpr int kRepaints = 60;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Gives -1 when the query fails. A failed second reading thus falls below the first, and RunRound
// rejects it with the same test that catches a stalled stream.
long FramesAnswered(SimProcess &sim) {
  std::string value;
  return sim.query("count 8", value) ? std::atol(value.c_str()) : -1;
}

// One round of RUN in the shown window; adds its frames and CPU seconds.
bool RunRound(SimProcess &sim, const std::string &folder, bool history, double seconds,
              long *frames, double *cpu) {
  // A new tool process for each round, so neither mode inherits CPU time or state in memory from
  // the round before.
  DrivenTool tool;
  if (!tool.Start(folder)) return false;
  Sleep(0.5);
  for (const char *channel : {"CH0", "CH1", "CH2"}) {
    std::string value;
    if (!tool.Ask(std::string("value ") + channel, value)) return false;
    // Clicked only when the channel does not read 1 yet, so the rounds with and without history
    // stream the same three channels whatever the tool started with.
    if (value != "1" && (!tool.Click(channel) || !tool.WaitDone(channel, 5000))) return false;
  }
  // Set before RUN, so the whole measured window runs in one mode.
  if (!tool.Ask(history ? "history 1" : "history 0")) return false;
  if (!tool.Click("RUN")) return false;
  // Keeps RUN's start-up out of both readings.
  Sleep(0.5);
  // Frames first, then CPU, and in the same order at the end: the small gap between the two
  // readings is then much the same on both sides and largely cancels in the differences.
  const long f0 = FramesAnswered(sim);
  const double c0 = ProcessCpuSeconds(tool.pid());
  Sleep(seconds);
  const long f1 = FramesAnswered(sim);
  const double c1 = ProcessCpuSeconds(tool.pid());
  // RUN's click was not waited for, since RUN goes on until STOP; its end is awaited here, before
  // the window is closed.
  if (!tool.Click("STOP") || !tool.WaitDone("RUN", 10000) || !tool.Close()) return false;
  // Checked before anything is added, so a failed round leaves the totals untouched. A round that
  // counts adds at least one frame, which keeps the divisors in PairedStreamCost above zero.
  if (f0 < 0 || f1 <= f0 || c0 < 0 || c1 < c0) return false;
  *frames += f1 - f0;
  *cpu += c1 - c0;
  return true;
}

void PairedStreamCost(bool tcp, double seconds) {
  std::vector<std::string> options = {"--baud-index", "4"};
  if (!tcp) options.push_back("--pace");
  SimProcess sim(options);
  char pattern[] = "/tmp/kld7q-graph-bench-XXXXXX";
  // mkdtemp writes the final name into pattern, hence the writable array, copied to folder only
  // afterwards. The simulator is tested first, so no folder is made when it did not start.
  if (!sim.ok() || mkdtemp(pattern) == nullptr) {
    std::printf("  %s: cannot start\n", tcp ? "TCP" : "pty");
    return;
  }
  const std::string folder = pattern;
  ToolSetup setup;
  setup.tcp = tcp;
  setup.tcpPort = sim.tcpPort();
  setup.ptyPath = sim.ptyPath();
  setup.baudIndex = 4;
  long frames[2] = {0, 0};
  double cpu[2] = {0, 0};
  bool ok = PrepareToolFolder(folder, setup);
  // Each pair in the other order, so that neither always goes first.
  for (int round = 0; ok && round < 2 * kPairedRounds; ++round)
    for (int i = 0; ok && i < 2; ++i) {
      // Index 1 is with history, 0 without. Round 0 runs 0 then 1, round 1 runs 1 then 0; the six
      // rounds give six windows to either mode.
      const int kept = (round + i) % 2;
      ok = RunRound(sim, folder, kept == 1, seconds, &frames[kept], &cpu[kept]);
    }
  // Removed before ok is looked at, so a failed run leaves no folder behind either.
  std::filesystem::remove_all(folder);
  const char *link = tcp ? "TCP loopback" : "pseudo-terminal paced at 115200";
  if (!ok) {
    std::printf("  %-34s failed\n", link);
    return;
  }
  // CPU seconds per frame, in microseconds: 2 s over 8000 frames is 250 us. Against 245 us without
  // history that is x 1.020, inside the limit of 252.35 us.
  const double with = cpu[1] / frames[1] * 1e6, without = cpu[0] / frames[0] * 1e6;
  std::printf("  %-34s with %7.1f us  without %7.1f us  (x %.3f; %ld / %ld frames)   %s\n", link,
              with, without, with / without, frames[1], frames[0],
              with <= without * 1.03 ? "ok (within 3 %)" : "MISSED");
}

long OwnRssKb() { return ResidentMemoryKb(getpid()); }

void FillHistory(long samples) {
  NewStripChartHistoryRun(pPA, PANEL_GRAPHRAW);
  double sample[HISTORY_TRACES];
  for (long k = 0; k < samples; ++k) {
    // Trace t swings t + 1 times as fast as the first would at factor one, with a small ripple of
    // 0 to 36 on top, so values stay between 112 and 948 and neighbouring samples differ.
    for (int t = 0; t < HISTORY_TRACES; ++t)
      sample[t] = 512 + 400 * std::sin(0.001 * k * (t + 1)) + (k * 7919 % 37);
    AddStripChartHistory(pPA, PANEL_GRAPHRAW, sample, k / kFramesPerSecond);
  }
}

void HistoryMemoryAndRepaints() {
  const long tenMinutes = static_cast<long>(kFramesPerSecond * kTenMinutes);
  // Read before the history is set up, so that the growth includes whatever the set-up itself
  // takes.
  const long rss0 = OwnRssKb();
  SetStripChartHistory(pPA, PANEL_GRAPHRAW, ROLL_HISTORY_SAMPLES);
  FillHistory(ROLL_HISTORY_SAMPLES);
  const long rss1 = OwnRssKb();
  FillHistory(ROLL_HISTORY_SAMPLES);  // a second lap: nothing more is taken
  const long rss2 = OwnRssKb();
  long kept = 0;
  size_t bytes = 0;
  Testing_GetStripChartHistory(pPA, PANEL_GRAPHRAW, &kept, nullptr, nullptr, &bytes);
  std::printf(
      "history: %ld samples kept, %.2f MB held (%.2f MB resident growth, %+.2f MB "
      "on a second lap)   target <= 50 MB %s\n",
      kept, bytes / 1048576.0, (rss1 - rss0) / 1024.0, (rss2 - rss1) / 1024.0,
      bytes <= 50u * 1048576u ? "ok" : "MISSED");

  // Ten minutes in view, then zoomed and scrolled: each repaint timed.
  SetStripChartHistory(pPA, PANEL_GRAPHRAW, ROLL_HISTORY_SAMPLES);
  FillHistory(tenMinutes);
  QWidget *graph = Testing_ControlWidget(pPA, PANEL_GRAPHRAW);
  SetCtrlAttribute(pPA, PANEL_GRAPHRAW, ATTR_VISIBLE, 1);
  for (const double until = Timer() + 0.2; Timer() < until;) WaitForSystemEvents(until);
  if (!graph->isVisible()) std::printf("  (the roll graph is not shown)\n");
  GraphView(pPA, PANEL_GRAPHRAW, VAL_GRAPH_PAUSE);
  for (int i = 0; i < 20; ++i) GraphView(pPA, PANEL_GRAPHRAW, VAL_GRAPH_ZOOM_OUT);
  GraphView(pPA, PANEL_GRAPHRAW, VAL_GRAPH_CURSOR);
  std::vector<double> ms;
  int notPainted = 0;
  const int commands[] = {VAL_GRAPH_ZOOM_IN, VAL_GRAPH_SCROLL_BACK, VAL_GRAPH_ZOOM_OUT,
                          VAL_GRAPH_SCROLL_FORWARD};
  for (int i = 0; i < kRepaints; ++i) {
    GraphView(pPA, PANEL_GRAPHRAW, commands[i % 4]);
    // Falls on steps 0, 8, 16 and so on, which are zoom-ins, and answers them. Eight steps then
    // hold two zoom-ins and three zoom-outs, so the view does not drift narrower.
    if (i % 8 == 0) GraphView(pPA, PANEL_GRAPHRAW, VAL_GRAPH_ZOOM_OUT);  // mostly wide
    // A repaint that draws nothing would look fast; comparing the count before and after exposes
    // it.
    const int before = Testing_GetRedrawCount(pPA, PANEL_GRAPHRAW);
    const double t0 = WallSeconds();
    DisplayAllNow();  // the axes follow the new range, then the picture
    // Qt's repaint() paints before it returns, unlike update(), so the clock covers the drawing
    // itself.
    graph->repaint();
    ms.push_back((WallSeconds() - t0) * 1e3);
    if (Testing_GetRedrawCount(pPA, PANEL_GRAPHRAW) == before) ++notPainted;
  }
  // Sorted, the last entry is the worst and entry 30 of the 60 serves as the median.
  std::sort(ms.begin(), ms.end());
  if (notPainted > 0) std::printf("  (%d of %d repaints painted nothing)\n", notPainted, kRepaints);
  double from = 0, to = 0;
  Testing_GetGraphView(pPA, PANEL_GRAPHRAW, &from, &to);
  std::printf(
      "zoom/scroll repaint over 10 min of history (%ld samples, %dx%d px): median %.2f ms, "
      "worst %.2f ms   target <= 16 ms %s\n",
      tenMinutes, graph->width(), graph->height(), ms[ms.size() / 2], ms.back(),
      ms.back() <= 16.0 ? "ok" : "MISSED");
  GraphView(pPA, PANEL_GRAPHRAW, VAL_GRAPH_CURSOR);
  GraphView(pPA, PANEL_GRAPHRAW, VAL_GRAPH_RESUME);
}

// A recording of `rows` rows at kFramesPerSecond into path; false when it cannot.
bool WriteRecording(const std::string &path, long rows) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<char> buffer(1 << 20);
  // Must come before the first write. The buffer has to outlive the stream, which holds because
  // fclose runs before the vector is destroyed.
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  bool ok = std::fputs(kRecordingHeader, f) >= 0;
  RecordClock clock;
  char time[48], row[160];
  for (long r = 0; ok && r < rows; ++r) {
    unsigned short words[9];
    for (int w = 0; w < 9; ++w) words[w] = static_cast<unsigned short>((r * 13 + w * 97) % 1024);
    // Whole milliseconds, multiplied before dividing: row 1 lands on 2 ms, row 2 on 5 ms. The
    // elapsed time passed to FormatRecordRow keeps the fraction, 0.0025 s for row 1.
    clock.Format(1777636800000LL + r * 1000 / static_cast<long>(kFramesPerSecond), time,
                 sizeof time);
    const int n =
        FormatRecordRow(row, sizeof row, time, r / kFramesPerSecond, words,
                        static_cast<unsigned short>(r % 4), static_cast<unsigned short>(r % 3));
    ok = n > 0 && std::fwrite(row, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  }
  // fclose stands first so that the file is closed after a failed write too. It also flushes the
  // last buffered rows, so a full disk may show up only here.
  return std::fclose(f) == 0 && ok;
}

void ReplayFigures(long largeMb) {
  char pattern[] = "/tmp/kld7q-replay-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  const std::string folder = pattern;
  if (!ReplayActive()) ReplayFastest();  // as fast as possible from here on

  const std::string tenMinutes = folder + "/ten-minutes.csv";
  const long rows = static_cast<long>(kFramesPerSecond * kTenMinutes);
  if (WriteRecording(tenMinutes, rows)) {
    const double t0 = WallSeconds();
    const int played = PushREPLAY(tenMinutes.c_str());
    const double seconds = WallSeconds() - t0;
    // 600 s of recording must play within 6 s to reach x 100.
    std::printf(
        "replay of 10 minutes (%ld rows, %.1f MB) as fast as possible: %.2f s, "
        "x %.0f real time   target >= 100 %s%s\n",
        rows, std::filesystem::file_size(tenMinutes) / 1048576.0, seconds, kTenMinutes / seconds,
        kTenMinutes / seconds >= 100 ? "ok" : "MISSED", played ? "" : " (did not play to its end)");
  }
  std::filesystem::remove(tenMinutes);

  // A large one: resident memory sampled while it plays.
  const std::string large = folder + "/large.csv";
  // An estimate that turns megabytes into rows: 100 MB gives 1398101 rows. The size printed later
  // is read from the file itself.
  const long bytesPerRow = 75;
  const long largeRows = largeMb * 1048576 / bytesPerRow;
  std::fprintf(stderr, "kld7q-bench: writing a %ld MB recording ...\n", largeMb);
  if (WriteRecording(large, largeRows)) {
    std::atomic<bool> done{false};
    std::vector<long> rss;
    std::thread sampler([&] {
      while (!done) {
        rss.push_back(OwnRssKb());
        Sleep(0.25);
      }
    });
    const double t0 = WallSeconds();
    PushREPLAY(large.c_str());
    const double seconds = WallSeconds() - t0;
    // Set before join, or the sampler would never leave its loop. The time was taken already, so
    // its last sleep of up to 0.25 s is not counted. rss is read only after the join, when no
    // other thread can still append to it.
    done = true;
    sampler.join();
    // After the first tenth (history and buffers taken), memory should stay flat.
    const size_t skip = rss.size() / 10;
    // Of 200 readings the first 20 are skipped; with fewer than ten none are. Lowest and highest
    // may lie 4096 KB apart, and a fall counts like a rise.
    const long lo = *std::min_element(rss.begin() + skip, rss.end());
    const long hi = *std::max_element(rss.begin() + skip, rss.end());
    std::printf(
        "replay of %.0f MB (%ld frames shown) in %.1f s: resident %.1f to %.1f MB after "
        "its first tenth (%+.1f MB)   flat %s\n",
        std::filesystem::file_size(large) / 1048576.0, ReplayFrames(), seconds, lo / 1024.0,
        hi / 1024.0, (hi - lo) / 1024.0, hi - lo <= 4096 ? "ok" : "MISSED");
  } else {
    std::printf("replay of a large recording: cannot write %s\n", large.c_str());
  }
  std::filesystem::remove_all(folder);
  ReplayFastest();
}

}  // namespace

// The seconds apply to one measured window, and both links together take 24 of them. A missed
// target is only printed; the result is 1 when the panels cannot be loaded, otherwise 0.
int RunGraphBench(double seconds, long largeMb) {
  std::printf("machine load while measuring: %.2f (1-minute average)\n\n", LoadAverage());
  std::printf(
      "RUN's CPU per frame with the roll graph's history and without (rounds take turns):\n");
  PairedStreamCost(true, seconds);
  PairedStreamCost(false, seconds);
  std::printf("\n");

  const char *uir = "T-VEN-KLD-7Q-VurudA200.uir";
  pPA = LoadPanel(0, uir, PANEL);
  if (pPA <= 0) {
    std::fprintf(stderr, "kld7q-bench: cannot load the panels\n");
    return 1;
  }
  InitOpsVars();
  DisplayPanel(pPA);
  // Serves events for half a second so that the window can come up before anything is timed in it.
  for (const double until = Timer() + 0.5; Timer() < until;) WaitForSystemEvents(until);
  // Runs before the replays, whose memory use would otherwise blur the growth measured here.
  HistoryMemoryAndRepaints();
  ReplayFigures(largeMb);
  return 0;
}
