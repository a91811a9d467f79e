// kld7q: the KLD-7Q sensor from the command line, on the window's own link and
// parameter code.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "fleet.h"
#include "monitor_command.h"
#include "options.h"
#include "process.h"
#include "sensor.h"

namespace {

int UsageError(const std::string &reason) {
  std::fprintf(stderr, "kld7q: %s\nTry 'kld7q --help' for more information.\n", reason.c_str());
  return EXIT_USAGE;
}

bool ReadTextFile(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *text = content.str();
  return !in.bad();
}

int RunSingle(const CliOptions &options, char **argv) {
  const LinkTarget &target = options.targets.front();
  if (!StartSensorRuntime(argv)) {
    std::fprintf(stderr, "kld7q: the run time cannot start\n");
    return EXIT_FAILED;
  }
  CatchInterrupt();
  CommandResult result = RunCommand(options, target);
  if (options.json) {
    std::printf("%s\n", result.json.c_str());
  } else {
    std::fputs(result.text.c_str(), result.streamedToStdout ? stderr : stdout);
  }
  std::fflush(stdout);
  if (result.exitStatus != EXIT_OK)
    std::fprintf(stderr, "kld7q: %s: %s\n", target.Name().c_str(), result.reason.c_str());
  return result.exitStatus;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (IsMonitorCommand(args)) return RunMonitorCommand(args, argv);
  CliOptions options;
  std::string error;
  switch (ParseCommandLine(args, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return EXIT_OK;
    case ParseOutcome::kVersion:
      std::printf("%s\n", VersionText().c_str());
      return EXIT_OK;
    case ParseOutcome::kUsageError:
      return UsageError(error);
    case ParseOutcome::kRun:
      break;
  }
  if (!options.targetsFile.empty()) {
    std::string text;
    if (!ReadTextFile(options.targetsFile, &text))
      return UsageError("cannot read targets file " + options.targetsFile);
    if (!ParseTargetsText(text, options.baudIndex, &options.targets, &error))
      return UsageError(options.targetsFile + ": " + error);
  }
  if (!CheckTargets(options, &error)) return UsageError(error);
  CommandResult input = CheckCommandInput(options);
  if (input.exitStatus != EXIT_OK) {
    std::fprintf(stderr, "kld7q: %s\n", input.reason.c_str());
    return input.exitStatus;
  }
  if (options.targets.size() == 1) return RunSingle(options, argv);
  return RunFleet(options, argv);
}
