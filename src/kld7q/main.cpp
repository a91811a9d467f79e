// kld7q: the KLD-7Q sensor from the command line, on the window's own link and
// parameter code.
#include <cstdio>
#include <memory>

#include "broker_client.h"
#include "broker_sensor.h"
#include "command_line.h"
#include "commands.h"
#include "file_io.h"
#include "fleet.h"
#include "monitor_command.h"
#include "process.h"
#include "sensor.h"

namespace {

int UsageError(const std::string &reason) {
  std::fprintf(stderr, "kld7q: %s\nTry 'kld7q --help' for more information.\n", reason.c_str());
  return EXIT_USAGE;
}

void Warn(const std::string &about, const std::vector<std::string> &warnings) {
  for (const std::string &warning : warnings)
    std::fprintf(stderr, "kld7q: %swarning: %s\n", about.c_str(), warning.c_str());
}

int RunSingle(const CliOptions &options, char **argv, const SensorMaker &sensors) {
  const LinkTarget &target = options.targets.front();
  if (!StartSensorRuntime(argv)) {
    std::fprintf(stderr, "kld7q: the run time cannot start\n");
    return EXIT_FAILED;
  }
  CommandResult result = RunCommand(OptionsForTarget(options, target), target, sensors);
  Warn(target.Name() + ": ", result.warnings);
  if (options.json) {
    WriteOut(result.json + "\n");
  } else if (result.streamedToStdout) {
    std::fputs(result.text.c_str(), stderr);
  } else {
    WriteOut(result.text);
  }
  // The reader is done: nothing to say.
  if (OutputPipeClosed() || result.readerGone) EndAsBrokenPipe();
  if (result.exitStatus != EXIT_OK)
    std::fprintf(stderr, "kld7q: %s: %s\n", target.Name().c_str(), result.reason.c_str());
  return result.exitStatus;
}

// Standard output is checked before the program says it succeeded: a reader
// that has gone ends it quietly, any other failure is an error (coreutils' way)
// unless the command has already given its reason.
int Finish(int exitStatus) {
  if (OutputPipeClosed()) EndAsBrokenPipe();
  if (!OutputFailure().empty() && exitStatus == EXIT_OK) {
    std::fprintf(stderr, "kld7q: write error: %s\n", OutputFailure().c_str());
    exitStatus = EXIT_FAILED;
  }
  return exitStatus;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (IsMonitorCommand(args)) return Finish(RunMonitorCommand(args, argv));
  CliOptions options;
  std::string error;
  switch (ParseCommandLine(args, &options, &error)) {
    case ParseOutcome::kHelp:
      WriteOut(options.command == Command::kNone ? UsageText() : CommandUsageText(options.command));
      return Finish(EXIT_OK);
    case ParseOutcome::kVersion:
      WriteOut(VersionText() + "\n");
      return Finish(EXIT_OK);
    case ParseOutcome::kUsageError:
      return UsageError(error);
    case ParseOutcome::kRun:
      break;
  }
  if (!options.targetsFile.empty()) {
    std::string text, why;
    if (!ReadWholeFile(options.targetsFile.c_str(), &text, TARGETS_FILE_LIMIT, &why))
      return UsageError("cannot read targets file " + options.targetsFile + ": " + why);
    const bool parsed = options.mqtt
                            ? ParseSensorNamesText(text, &options.targets, &error)
                            : ParseTargetsText(text, options.baudIndex, &options.targets, &error);
    if (!parsed) return UsageError(options.targetsFile + ": " + error);
  }
  if (!CheckTargets(options, &error)) return UsageError(error);
  if (options.mqtt && !CompleteBrokerSettings(options.passwordFile, &options.broker, &error))
    return UsageError(error);
  CommandResult input = CheckCommandInput(options);
  if (input.exitStatus != EXIT_OK) {
    std::fprintf(stderr, "kld7q: %s\n", input.reason.c_str());
    return input.exitStatus;
  }
  Warn("", input.warnings);
  if (ManySensors(options)) {
    // Before any sensor is reached; the run time reads the port map.
    if (!StartSensorRuntime(argv)) {
      std::fprintf(stderr, "kld7q: the run time cannot start\n");
      return EXIT_FAILED;
    }
    if (!options.mqtt && !EachSensorOnce(options.targets, &error)) return UsageError(error);
    if (!EachFileNameOnce(options, &error)) return UsageError(error);
  }
  // From here on Ctrl-C and SIGTERM stop at the next step and still report.
  InstallStopSignals();
  SensorMaker sensors = MakeDirectSensor;
  std::unique_ptr<BrokerClient> broker;
  if (options.mqtt) {
    // One connection for the whole run; a broker that refuses us ends it at once.
    BrokerClientOptions settings;
    settings.broker = options.broker;
    settings.topicPrefix = options.topicPrefix;
    settings.answerWaitMs = options.answerWaitMs;
    for (const LinkTarget &target : options.targets)
      settings.sensors.push_back(TopicSafeName(target.Name()));
    broker = std::make_unique<BrokerClient>(settings);
    if (!broker->Start(&error)) {
      std::fprintf(stderr, "kld7q: %s\n", error.c_str());
      return StopRequested() != 0 ? StopExitStatus() : EXIT_FAILED;
    }
    const bool askIdentity = options.command == Command::kIdentify;
    sensors = [&broker, askIdentity](const LinkTarget &target) {
      return MakeBrokerSensor(*broker, target, askIdentity);
    };
  }
  if (!ManySensors(options)) return Finish(RunSingle(options, argv, sensors));
  return Finish(RunFleet(options, argv, sensors));
}
