// The fleet runner: forks one child per sensor; each child runs the command and
// hands its result back through its standard output as three lines.
#include "fleet.h"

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
    CatchInterrupt();
    result = RunCommand(OptionsForTarget(*context->options, target), target);
  }
  std::string reply = std::to_string(result.exitStatus) + "\n" +
                      OneLine(result.exitStatus == EXIT_OK ? result.summary : result.reason) +
                      "\n" + OneLine(result.json) + "\n";
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fflush(stdout);
  return result.exitStatus;
}

struct SensorReport {
  bool ok = false;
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
  int succeeded = 0;
  JsonWriter json;
  json.BeginObject().Field("command", CommandName(options.command)).BeginArray("sensors");
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const LinkTarget &target = options.targets[i];
    SensorReport report = ReadReport(outcomes[i], target);
    if (report.ok) ++succeeded;
    json.Raw(nullptr, report.json);
    if (!options.json) {
      std::string name = target.Name();
      name.resize(width + 2, ' ');
      std::printf("%s%-8s%s\n", name.c_str(), report.ok ? "ok" : "FAILED", report.line.c_str());
    }
  }
  const int failed = static_cast<int>(outcomes.size()) - succeeded;
  json.EndArray().Field("succeeded", succeeded).Field("failed", failed).EndObject();
  if (options.json)
    std::printf("%s\n", json.Text().c_str());
  else
    std::printf("%zu sensors: %d ok, %d failed\n", outcomes.size(), succeeded, failed);
  std::fflush(stdout);
  if (failed > 0)
    std::fprintf(stderr, "kld7q: %d of %zu sensors failed\n", failed, outcomes.size());
  return failed == 0 ? EXIT_OK : EXIT_FAILED;
}
