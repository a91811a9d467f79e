// The RUN loop of the real window (kld7q-drive: the tool's start-up, panels and
// callbacks) against a bare blocking loop on the same line, frames counted by the
// simulator; the tool's CPU per frame, a click's wait while streaming, DATA against
// the time its replies need on the line, and the CPU of the idle window.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "driven_tool.h"
#include "figures.h"

namespace {

constexpr int kToolRounds = 2;      // the bare loop runs before, between and after
constexpr int kLatencyClicks = 10;  // an even number leaves the check box as it was
constexpr int kCurveReplyBytes = 8 + 3 * 64 * 2 + 22;  // header, three curves, live record
constexpr int kChannels = 3;
constexpr double kSettleSeconds = 0.5;
constexpr double kIdleSeconds = 2;
const long kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

long Count(SimProcess &sim, int code) {
  std::string value;
  return sim.query("count " + std::to_string(code), value) ? std::atol(value.c_str()) : -1;
}

// The bare loop runs in a process of its own, as the tool does, so that both stand
// alike beside the busy core; `quiet`: the loop that waits as the tool does.
bool BareRound(const StreamCase &c, SimProcess &sim, double seconds, bool quiet, LoopRun &total) {
  const int port = sim.tcpPort();
  const std::string pty = sim.ptyPath();
  Child bare;
  const bool started = bare.StartFunction([&](int channel) {
    const int fd = c.tcp ? OpenBareTcp(port) : OpenBarePty(pty, c.baudIndex);
    LoopRun run;
    if (fd >= 0) run = BareLoop(fd, seconds, quiet ? kBaudRates[c.baudIndex] : 0);
    char result[128];
    const int n = std::snprintf(result, sizeof result, "%d %d %.9f %.9f\n",
                                fd >= 0 ? run.count : -1, run.failures, run.wall, run.cpu);
    if (write(channel, result, static_cast<size_t>(n)) != n) _exit(1);
  });
  std::string line;
  LoopRun run;
  if (!started || !bare.ReadLine(line, static_cast<int>(seconds * 1000) + 10000) ||
      std::sscanf(line.c_str(), "%d %d %lf %lf", &run.count, &run.failures, &run.wall, &run.cpu) !=
          4 ||
      run.count < 0)
    return false;
  bare.WaitExit(5000);
  total.count += run.count;
  total.wall += run.wall;
  total.cpu += run.cpu;
  return run.failures == 0;
}

// Ticks every channel, so that DATA fetches all three.
bool SelectAllChannels(DrivenTool &tool) {
  for (const char *channel : {"CH0", "CH1", "CH2"}) {
    std::string value;
    if (!tool.Ask(std::string("value ") + channel, value)) return false;
    if (value == "1") continue;
    if (!tool.Click(channel) || !tool.WaitDone(channel, 5000)) return false;
  }
  return true;
}

// What the tool's rounds of one case add up to.
struct ToolTotals {
  long frames = 0;
  double wall = 0;
  double cpu = 0;
};

// `kld7q stream` on the same line, measured while it runs as the window is.
bool CliRound(const StreamCase &c, SimProcess &sim, double seconds, ToolTotals &totals) {
  ChildOptions options;
  options.argv = {KLD7Q_CLI_PATH, "stream", "--seconds", std::to_string(seconds + 30)};
  if (c.tcp) {
    options.argv.insert(options.argv.end(),
                        {"--tcp", "127.0.0.1:" + std::to_string(sim.tcpPort())});
  } else {
    options.argv.insert(options.argv.end(), {"--serial", sim.ptyPath(), "--baud",
                                             std::to_string(kBaudRates[c.baudIndex])});
  }
  options.quiet = true;
  Child cli;
  if (!cli.Start(options)) return false;
  Sleep(kSettleSeconds);
  const long frames0 = Count(sim, 8);
  const double cpu0 = ProcessCpuSeconds(cli.pid()), wall0 = WallSeconds();
  Sleep(seconds);
  const long frames1 = Count(sim, 8);
  const double cpu1 = ProcessCpuSeconds(cli.pid()), wall1 = WallSeconds();
  const bool running = cli.Running();
  cli.Stop(3000);
  if (!running || frames0 < 0 || frames1 <= frames0 || cpu0 < 0 || cpu1 < 0) return false;
  totals.frames += frames1 - frames0;
  totals.wall += wall1 - wall0;
  totals.cpu += cpu1 - cpu0;
  return true;
}

// Runs one round of the tool's part of a case (the first also measures the idle
// window and DATA); false with figures.error set when it failed.
bool DriveTool(const StreamCase &c, SimProcess &sim, const std::string &folder, double seconds,
               bool first, bool measureIdle, ToolTotals &totals, StreamFigures &figures) {
  DrivenTool tool;
  if (!tool.Start(folder)) return (figures.error = "the tool did not start"), false;
  Sleep(kSettleSeconds);
  if (first && measureIdle) {
    const double cpu0 = ProcessCpuSeconds(tool.pid()), wall0 = WallSeconds();
    Sleep(kIdleSeconds);
    figures.idleCpuShare = (ProcessCpuSeconds(tool.pid()) - cpu0) / (WallSeconds() - wall0);
  }
  if (!SelectAllChannels(tool)) return (figures.error = "cannot tick the channels"), false;

  if (!tool.Click("RUN")) return (figures.error = "RUN was not clicked"), false;
  Sleep(kSettleSeconds);
  const long frames0 = Count(sim, 8);
  const double cpu0 = ProcessCpuSeconds(tool.pid()), wall0 = WallSeconds();
  Sleep(seconds);
  const long frames1 = Count(sim, 8);
  const double cpu1 = ProcessCpuSeconds(tool.pid()), wall1 = WallSeconds();
  const long frames = frames1 - frames0;
  if (frames0 < 0 || frames <= 0) return (figures.error = "no frames while RUN"), false;
  totals.frames += frames;
  totals.wall += wall1 - wall0;
  totals.cpu += cpu1 - cpu0;

  for (int i = 0; i < kLatencyClicks; ++i) {
    // Measured from here, so the wait for the tool to read the command counts too.
    const double clicked = WallSeconds();
    double callbackMs = 0;
    if (!tool.Click("CH1") || !tool.WaitDone("CH1", 5000, nullptr, &callbackMs))
      return (figures.error = "a click while streaming was not handled"), false;
    figures.clickMs.push_back((WallSeconds() - clicked) * 1e3 - callbackMs);
    Sleep(0.05);
  }
  if (!tool.Click("STOP") || !tool.WaitDone("RUN", 10000))
    return (figures.error = "RUN did not end on STOP"), false;

  if (!first) return tool.Close() || (figures.error = "the window did not close", false);
  const long curves0 = Count(sim, 9);
  double dataMs = 0;
  if (!tool.Click("DATA") || !tool.WaitDone("DATA", 30000, nullptr, &dataMs))
    return (figures.error = "DATA did not end"), false;
  if (Count(sim, 9) - curves0 == kChannels) {
    figures.dataMs = dataMs;
    if (!c.tcp)
      figures.dataLineMs = 1e3 * kChannels * kCurveReplyBytes * 10.0 / kBaudRates[c.baudIndex];
  }
  if (!tool.Close()) return (figures.error = "the window did not close"), false;
  return true;
}

}  // namespace

const StreamCase kStreamCases[kStreamCaseCount] = {
    {"TCP loopback", true, 4, false},
    {"TCP loopback, one core busy", true, 4, true},
    {"pseudo-terminal paced at 115200", false, 4, false},
    {"pseudo-terminal paced at 115200, one core busy", false, 4, true},
    {"pseudo-terminal paced at 19200", false, 1, false},
    {"pseudo-terminal paced at 19200, one core busy", false, 1, true},
};

StreamFigures MeasureStream(const StreamCase &c, double seconds, bool measureIdle) {
  StreamFigures figures;
  std::vector<std::string> options = {"--baud-index", std::to_string(c.baudIndex)};
  if (!c.tcp) options.push_back("--pace");
  SimProcess sim(options);
  if (!sim.ok()) return (figures.error = "kld7q-sim did not start"), figures;

  char pattern[] = "/tmp/kld7q-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return (figures.error = "no temporary folder"), figures;
  const std::string folder = pattern;
  ToolSetup setup;
  setup.tcp = c.tcp;
  setup.tcpPort = sim.tcpPort();
  setup.ptyPath = sim.ptyPath();
  setup.baudIndex = c.baudIndex;

  Child spinner;
  if (c.busy) spinner.StartSpinner();
  // Bare loop and tool take turns (the tool holds the line while it runs), so that
  // a machine whose load changes weighs on both alike.
  LoopRun bare;
  ToolTotals tool, cli;
  bool ok = PrepareToolFolder(folder, setup);
  if (!ok) figures.error = "cannot prepare the program folder";
  for (int round = 0; ok && round <= kToolRounds; ++round) {
    ok = BareRound(c, sim, seconds / (kToolRounds + 1), false, bare) ||
         (figures.error = "the bare loop lost its line", false);
    if (ok && round < kToolRounds)
      ok = DriveTool(c, sim, folder, seconds / kToolRounds, round == 0, measureIdle, tool, figures);
    if (ok && round < kToolRounds)
      ok = CliRound(c, sim, seconds / kToolRounds, cli) ||
           (figures.error = "kld7q stream did not stream", false);
  }
  LoopRun quiet;
  if (ok && !c.tcp)
    ok = BareRound(c, sim, seconds / (kToolRounds + 1), true, quiet) ||
         (figures.error = "the bare loop lost its line", false);
  spinner.Stop(0);
  std::filesystem::remove_all(folder);
  if (!ok) return figures;

  figures.runRate = tool.frames / tool.wall;
  figures.cpuPerFrameUs = tool.cpu / tool.frames * 1e6;
  figures.bareRate = bare.count / bare.wall;
  figures.bareCpuPerFrameUs = bare.cpu / bare.count * 1e6;
  if (quiet.count > 0) {
    figures.quietRate = quiet.count / quiet.wall;
    figures.quietCpuPerFrameUs = quiet.cpu / quiet.count * 1e6;
  }
  figures.cliRate = cli.frames / cli.wall;
  figures.cliCpuPerFrameUs = cli.cpu / cli.frames * 1e6;
  std::sort(figures.clickMs.begin(), figures.clickMs.end());
  figures.ok = true;
  return figures;
}
