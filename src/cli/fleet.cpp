// The fleet runner: one session per sensor, all in this process, on a pool of
// worker threads (workers.h); each result comes back as a value and is printed
// in the order the sensors were named, then the summary.
#include "fleet.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "process.h"
#include "sensor.h"
#include "workers.h"

namespace {

// Open files one sensor may hold at once: its socket or port, its thread's
// wake handle, and a file it writes; plus the program's own.
const long kFilesPerSensor = 4;
const long kFilesOfTheProgram = 64;

std::string OneLine(std::string text) {
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool Stopped(const CommandResult &result) { return result.exitStatus > 128; }

// "n of N done, failures so far", rewritten in place on a terminal.
class Progress {
 public:
  Progress(int total, bool shown) : total_(total), shown_(shown) {}
  void SensorDone(bool ok) {
    ++done_;
    if (!ok) ++failed_;
    Show(std::to_string(done_) + " of " + std::to_string(total_) + " sensors done, " +
         std::to_string(failed_) + " failed");
  }
  // The line goes before the results are printed.
  void Clear() { Show(""); }

 private:
  void Show(const std::string &text) {
    if (!shown_) return;
    const std::string shown = text.empty() ? "" : "kld7q: " + text;
    std::string line = "\r" + shown;
    // A shorter line is padded over the longer one, the cursor put back after it.
    if (shown.size() < shownWidth_)
      line += std::string(shownWidth_ - shown.size(), ' ') + "\r" + shown;
    shownWidth_ = shown.size();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  int total_, done_ = 0, failed_ = 0;
  bool shown_;
  size_t shownWidth_ = 0;
};

}  // namespace

CliOptions OptionsForTarget(const CliOptions &options, const LinkTarget &target) {
  CliOptions own = options;
  if (!own.outputFile.empty()) own.outputFile = FileNameForTarget(own.outputFile, target);
  if (!own.csvFile.empty()) own.csvFile = FileNameForTarget(own.csvFile, target);
  if (!own.parameterFile.empty()) own.parameterFile = FileNameForTarget(own.parameterFile, target);
  own.targets = {target};
  return own;
}

int RunFleet(const CliOptions &options, char **argv, const SensorMaker &sensors) {
  const int total = static_cast<int>(options.targets.size());
  if (!StartSensorRuntime(argv)) {
    std::fprintf(stderr, "kld7q: the run time cannot start\n");
    return EXIT_FAILED;
  }
  const int parallel = std::min(options.parallel, total);
  RaiseOpenFileLimit(kFilesOfTheProgram + kFilesPerSensor * parallel);

  // Each worker writes only its own sensor's slot; the slots are read once all
  // workers are done.
  std::vector<CommandResult> results(options.targets.size());
  Progress progress(total, StandardErrorIsTerminal());
  RunOnWorkerThreads(
      total, parallel,
      [&](int index) {
        const LinkTarget &target = options.targets[index];
        results[index] = RunCommand(OptionsForTarget(options, target), target, sensors);
      },
      [&](int index) {
        // Warnings as the sensor finishes, on the calling thread only.
        const CommandResult &result = results[index];
        if (!result.warnings.empty()) progress.Clear();
        for (const std::string &warning : result.warnings)
          std::fprintf(stderr, "kld7q: %s: warning: %s\n", options.targets[index].Name().c_str(),
                       warning.c_str());
        progress.SensorDone(result.exitStatus == EXIT_OK);
      });
  progress.Clear();

  size_t width = 0;
  for (const LinkTarget &target : options.targets) width = std::max(width, target.Name().size());
  int succeeded = 0, stopped = 0;
  JsonWriter json;
  json.BeginObject().Field("command", CommandName(options.command)).BeginArray("sensors");
  for (size_t i = 0; i < results.size(); ++i) {
    const CommandResult &result = results[i];
    const bool ok = result.exitStatus == EXIT_OK;
    if (ok) ++succeeded;
    if (Stopped(result)) ++stopped;
    json.Raw(nullptr, OneLine(result.json));
    if (!options.json) {
      std::string name = options.targets[i].Name();
      name.resize(width + 2, ' ');
      const char *verdict = ok ? "ok" : Stopped(result) ? "STOPPED" : "FAILED";
      name += verdict + std::string(8 - std::string(verdict).size(), ' ');
      WriteOut(name + OneLine(ok ? result.summary : result.reason) + "\n");
    }
  }
  const int failed = total - succeeded - stopped;
  json.EndArray()
      .Field("succeeded", succeeded)
      .Field("failed", failed)
      .Field("stopped", stopped)
      .EndObject();
  std::string summary = std::to_string(total) + (total == 1 ? " sensor: " : " sensors: ") +
                        std::to_string(succeeded) + " ok, " + std::to_string(failed) + " failed";
  if (stopped > 0) summary += ", " + std::to_string(stopped) + " stopped";
  WriteOut((options.json ? json.Text() : summary) + "\n");
  if (StopRequested() != 0) {
    std::fprintf(stderr, "kld7q: stopped by %s: %d of %d sensors done; %d stopped\n",
                 StopSignalName(), succeeded + failed, total, stopped);
    return StopExitStatus();
  }
  if (failed + stopped > 0)
    std::fprintf(stderr, "kld7q: %d of %d sensors failed\n", failed + stopped, total);
  return failed + stopped == 0 ? EXIT_OK : EXIT_FAILED;
}
