// The command line of kld7q: commands, their options and the link options, parsed
// from the argument list alone (no file is opened here), and the usage texts.
#pragma once

#include <string>
#include <vector>

#include "link_target.h"

enum class Command { kNone, kIdentify, kGet, kSend, kStream, kCurves, kBaud };

// Values as the window's source/target selection names them.
enum Memory { MEMORY_RAM = 1, MEMORY_EEPROM = 2 };

struct CliOptions {
  Command command = Command::kNone;
  std::vector<LinkTarget> targets;
  std::string targetsFile;             // --targets FILE, read by the caller (ParseTargetsText)
  int baudIndex = DEFAULT_BAUD_INDEX;  // --baud, for every serial target
  bool baudGiven = false;
  bool json = false;
  int parallel = 64;  // --parallel N: sensors served at once, up to kMostParallel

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

// The name of an option argument: "--name=value" -> "--name"; any other argument
// is all name.
std::string OptionName(const std::string &arg);
// The value of the option at args[*i]: from "--name=value", or, when takesValue,
// the next argument (*i moves on to it). False with *error when a value is missing
// or given to an option that takes none.
bool TakeOptionValue(const std::vector<std::string> &args, size_t *i, bool takesValue,
                     std::string *value, std::string *error);

// The largest targets file read (tens of thousands of sensors), and the
// characters a sensor's name may have: it becomes part of file names and topics.
enum : size_t { TARGETS_FILE_LIMIT = 1u << 20 };
enum { kSensorNameLimit = 64 };

// A targets file, shared by every command and the monitor: one sensor a line,
// "HOST[:PORT]", "COMn" or a device path, optionally named by "NAME = " before
// it (the name then stands for the sensor in reports, {} and topics). Blank
// lines are skipped; '#' at a line's start, or after a blank in the address
// part, begins a comment (a name may hold '#', as the monitor's names always
// could: the first '=' of a line ends its name); a UTF-8 byte-order mark at the
// start is passed over. A control byte (a NUL
// included) anywhere, or a name that CheckSensorName refuses, is an error with
// its line. Serial targets take baudIndex.
bool ParseTargetsText(const std::string &text, int baudIndex, std::vector<LinkTarget> *targets,
                      std::string *error);
// A sensor's name: UTF-8 text without control bytes, at most kSensorNameLimit
// characters. False with a one-line reason.
bool CheckSensorName(const std::string &name, std::string *error);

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
std::string VersionText(void);
