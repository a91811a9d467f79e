// The fleet runner: forks one child per sensor; each child runs the command and
// hands its result back through its standard output as three lines.
#include "fleet.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "commands.h"
#include "process.h"
#include "sensor.h"

namespace {

struct FleetContext {
  const CliOptions *options;
  char **argv;
};

std::string OneLine(std::string text) {
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Child side: "<exit status>\n<summary>\n<json>\n".
int RunOneSensor(int index, void *data) {
  auto *context = static_cast<FleetContext *>(data);
  const LinkTarget &target = context->options->targets[index];
  CommandResult result;
  if (!StartSensorRuntime(context->argv)) {
    result = Failure(EXIT_FAILED, "the run time cannot start");
  } else {
    InstallStopSignals();
    result = RunCommand(OptionsForTarget(*context->options, target), target);
  }
  for (const std::string &warning : result.warnings)
    std::fprintf(stderr, "kld7q: %s: warning: %s\n", target.Name().c_str(), warning.c_str());
  std::string reply = std::to_string(result.exitStatus) + "\n" +
                      OneLine(result.exitStatus == EXIT_OK ? result.summary : result.reason) +
                      "\n" + OneLine(result.json) + "\n";
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fflush(stdout);
  return result.exitStatus;
}

struct SensorReport {
  bool ok = false;
  bool stopped = false;  // by Ctrl-C or SIGTERM, passed on to it
  std::string line;
  std::string json;
};

SensorReport ReadReport(const ChildOutcome &outcome, const LinkTarget &target) {
  SensorReport report;
  std::istringstream lines(outcome.output);
  std::string status, line, json;
  bool complete = std::getline(lines, status) && std::getline(lines, line) &&
                  std::getline(lines, json) && status == std::to_string(outcome.exitStatus);
  if (!complete) {
    line = outcome.exitStatus > 128
               ? "ended by signal " + std::to_string(outcome.exitStatus - 128)
               : "gave no result (exit status " + std::to_string(outcome.exitStatus) + ")";
    JsonWriter j;
    j.BeginObject().Field("sensor", target.Name()).Field("ok", false).Field("error", line);
    json = j.EndObject().Text();
  }
  report.ok = complete && outcome.exitStatus == EXIT_OK;
  report.stopped = complete && outcome.exitStatus > 128;
  report.line = line;
  report.json = json;
  return report;
}

}  // namespace

CliOptions OptionsForTarget(const CliOptions &options, const LinkTarget &target) {
  CliOptions own = options;
  if (!own.outputFile.empty()) own.outputFile = FileNameForTarget(own.outputFile, target);
  if (!own.csvFile.empty()) own.csvFile = FileNameForTarget(own.csvFile, target);
  own.targets = {target};
  return own;
}

int RunFleet(const CliOptions &options, char **argv) {
  FleetContext context{&options, argv};
  std::vector<ChildOutcome> outcomes =
      RunInChildProcesses(static_cast<int>(options.targets.size()), RunOneSensor, &context);

  size_t width = 0;
  for (const LinkTarget &target : options.targets) width = std::max(width, target.Name().size());
  int succeeded = 0, stopped = 0;
  JsonWriter json;
  json.BeginObject().Field("command", CommandName(options.command)).BeginArray("sensors");
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const LinkTarget &target = options.targets[i];
    SensorReport report = ReadReport(outcomes[i], target);
    if (report.ok) ++succeeded;
    if (report.stopped) ++stopped;
    json.Raw(nullptr, report.json);
    if (!options.json) {
      std::string name = target.Name();
      name.resize(width + 2, ' ');
      const char *verdict = report.ok ? "ok" : report.stopped ? "STOPPED" : "FAILED";
      name += verdict + std::string(8 - std::string(verdict).size(), ' ');
      WriteOut(name + report.line + "\n");
    }
  }
  const int total = static_cast<int>(outcomes.size());
  const int failed = total - succeeded - stopped;
  json.EndArray()
      .Field("succeeded", succeeded)
      .Field("failed", failed)
      .Field("stopped", stopped)
      .EndObject();
  std::string summary = std::to_string(total) + " sensors: " + std::to_string(succeeded) + " ok, " +
                        std::to_string(failed) + " failed";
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
