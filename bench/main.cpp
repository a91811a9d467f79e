// kld7q-bench: speed, CPU and memory figures of the tool against kld7q-sim,
// each printed beside its target.
//   kld7q-bench [seconds per rate measurement, default 2] [stream [CASE]]
// "stream" measures the streaming figures only; CASE, only the streaming cases
// whose name contains it (e.g. "115200").
//   kld7q-bench SECONDS window-run tcp PORT | pty PATH BAUD_INDEX
// the shown window's RUN alone, for the gateway's benchmark (window_run.cpp).
//   kld7q-bench [seconds per round] graph [MB]
// the roll graph's history, looking back and replay (a recording of MB megabytes,
// default 1024, is written to a temporary folder and removed after).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driven_tool.h"
#include "figures.h"
#include "utility.h"

namespace {

constexpr double kTargetRatio = 0.9;
constexpr double kTargetWaitingShare = 0.01;
constexpr double kTargetStartupSeconds = 0.3;
constexpr double kTargetPeakMb = 80;
constexpr int kStartupRuns = 5;

const char *Verdict(bool met) { return met ? "ok" : "MISSED"; }

// Which of the serial and TCP limits applies is chosen per case by its tcp flag. The click limits
// below also stand in the table heading as "(16/50ms)" and the idle limit as "<= 1 %".
constexpr double kTargetSerialRatio = 0.97;
constexpr double kTargetTcpRatio = 0.6;
constexpr double kTargetTcpCpuPerFrameUs = 40;
constexpr double kTargetSerialCpuPerFrameUs = 150;
constexpr double kTargetClickMedianMs = 16;
constexpr double kTargetClickWorstMs = 50;
constexpr double kTargetIdleShare = 0.01;

// A streaming case the command line left out.
bool Skipped(const StreamFigures &f) { return !f.ok && f.error.empty(); }

// The streaming figures, one line per link, each beside its target.
void PrintStream(const StreamFigures *stream) {
  std::printf(
      "streaming: RUN in the shown window (Qt platform %s) against a bare blocking loop,\n"
      "frames counted by the simulator; click = a click sent to the window until its callback "
      "runs\n",
      DrivenTool::Platform());
  std::printf("%-47s %8s %8s %6s %-17s %15s %-10s %17s %-7s\n", "link", "bare/s", "RUN/s", "ratio",
              "target", "tool CPU/frame", "(target)", "click median/max", "(16/50ms)");
  // Index i pairs a case with its figures throughout, so the array passed in must hold
  // kStreamCaseCount entries in the order of kStreamCases.
  for (int i = 0; i < kStreamCaseCount; ++i) {
    const StreamCase &c = kStreamCases[i];
    const StreamFigures &f = stream[i];
    // A case that was never run still has ok false and no error text. A measurement that fails
    // must therefore set an error, or it would be taken for one left out.
    if (Skipped(f)) continue;
    if (!f.ok) {
      std::printf("%-47s   failed: %s\n", c.name, f.error.c_str());
      continue;
    }
    // The verdict uses the unrounded ratio: a serial case at 968 against 1000 frames/s prints 0.97
    // and still reads MISSED.
    const double ratio = f.runRate / f.bareRate;
    const double target = c.tcp ? kTargetTcpRatio : kTargetSerialRatio;
    char targetText[32];
    std::snprintf(targetText, sizeof targetText, ">= %.2f %s", target, Verdict(ratio >= target));
    // Reads the figures by position, so clickMs must hold at least one entry and be sorted
    // ascending. With an even count the median is the upper of the middle two: index 2 of 4.
    const double median = f.clickMs[f.clickMs.size() / 2], worst = f.clickMs.back();
    const double cpuTarget = c.tcp ? kTargetTcpCpuPerFrameUs : kTargetSerialCpuPerFrameUs;
    char cpuVerdict[24];
    std::snprintf(cpuVerdict, sizeof cpuVerdict, "<=%.0f %s", cpuTarget,
                  Verdict(f.cpuPerFrameUs <= cpuTarget));
    // The click verdict needs both limits met: a median of 10 ms with a worst click of 60 ms
    // prints MISSED.
    std::printf("%-47s %8.0f %8.0f %6.2f %-17s %12.1f us %-10s %7.1f/%6.1f ms %-7s\n", c.name,
                f.bareRate, f.runRate, ratio, targetText, f.cpuPerFrameUs, cpuVerdict, median,
                worst, Verdict(median <= kTargetClickMedianMs && worst <= kTargetClickWorstMs));
  }
  std::printf("\nkld7q stream on the same line, beside the same bare loop (its CPU/frame last):\n");
  for (int i = 0; i < kStreamCaseCount; ++i) {
    const StreamCase &c = kStreamCases[i];
    const StreamFigures &f = stream[i];
    // Failed cases are dropped along with skipped ones here, as the first table has already given
    // their errors.
    if (!f.ok) continue;
    const double ratio = f.cliRate / f.bareRate;
    const double target = c.tcp ? kTargetTcpRatio : kTargetSerialRatio;
    const double cpuTarget = c.tcp ? kTargetTcpCpuPerFrameUs : kTargetSerialCpuPerFrameUs;
    std::printf("%-47s %8.0f %8.0f %6.2f >= %.2f %-9s %9.1f us <=%.0f %-6s %9.1f us\n", c.name,
                f.bareRate, f.cliRate, ratio, target, Verdict(ratio >= target), f.cliCpuPerFrameUs,
                cpuTarget, Verdict(f.cliCpuPerFrameUs <= cpuTarget), f.bareCpuPerFrameUs);
  }
  std::printf(
      "\nbare loop waiting as the tool does (asleep for most of the owed bytes' line time):\n"
      "%-47s %8s %8s %6s %30s\n",
      "link", "bare/s", "quiet/s", "ratio", "its CPU/frame");
  for (int i = 0; i < kStreamCaseCount; ++i) {
    const StreamFigures &f = stream[i];
    // A quiet rate of zero or less counts as no figure, and the row is left out.
    if (f.ok && f.quietRate > 0)
      std::printf("%-47s %8.0f %8.0f %6.2f %27.1f us\n", kStreamCases[i].name, f.bareRate,
                  f.quietRate, f.quietRate / f.bareRate, f.quietCpuPerFrameUs);
  }
  std::printf("\nDATA, three channels (click to the end of its callback):\n");
  for (int i = 0; i < kStreamCaseCount; ++i) {
    const StreamCase &c = kStreamCases[i];
    const StreamFigures &f = stream[i];
    // A negative dataMs stands for no figure; zero would still be printed.
    if (!f.ok || f.dataMs < 0) continue;
    // Guards the division: 120 ms over a line time of 100 ms prints x 1.20, and without a line
    // time only the duration appears.
    if (f.dataLineMs > 0)
      std::printf("  %-45s %8.1f ms, line time of its replies %6.1f ms (x %.2f)\n", c.name,
                  f.dataMs, f.dataLineMs, f.dataMs / f.dataLineMs);
    else
      std::printf("  %-45s %8.1f ms\n", c.name, f.dataMs);
  }
  // The idle share is asked for with the first case run, whichever that is, so every entry is
  // searched for it. It is a fraction: 0.004 prints as 0.40 %.
  for (int i = 0; i < kStreamCaseCount; ++i) {
    const StreamFigures &f = stream[i];
    if (!f.ok || f.idleCpuShare < 0) continue;
    std::printf("\n%-47s %8.2f %%   target ~0 (<= 1 %%) %s\n", "idle shown window, CPU share",
                100 * f.idleCpuShare, Verdict(f.idleCpuShare <= kTargetIdleShare));
  }
  std::printf("\n");
}

}  // namespace

int RunGraphBench(double seconds, long largeMb);
int RunWindowRun(double seconds, const ToolSetup &setup);

// Exit status: 2 for arguments that cannot be used, 1 when a start or a measurement fails, 0
// otherwise. A missed target changes only the printed verdict in the streaming and full runs. The
// mode word is looked for in second place only, so the seconds must be given before it.
int main(int argc, char **argv) {
  // atof gives 0 for text that is no number, so "stream" in first place ends in the usage message.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (argc > 2 && std::string(argv[2]) == "graph") {
    const long largeMb = argc > 3 ? std::atol(argv[3]) : 1024;
    // Written as !(seconds > 0) rather than seconds <= 0 so that a NaN, which atof can return, is
    // refused as well.
    if (!(seconds > 0) || largeMb <= 0 || argc > 4) {
      std::fprintf(stderr,
                   "usage: kld7q-bench [seconds per round] graph [MB of the large recording]\n");
      return 2;
    }
    // The final 0 keeps a QT_QPA_PLATFORM the caller has already set, so the bench can be run on
    // another platform. It has to come before InitCVIRTE to be in place when the runtime starts.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!InitCVIRTE(nullptr, argv, nullptr)) return 1;
    return RunGraphBench(seconds, largeMb);
  }
  if (argc > 2 && std::string(argv[2]) == "window-run") {
    ToolSetup setup;
    const std::string link = argc > 3 ? argv[3] : "";
    setup.tcp = link == "tcp";
    if (setup.tcp && argc == 5) {
      setup.tcpPort = std::atoi(argv[4]);
    } else if (link == "pty" && argc == 6) {
      setup.ptyPath = argv[4];
      setup.baudIndex = std::atoi(argv[5]);
    } else {
      // Marks a wrong word or argument count for the check below: with "tcp" the port of -1 is
      // refused, with anything else the path that was never filled in.
      setup.tcpPort = -1;
    }
    // "tcp abc" ends here too, as atoi turns it into port 0.
    if (!(seconds > 0) || (setup.tcp && setup.tcpPort <= 0) ||
        (!setup.tcp && setup.ptyPath.empty())) {
      std::fprintf(stderr,
                   "usage: kld7q-bench SECONDS window-run tcp PORT | pty PATH BAUD_INDEX\n");
      return 2;
    }
    // Leaves before the setenv and InitCVIRTE calls of the other modes.
    return RunWindowRun(seconds, setup);
  }
  const bool streamOnly = argc > 2 && std::string(argv[2]) == "stream";
  const char *onlyCases = argc > 3 ? argv[3] : nullptr;
  // A fourth argument passes only after "stream", so a case filter implies streamOnly and the full
  // report below never works from a filtered set.
  if (!(seconds > 0) || argc > 4 || (argc > 2 && !streamOnly)) {
    std::fprintf(stderr, "usage: kld7q-bench [seconds per rate measurement] [stream [CASE]]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!InitCVIRTE(nullptr, argv, nullptr)) return 1;

  // Stays in scope until main returns, because the start-up and link measurements below use it as
  // well.
  SimProcess sim;
  if (!sim.ok()) {
    std::fprintf(stderr, "kld7q-bench: kld7q-sim did not start (%s)\n", KLD7Q_SIM_PATH);
    return 1;
  }
  StreamFigures stream[kStreamCaseCount];
  bool idleMeasured = false;
  for (int i = 0; i < kStreamCaseCount; ++i) {
    if (onlyCases != nullptr && std::strstr(kStreamCases[i].name, onlyCases) == nullptr) continue;
    // Progress and errors go to stderr, which leaves stdout to the report.
    std::fprintf(stderr, "kld7q-bench: streaming, %s ...\n", kStreamCases[i].name);
    stream[i] = MeasureStream(kStreamCases[i], seconds, !idleMeasured);
    // Also serves as the sign that at least one case matched the filter.
    idleMeasured = true;
  }
  // Without a filter the first pass sets the flag, so onlyCases is not null when it is printed
  // here.
  if (!idleMeasured) {
    std::fprintf(stderr, "kld7q-bench: no streaming case's name contains \"%s\"\n", onlyCases);
    return 2;
  }
  bool streamOk = true;
  // Skipped cases do not count against the result, or every filtered run would exit with 1.
  for (const StreamFigures &f : stream) streamOk = streamOk && (f.ok || Skipped(f));
  if (streamOnly) {
    std::printf("machine load while measuring: %.2f (1-minute average) on %ld CPUs\n\n",
                LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    PrintStream(stream);
    return streamOk ? 0 : 1;
  }
  const StartupFigures startup = MeasureStartup(sim, kStartupRuns);
  const LinkFigures tcp = MeasureTcpLink(sim, seconds);
  const LinkFigures pty = MeasurePtyLink(sim, seconds);

  for (const LinkFigures *link : {&tcp, &pty})
    if (!link->ok) std::fprintf(stderr, "kld7q-bench: %s\n", link->error.c_str());
  // A failure is reported but does not stop the run: the remaining figures are still printed, and
  // the return at the end turns it into status 1.
  if (!startup.ok) std::fprintf(stderr, "kld7q-bench: start-up: %s\n", startup.error.c_str());

  // Every figure depends on how busy the machine was: say so beside them.
  std::printf("machine load while measuring: %.2f (1-minute average) on %ld CPUs\n\n",
              LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
  PrintStream(stream);

  // A link without a bare rate gets ratio 0, which prints as 0.00 and MISSED instead of dividing
  // by zero.
  const double tcpRatio = tcp.bareRate > 0 ? tcp.toolRate / tcp.bareRate : 0;
  const double ptyRatio = pty.bareRate > 0 ? pty.toolRate / pty.bareRate : 0;
  std::printf("%-46s %14s %16s\n", "measurement exchanges (8 + 30 bytes)", "TCP loopback",
              "pseudo-terminal");
  std::printf("%-46s %14.0f %16.0f\n", "exchanges/s through DataExchange", tcp.toolRate,
              pty.toolRate);
  std::printf("%-46s %14.0f %16.0f\n", "exchanges/s, bare write/read loop", tcp.bareRate,
              pty.bareRate);
  // One verdict covers both links: 0.95 over TCP with 0.85 over the pseudo-terminal is MISSED.
  std::printf("%-46s %14.2f %16.2f   %s\n", "ratio (target >= 0.9)", tcpRatio, ptyRatio,
              Verdict(tcpRatio >= kTargetRatio && ptyRatio >= kTargetRatio));
  std::printf("%-46s %11.1f us %13.1f us\n", "tool CPU time per exchange", tcp.cpuPerExchangeUs,
              pty.cpuPerExchangeUs);
  std::printf("%-46s %11.1f us %13.1f us\n", "bare loop CPU time per exchange",
              tcp.bareCpuPerExchangeUs, pty.bareCpuPerExchangeUs);
  // The shares are fractions, scaled only for printing: 0.008 shows as 0.80 % and meets the limit
  // of 0.01.
  std::printf("%-46s %12.2f %% %14.2f %%   %s\n", "tool CPU share, 20 ms reply (target <= 1%)",
              100 * tcp.waitingCpuShare, 100 * pty.waitingCpuShare,
              Verdict(tcp.waitingCpuShare <= kTargetWaitingShare &&
                      pty.waitingCpuShare <= kTargetWaitingShare));
  if (tcp.failures || pty.failures)
    std::printf("%-46s %14d %16d\n", "failed exchanges", tcp.failures, pty.failures);

  const InputFigures input = MeasureParameterFiles();
  if (!input.ok) std::fprintf(stderr, "kld7q-bench: parameter files: %s\n", input.error.c_str());
  std::printf("\n%-46s %8s %9s %9s\n", "kld7q send: a parameter file checked", "lines", "bytes",
              "seconds");
  for (const InputFileSize &size : input.sizes)
    std::printf("%-46s %8ld %9ld %9.3f\n", "", size.lines, size.bytes, size.seconds);
  // Linear: 8 times the lines in at most 8 times the time (start-up included).
  const bool linear =
      input.ok && input.sizes.size() == 3 && input.sizes[2].seconds <= 8 * input.sizes[0].seconds;
  // If 8000 lines take 0.05 s, 64000 may take 0.40 s. The comparison relies on sizes running from
  // the smallest file to the largest; a failed measurement or a count other than three prints
  // MISSED.
  std::printf("%-46s %29s   %s\n", "64000 lines within 8 x the time of 8000", "", Verdict(linear));

  // The limit is in units of 1024 kB, so 80 MB means 81920 kB. The verdict below also asks for
  // startup.ok, as a failed run's low figure would otherwise pass.
  const double peakMb = startup.peakMemoryKb / 1024.0;
  std::printf("\n%-46s %11.3f s (median of %d, worst %.3f s)   %s\n",
              "tool start-up to shown window (target <= 0.3 s)", startup.medianSeconds,
              startup.runs, startup.worstSeconds,
              Verdict(startup.ok && startup.medianSeconds <= kTargetStartupSeconds));
  std::printf("%-46s %11.1f MB   %s\n", "tool peak memory, VmHWM (target <= 80 MB)", peakMb,
              Verdict(startup.ok && peakMb <= kTargetPeakMb));
  // Depends on whether the measurements worked, not on the verdicts, so a script that wants the
  // targets enforced has to read the output.
  return streamOk && tcp.ok && pty.ok && startup.ok && input.ok ? 0 : 1;
}
