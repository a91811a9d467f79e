// The command line of kld7q's commands: commands, their options and the link
// options, parsed from the argument list alone (no file is opened here; the
// broker's certificate files are checked readable), and the usage texts.
#pragma once

#include <string>
#include <vector>

#include "broker_connection.h"
#include "broker_requests.h"
#include "options.h"

enum class Command { kNone, kIdentify, kGet, kSend, kStream, kCurves, kBaud };

struct CliOptions {
  Command command = Command::kNone;
  std::vector<LinkTarget> targets;
  std::string targetsFile;             // --targets FILE, read by the caller (ParseTargetsText)
  int baudIndex = DEFAULT_BAUD_INDEX;  // --baud, for every serial target
  bool baudGiven = false;
  bool json = false;
  int parallel = 64;  // --parallel N: sensors served at once, up to kMostParallel

  // --mqtt URL: every sensor is reached through the monitor that watches it;
  // targets then hold only names (--sensor NAME, or a targets file's names).
  bool mqtt = false;
  MqttSettings broker;
  std::string passwordFile;  // --mqtt-password-file, read by CompleteBrokerSettings
  std::string topicPrefix = kDefaultTopicPrefix;
  int answerWaitMs = kAnswerWaitSeconds * 1000;  // --answer-wait S

  int memory = MEMORY_RAM;                // get --from, send --to
  std::string outputFile;                 // get -o FILE
  std::string parameterFile;              // send FILE ({}: each sensor's own)
  bool verify = false;                    // send --verify
  long frames = 0;                        // stream --frames N
  double seconds = 0;                     // stream --seconds S
  double interval = 0;                    // stream --interval S, --rate HZ (1/HZ); 0: no pause
  std::string csvFile;                    // stream / curves --csv FILE
  std::vector<int> channels = {0, 1, 2};  // curves --channels
  int newBaudIndex = -1;                  // baud INDEX|RATE
};

enum { kMostParallel = 100000 };

// The layout of many sensors (a result line each, then a summary) follows how
// they were named, not how many there are: --targets, or more than one link.
inline bool ManySensors(const CliOptions &options) {
  return !options.targetsFile.empty() || options.targets.size() > 1;
}

// "-" as a file name: standard output, as git and curl take it.
inline bool IsStandardOutput(const std::string &file) { return file == "-"; }

enum class ParseOutcome { kRun, kHelp, kVersion, kUsageError };

// args without the program name. On kUsageError, *error holds a one-line reason.
// On kHelp, options->command names the command whose usage is wanted (kNone: all).
ParseOutcome ParseCommandLine(const std::vector<std::string> &args, CliOptions *options,
                              std::string *error);

// Checks what needs the whole target list (file names per sensor, serial-only
// commands and options); call after the targets file has been added.
bool CheckTargets(const CliOptions &options, std::string *error);

// False, naming both, when two targets' file names ({} made each one's name)
// come out the same: two sensors must not write one file, nor read each other's.
bool EachFileNameOnce(const CliOptions &options, std::string *error);

// A file name for one sensor: "{}" becomes the sensor's name with characters
// unsafe in a file name replaced by '_'.
std::string FileNameForTarget(const std::string &pattern, const LinkTarget &target);

const char *CommandName(Command command);
std::string UsageText(void);
// The usage of one command ("kld7q get --help").
std::string CommandUsageText(Command command);
