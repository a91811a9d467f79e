// Start-up time and peak memory of the real tool, measured from outside: the tool
// runs offscreen in a program folder of its own whose settings point it at the
// simulator, and counts as started once its main thread has gone idle, that is
// when it has identified the sensor, shown its window and waits in its event loop.
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "figures.h"

namespace fs = std::filesystem;

namespace {

constexpr double kIdleSeconds = 0.3;   // a quiet main thread this long has started
constexpr double kGiveUpSeconds = 20;  // a tool that never settles

// A folder like the one the tool is installed in, with settings for the simulator.
bool PrepareProgramFolder(const fs::path &folder, const SimProcess &sim) {
  const fs::path built = fs::path(KLD7Q_TOOL_PATH).parent_path();
  std::error_code error;
  for (const char *name :
       {"T-VEN-KLD-7Q-VurudA200", "T-VEN-KLD-7Q-VurudA200.uir", "kwelo.bmp", "zunra.bmp"}) {
    fs::copy_file(built / name, folder / name, fs::copy_options::overwrite_existing, error);
    if (error) return false;
  }
  std::ofstream settings(folder / "QN-Rizir.ini", std::ios::binary);
  settings << "[CONNECTION]\r\nCOM PROTOCOL = 1\r\nRS232 PORT = 1\r\nRS232 BAUDRATE = 1\r\n"
           << "IP ADDRESS = \"127.0.0.1\"\r\nPORT NUMBER = \"" << sim.tcpPort() << "\"\r\n\r\n"
           << "[IP ADDRESSES]\r\nLIST ITEMS = 1\r\nIP ADDR 1 = \"127.0.0.1\"\r\n\r\n";
  // Every serial port of this folder is the simulator's terminal: whatever the tool
  // does, it never touches the machine's own serial devices.
  std::ofstream map(folder / "comports.map", std::ios::binary);
  for (int port = 1; port <= 256; ++port) map << "COM" << port << " = " << sim.ptyPath() << "\r\n";
  return settings.good() && map.good();
}

// Seconds from start until the main thread went quiet, or a negative value.
double TimeToIdle(pid_t pid, double startedAt) {
  long long lastCpu = -1;
  double lastChange = startedAt;
  for (;;) {
    const timespec tick{0, 1000 * 1000};
    nanosleep(&tick, nullptr);
    const double now = WallSeconds();
    const long long cpu = ThreadCpuNanos(pid, pid);
    if (cpu < 0 || now - startedAt > kGiveUpSeconds) return -1;
    if (cpu != lastCpu) {
      lastCpu = cpu;
      lastChange = now;
    } else if (now - lastChange >= kIdleSeconds) {
      return lastChange - startedAt;
    }
  }
}

}  // namespace

StartupFigures MeasureStartup(SimProcess &sim, int runs) {
  StartupFigures figures;
  char pattern[] = "/tmp/kld7q-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    figures.error = "no temporary folder";
    return figures;
  }
  const fs::path folder = pattern;
  if (!PrepareProgramFolder(folder, sim)) {
    figures.error = "cannot prepare the program folder";
    fs::remove_all(folder);
    return figures;
  }

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double startedAt = WallSeconds();
    Child tool;
    ChildOptions options;
    // A copy outside the build tree runs as installed: its settings are named, and
    // its configuration folder is the bench's own, never the user's.
    options.argv = {(folder / "T-VEN-KLD-7Q-VurudA200").string(), "--settings",
                    (folder / "QN-Rizir.ini").string()};
    options.directory = folder;
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                           {"XDG_CONFIG_HOME", (folder / "config").string()}};
    options.quiet = true;
    options.deathSignal = SIGKILL;
    if (!tool.Start(options)) break;
    const double seconds = TimeToIdle(tool.pid(), startedAt);
    const long peak = PeakMemoryKb(tool.pid());
    tool.Stop();
    if (seconds < 0) {
      figures.error = "the tool did not settle";
      break;
    }
    times.push_back(seconds);
    figures.peakMemoryKb = std::max(figures.peakMemoryKb, peak);
  }
  fs::remove_all(folder);

  figures.runs = static_cast<int>(times.size());
  if (times.empty()) return figures;
  std::sort(times.begin(), times.end());
  figures.medianSeconds = times[times.size() / 2];
  figures.worstSeconds = times.back();
  figures.ok = figures.error.empty();
  return figures;
}
