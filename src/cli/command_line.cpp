// kld7q's argument rules: options may stand before or after the command; each
// command accepts only its own options, so a misplaced one is named, not ignored.
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// Parser and help share these rows: FindCommand and CommandName search them, while UsageText and
// CommandUsageText build their pages from them, so a command's name and its help change together.
struct CommandEntry {
  Command command;
  const char *name;
  // Empty, never null, for a command without arguments: Synopsis reads the first character.
  const char *synopsis;  // after the name
  // Each line, the last one too, must end with a newline, because Indented drops an unterminated
  // rest.
  const char *summary;   // lines of the usage text, each indented by the caller
  // Decides only whether CommandUsageText adds the remark on '-'; the parser does not consult it.
  bool writesFile;       // a FILE it writes may be '-'
};
// The order of the rows is the order in the usage text. ParseCommandLine's "no command given"
// message lists the names by hand and has to follow changes here. monitor has no row, so
// FindCommand returns null for it.
const CommandEntry kCommands[] = {
    {Command::kIdentify, "identify", "", "echo check, firmware text, supported type or not\n",
     false},
    {Command::kGet, "get", "[--from ram|eeprom] [-o FILE]",
     "read the parameter set (repaired as the window does);\n"
     "FILE is a parameter file the window loads\n",
     true},
    {Command::kSend, "send", "FILE [--to ram|eeprom] [--verify]",
     "write a parameter file to the sensor; what the file\n"
     "does not name keeps the target memory's value;\n"
     "--verify reads it back and compares\n",
     false},
    {Command::kStream, "stream",
     "(--frames N | --seconds S) [--interval S | --rate HZ] [--csv FILE]",
     "measurement frames with a timestamp each, as fast\n"
     "as the sensor answers or at most one every S\n"
     "seconds (HZ a second), on a fixed schedule; Ctrl-C\n"
     "ends early and keeps the file complete; --json\n"
     "without --csv: one JSON line per frame as it comes,\n"
     "then the summary line\n",
     true},
    {Command::kCurves, "curves", "[--channels 0,1,2] [--csv FILE]",
     "raw and normalised trigger curves\n", true},
    {Command::kBaud, "baud", "RATE|INDEX",
     "switch the sensor's serial rate (serial links\n"
     "only): 9600, 19200, 38400, 57600, 115200, or its\n"
     "index 0 to 4\n",
     false},
};

// MOST: kMostParallel.
const char kLinkOptionsText[] = R"(Link (on every command):
  --tcp HOST[:PORT]        sensor or network adapter (port 10001 when omitted);
                           give several to run the command on every sensor
  --serial COMn|DEVICE     serial port by COM number (as comports.map names it)
                           or device path
  --baud RATE              serial rate: 9600, 19200 (default), 38400, 57600, 115200
  --targets FILE           one HOST[:PORT], COMn or device per line, or
                           NAME = HOST[:PORT] to name it ('#' comments)
  --parallel N             with several sensors, at most N at once (1 to MOST,
                           default 64)

Through the broker (a sensor that a kld7q monitor watches, on any machine):
  --mqtt URL               mqtt://HOST[:1883] or mqtts://HOST[:8883]; one
                           connection for the whole run
  --sensor NAME            the sensor as its monitor publishes it; give several
                           to run the command on each; --targets FILE then
                           holds one NAME a line (NAME = HOST[:PORT] lines, as a
                           monitor reads them, name NAME)
  --topic-prefix PREFIX    the monitors' prefix (default kld7q)
  --cafile FILE            certificate authorities (mqtts; default: the system's)
  --cert FILE --key FILE   client certificate and key (mqtts)
  --mqtt-user NAME         user name; the password comes from
                           --mqtt-password-file FILE (its first line) or else
                           the environment variable KLD7Q_MQTT_PASSWORD
  --answer-wait S          how long a monitor may take to answer (default 20)
  Frames and the serial rate are the monitor's: its frame topic carries every
  frame, and it keeps the line's rate.
)";

// monitor parses its own options (monitor_command.cpp); listed here with the others.
const char kMonitorUsageText[] = R"(  monitor [--rate HZ] [--mqtt URL] [--csv-dir DIR]
                           watch sensors until stopped, publishing to an MQTT
                           broker ('kld7q monitor --help' tells more)
)";

// Starts with a line break and ends without one, since kClosingText brings its own. So it can
// stand before kClosingText or be left out, as CommandUsageText does for commands that write no
// file.
const char kStandardOutputText[] = "\nA FILE named '-' is standard output.";
const char kClosingText[] = R"(
{} in a file name is the sensor's name (get -o set-{}.ini, send set-{}.ini).
With --targets or more than one link, a file written must contain {}, and
each sensor gets one result line, then a summary.
Ctrl-C or SIGTERM stops before the next write to a sensor or a file.
Exit status: 0 success, 1 a sensor or link failed, 2 usage error,
130 (SIGINT) or 143 (SIGTERM) stopped.
)";

// Exact, case-sensitive match. The result points into the static table, so it stays valid and
// nobody frees it; null means no such command.
const CommandEntry *FindCommand(const std::string &name) {
  for (const CommandEntry &entry : kCommands)
    if (name == entry.name) return &entry;
  return nullptr;
}

std::string Synopsis(const CommandEntry &entry) {
  return *entry.synopsis == '\0' ? entry.name : std::string(entry.name) + " " + entry.synopsis;
}

std::string LinkOptionsText() {
  std::string text = kLinkOptionsText;
  // Replaces the first MOST only, giving "1 to 100000" with the present kMostParallel. The word
  // must stay in the text: without it find returns npos and replace throws std::out_of_range.
  return text.replace(text.find("MOST"), 4, std::to_string(kMostParallel));
}

// Puts width blanks before each line. A line is emitted only when its newline is met, so text
// after the last newline is lost. Width 0 copies the lines unchanged, as CommandUsageText wants.
std::string Indented(const char *lines, size_t width) {
  std::string text, line;
  for (const char *c = lines; *c != '\0'; ++c) {
    if (*c != '\n') {
      line += *c;
      continue;
    }
    text += std::string(width, ' ') + line + "\n";
    line.clear();
  }
  return text;
}

// Which command an option belongs to; kNone: every command.
struct OptionEntry {
  const char *name;
  // HelpWanted also relies on this to step over a value, so a wrong flag would make it take the
  // value for the command.
  bool takesValue;
  // ParseCommandLine accepts the option when the command equals only or alsoFor. An option of a
  // single command repeats it in both; --csv uses the pair for stream and curves.
  Command only;
  Command alsoFor;
};
// A new option needs a row here and a branch in ParseCommandLine's second option loop, which gives
// the value its meaning.
const OptionEntry kOptions[] = {
    {"--tcp", true, Command::kNone, Command::kNone},
    {"--serial", true, Command::kNone, Command::kNone},
    {"--baud", true, Command::kNone, Command::kNone},
    {"--targets", true, Command::kNone, Command::kNone},
    {"--parallel", true, Command::kNone, Command::kNone},
    {"--json", false, Command::kNone, Command::kNone},
    {"--mqtt", true, Command::kNone, Command::kNone},
    {"--sensor", true, Command::kNone, Command::kNone},
    {"--topic-prefix", true, Command::kNone, Command::kNone},
    {"--cafile", true, Command::kNone, Command::kNone},
    {"--cert", true, Command::kNone, Command::kNone},
    {"--key", true, Command::kNone, Command::kNone},
    {"--mqtt-user", true, Command::kNone, Command::kNone},
    {"--mqtt-password-file", true, Command::kNone, Command::kNone},
    {"--answer-wait", true, Command::kNone, Command::kNone},
    {"--from", true, Command::kGet, Command::kGet},
    {"-o", true, Command::kGet, Command::kGet},
    {"--output", true, Command::kGet, Command::kGet},
    {"--to", true, Command::kSend, Command::kSend},
    {"--verify", false, Command::kSend, Command::kSend},
    {"--frames", true, Command::kStream, Command::kStream},
    {"--seconds", true, Command::kStream, Command::kStream},
    {"--interval", true, Command::kStream, Command::kStream},
    {"--rate", true, Command::kStream, Command::kStream},
    {"--csv", true, Command::kStream, Command::kCurves},
    {"--channels", true, Command::kCurves, Command::kCurves},
};

const OptionEntry *FindOption(const std::string &name) {
  for (const OptionEntry &entry : kOptions)
    if (name == entry.name) return &entry;
  return nullptr;
}

// Letter case does not matter, so EEPROM works as eeprom does. On any other word *memory keeps its
// value. The unsigned char matters because std::tolower is undefined for negative values.
bool ParseMemory(const std::string &text, int *memory) {
  std::string lower;
  for (unsigned char c : text) lower += static_cast<char>(std::tolower(c));
  if (lower == "ram")
    *memory = MEMORY_RAM;
  else if (lower == "eeprom")
    *memory = MEMORY_EEPROM;
  else
    return false;
  return true;
}

// A decimal number, with an exponent if wished (1e-3); no hexadecimal, no
// "inf" or "nan", no blanks.
bool ParseSeconds(const std::string &text, double *seconds) {
  if (text.empty() || text.size() > 20) return false;
  // strtod alone would also take "inf", "nan", "0x10" and leading blanks; this filter stops them
  // first. It checks characters, not their order, so "1-2" passes here and fails below, where
  // strtod stops at the '-'.
  for (unsigned char c : text)
    if (!std::isdigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return false;
  char *end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed and the result lie above 0 and at most 1e7. "1e400" overflows
  // to infinity and is refused by isfinite. Excluding 0 also lets --rate divide by the value.
  if (end == nullptr || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e7)
    return false;
  *seconds = value;
  return true;
}

bool ParseChannels(const std::string &text, std::vector<int> *channels) {
  std::vector<int> parsed;
  std::stringstream list(text);
  std::string item;
  // Indexed by channel number; the range check in the loop runs before the index is used, so it
  // stays within 0 to 2.
  bool seen[3] = {false, false, false};
  while (std::getline(list, item, ',')) {
    long channel = 0;
    // A repeated channel is an error, not merged: "0,0" fails, while "2,0" passes and yields 0, 2.
    if (!ParseWholeNumber(item, 0, 2, &channel) || seen[channel]) return false;
    seen[channel] = true;
  }
  // getline reports no empty item after a final comma, so "0," would otherwise pass as channel 0.
  if (text.empty() || text.back() == ',') return false;
  for (int c = 0; c < 3; ++c)
    if (seen[c]) parsed.push_back(c);  // always requested in the order 0, 1, 2
  if (parsed.empty()) return false;
  *channels = parsed;
  return true;
}

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// "--help" anywhere asks for help, before any other rule: the usage of the
// command named on the line, or the whole usage.
bool HelpWanted(const std::vector<std::string> &args, Command *command) {
  bool wanted = false, positionalSeen = false;
  *command = Command::kNone;
  // The scan goes on after --help is found, so "--help get" and "get --help" both name get. In
  // "foo get --help" the first word is no command, later words are not tried, and the whole usage
  // is shown.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Words after "--" are plain arguments, so a --help there is not a request for help.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      wanted = true;
    } else if (arg.size() >= 2 && arg[0] == '-') {
      const OptionEntry *option = FindOption(arg);
      // Without this step "--csv --help" would ask for help, and in "--tcp get" the host would
      // pass for the command.
      if (option != nullptr && option->takesValue) ++i;  // its value is no command
    } else if (!positionalSeen) {
      positionalSeen = true;  // the first word is the command, if it is one
      if (const CommandEntry *entry = FindCommand(arg)) *command = entry->command;
    }
  }
  return wanted;
}

}  // namespace

// Gives an empty string, not null, for a value without a row, such as kNone.
const char *CommandName(Command command) {
  for (const CommandEntry &entry : kCommands)
    if (entry.command == command) return entry.name;
  return "";
}

ParseOutcome ParseCommandLine(const std::vector<std::string> &args, CliOptions *options,
                              std::string *error) {
  // Everything is collected here and copied to *options only for kRun and kHelp, so after a usage
  // error or --version the caller's options are untouched.
  CliOptions parsed;
  std::vector<std::string> positional;
  std::vector<std::string> serialTexts, sensorNames;
  bool directTarget = false, brokerOption = false;
  // The command may come after its options, as in "--csv f.csv stream", so the first loop only
  // collects pairs and the second judges them once the command is known.
  std::vector<std::pair<std::string, std::string>> given;  // option, value: checked per command
  int baudIndex = DEFAULT_BAUD_INDEX;
  bool framesGiven = false, secondsGiven = false, intervalGiven = false;

  // Runs before the syntax checks, so a line with an unknown option or a missing file name still
  // gets its help.
  if (HelpWanted(args, &parsed.command)) {
    *options = parsed;
    return ParseOutcome::kHelp;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Arguments are handled from left to right, so an error in an earlier one is reported instead
    // of the version.
    if (arg == "--version") return ParseOutcome::kVersion;
    if (arg == "--") {
      // The rest is taken as it stands, which lets send name a file that starts with a dash: "send
      // -- -x.ini".
      positional.insert(positional.end(), args.begin() + i + 1, args.end());
      break;
    }
    // A lone "-" counts as an argument, not as an option.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    const std::string name = OptionName(arg);
    // Comes before the table lookup, so a password option gets its own message, not "unknown
    // option".
    if (IsPasswordOnCommandLine(name, error)) return ParseOutcome::kUsageError;
    const OptionEntry *option = FindOption(name);
    if (option == nullptr) {
      *error = "unknown option " + Quoted(name);
      return ParseOutcome::kUsageError;
    }
    std::string value;
    // Receives the address of i so that it can move past a value given as the next argument.
    if (!TakeOptionValue(args, &i, option->takesValue, &value, error))
      return ParseOutcome::kUsageError;
    given.emplace_back(name, value);
  }

  if (positional.empty()) {
    *error = "no command given (identify, get, send, stream, curves or baud)";
    return ParseOutcome::kUsageError;
  }
  if (const CommandEntry *entry = FindCommand(positional[0])) parsed.command = entry->command;
  if (parsed.command == Command::kNone) {
    *error = "unknown command " + Quoted(positional[0]);
    return ParseOutcome::kUsageError;
  }
  const std::string command = positional[0];
  // Counts the command word itself: send and baud need one more word, the others none. As
  // positional is not empty here, the "too few" branch can only mean send or baud, which is why
  // its message knows just those two.
  const size_t wanted =
      parsed.command == Command::kSend || parsed.command == Command::kBaud ? 2 : 1;
  if (positional.size() < wanted) {
    *error = parsed.command == Command::kSend ? "send needs a parameter file"
                                              : "baud needs a rate or a baud index from 0 to 4";
    return ParseOutcome::kUsageError;
  }
  if (positional.size() > wanted) {
    *error = "unexpected argument " + Quoted(positional[wanted]) + " for " + command;
    return ParseOutcome::kUsageError;
  }
  if (parsed.command == Command::kSend) parsed.parameterFile = positional[1];
  if (parsed.command == Command::kBaud) {
    // A rate as --baud takes it, or its index as the sensor's protocol numbers it.
    long index = 0;
    int rateIndex = 0;
    std::string unused;
    // The index is tried first. "3" becomes index 3; "57600" is outside 0 to 4 and goes on to
    // ParseBaudRate. That call's own reason is dropped, since the message below names both forms.
    if (ParseWholeNumber(positional[1], 0, 4, &index)) {
      parsed.newBaudIndex = static_cast<int>(index);
    } else if (ParseBaudRate(positional[1], &rateIndex, &unused)) {
      parsed.newBaudIndex = rateIndex;
    } else {
      *error = "baud " + Quoted(positional[1]) +
               " is no rate (9600, 19200, 38400, 57600, 115200) nor index 0 to 4";
      return ParseOutcome::kUsageError;
    }
  }

  for (const auto &[name, value] : given) {
    // Not null: only names that FindOption knew were put into given.
    const OptionEntry *option = FindOption(name);
    if (option->only != Command::kNone && option->only != parsed.command &&
        option->alsoFor != parsed.command) {
      *error = "option " + name + " does not apply to " + command;
      return ParseOutcome::kUsageError;
    }
    // Branches clear ok when they refuse a value, and each refusal must leave a reason in *error.
    // Options that may be repeated and hold one value, such as --csv, keep the last one.
    bool ok = true;
    if (name == "--tcp") {
      LinkTarget target;
      ok = ParseTcpTarget(value, &target, error);
      if (ok) parsed.targets.push_back(target);
      directTarget = true;
    } else if (name == "--serial") {
      // Kept as text for now: a serial target needs the rate, and --baud may still follow.
      serialTexts.push_back(value);
      directTarget = true;
    } else if (name == "--mqtt") {
      ok = ParseBrokerUrl(value, &parsed.broker, error);
      parsed.mqtt = true;
    } else if (name == "--sensor") {
      ok = CheckSensorName(value, error);
      // Puts the option and its value before the reason that CheckSensorName wrote, so with
      // several --sensor options the faulty one can be told.
      if (!ok) *error = "--sensor " + Quoted(value) + ": " + *error;
      sensorNames.push_back(value);
    } else if (name == "--topic-prefix") {
      ok = CheckTopicPrefix(value, error);
      parsed.topicPrefix = value;
      brokerOption = true;
    } else if (name == "--answer-wait") {
      double seconds = 0;
      ok = ParseSeconds(value, &seconds) && seconds >= 0.1 && seconds <= 3600;
      // Stored in whole milliseconds: 2.5 seconds become 2500, and the smallest accepted value,
      // 0.1, becomes 100.
      parsed.answerWaitMs = static_cast<int>(std::lround(seconds * 1000));
      brokerOption = true;
      if (!ok) *error = "--answer-wait takes seconds from 0.1 to 3600, not " + Quoted(value);
    } else if (IsBrokerOption(name)) {
      ok = TakeBrokerOption(name, value, &parsed.broker, &parsed.passwordFile, error);
      brokerOption = true;
    } else if (name == "--baud") {
      ok = ParseBaudRate(value, &baudIndex, error);
      parsed.baudGiven = true;
    } else if (name == "--targets") {
      parsed.targetsFile = value;
    } else if (name == "--parallel") {
      long parallel = 0;
      ok = ParseWholeNumber(value, 1, kMostParallel, &parallel);
      parsed.parallel = static_cast<int>(parallel);
      if (!ok)
        *error = "--parallel takes a whole number from 1 to " + std::to_string(kMostParallel) +
                 ", not " + Quoted(value);
    } else if (name == "--json") {
      parsed.json = true;
    } else if (name == "--from" || name == "--to") {
      ok = ParseMemory(value, &parsed.memory);
      if (!ok) *error = name + " takes ram or eeprom, not " + Quoted(value);
    } else if (name == "-o" || name == "--output") {
      parsed.outputFile = value;
      ok = !value.empty();
      if (!ok) *error = name + " needs a file name";
    } else if (name == "--verify") {
      parsed.verify = true;
    } else if (name == "--frames") {
      ok = ParseWholeNumber(value, 1, 1000000000, &parsed.frames);
      framesGiven = true;
      if (!ok) *error = "--frames takes a whole number from 1, not " + Quoted(value);
    } else if (name == "--seconds") {
      ok = ParseSeconds(value, &parsed.seconds);
      secondsGiven = true;
      if (!ok) *error = "--seconds takes a positive number of seconds, not " + Quoted(value);
    } else if (name == "--interval" || name == "--rate") {
      double number = 0;
      // --interval and --rate set the same field, so a second one of either kind is refused
      // instead of overriding the first. intervalGiven is set after the message is chosen, because
      // the message depends on its earlier state.
      ok = !intervalGiven && ParseSeconds(value, &number);
      // Stored as seconds between frames: "--rate 4" and "--interval 0.25" both give 0.25.
      // Computed only when ok, as number is still 0 after a failed parse.
      if (ok) parsed.interval = name == "--rate" ? 1.0 / number : number;
      if (!ok)
        *error = intervalGiven ? "give either --interval or --rate, once"
                 : name == "--rate"
                     ? "--rate takes a positive number of samples a second, not " + Quoted(value)
                     : "--interval takes a positive number of seconds, not " + Quoted(value);
      intervalGiven = true;
    } else if (name == "--csv") {
      parsed.csvFile = value;
      ok = !value.empty();
      if (!ok) *error = "--csv needs a file name";
    } else if (name == "--channels") {
      ok = ParseChannels(value, &parsed.channels);
      if (!ok) *error = "--channels takes channel numbers 0 to 2 such as 0,2, not " + Quoted(value);
    }
    // The first refused option ends parsing, so one reason is reported even if several are wrong.
    if (!ok) return ParseOutcome::kUsageError;
  }

  // Now the final rate is known, so "--serial COM3 --baud 115200" works in either order. As a
  // result serial targets follow all --tcp targets in the list, whatever their order on the
  // command line.
  for (const std::string &text : serialTexts) {
    LinkTarget target;
    target.baudIndex = baudIndex;
    if (!ParseSerialTarget(text, &target, error)) return ParseOutcome::kUsageError;
    parsed.targets.push_back(target);
  }
  // Rules between options wait until all have been read, so their order on the line does not
  // matter.
  if (parsed.mqtt) {
    if (directTarget) {
      *error =
          "--tcp and --serial reach a sensor directly: with --mqtt, name the sensors with "
          "--sensor NAME or --targets FILE";
      return ParseOutcome::kUsageError;
    }
    if (parsed.baudGiven) {
      *error = "--baud sets a serial line's rate: through the broker the monitor keeps it";
      return ParseOutcome::kUsageError;
    }
    // The stream message uses the prefix in force: with the default it points to
    // kld7q/<sensor>/frame.
    if (parsed.command == Command::kStream || parsed.command == Command::kBaud) {
      *error = parsed.command == Command::kStream
                   ? "stream does not go through the broker: its monitor publishes every frame "
                     "on " +
                         parsed.topicPrefix + "/<sensor>/frame"
                   : "baud does not go through the broker: the monitor owns the line";
      return ParseOutcome::kUsageError;
    }
    // Such a target carries only a name; which sensor it means is settled by the monitor that
    // publishes it.
    for (const std::string &sensor : sensorNames) {
      LinkTarget target;
      target.name = sensor;
      parsed.targets.push_back(target);
    }
  } else if (!sensorNames.empty() || brokerOption) {
    *error =
        (sensorNames.empty() ? std::string("the broker options need")
                             : std::string("--sensor names a sensor behind a monitor: it needs")) +
        " --mqtt URL";
    return ParseOutcome::kUsageError;
  }
  // With --targets an empty list is fine for now: the caller adds the file's entries later, and
  // CheckTargets then refuses a list that is still empty.
  if (parsed.targets.empty() && parsed.targetsFile.empty()) {
    *error = parsed.mqtt ? "no sensor given: use --sensor NAME or --targets FILE"
                         : "no sensor given: use --tcp HOST[:PORT], --serial COMn|DEVICE or "
                           "--targets FILE";
    return ParseOutcome::kUsageError;
  }
  // Equal flags mean both or neither were given; exactly one limit has to end the stream.
  if (parsed.command == Command::kStream && framesGiven == secondsGiven) {
    *error = "stream needs either --frames N or --seconds S";
    return ParseOutcome::kUsageError;
  }
  // Two writers would mix JSON with file content in one output, and neither could be parsed.
  if (parsed.json && (IsStandardOutput(parsed.outputFile) || IsStandardOutput(parsed.csvFile))) {
    *error = "--json and a file '-' would both write standard output";
    return ParseOutcome::kUsageError;
  }
  parsed.baudIndex = baudIndex;
  *options = parsed;
  return ParseOutcome::kRun;
}

bool CheckTargets(const CliOptions &options, std::string *error) {
  if (options.targets.empty()) {
    *error = "the targets file names no sensor";
    return false;
  }
  if (options.mqtt) {
    // Names stay apart as topic levels, where the monitors publish them.
    std::map<std::string, const LinkTarget *> topics;
    for (const LinkTarget &target : options.targets) {
      const std::string topic = TopicSafeName(target.Name());
      // Compared after TopicSafeName, so a name that only becomes the reserved level through
      // conversion is caught as well.
      if (topic == kMonitorsLevel) {
        *error = "no sensor is named '" + topic + "': the monitors' own topics stand under it";
        return false;
      }
      auto [other, added] = topics.emplace(topic, &target);
      if (added) continue;
      *error = other->second->Name() == target.Name()
                   ? "sensor " + target.Name() + " is named twice"
                   : "sensors " + other->second->Name() + " and " + target.Name() +
                         " are one sensor in topics (" + topic + ")";
      return false;
    }
  }
  // One TCP target refuses the whole run, before any sensor's rate has been changed.
  if (options.command == Command::kBaud) {
    for (const LinkTarget &target : options.targets) {
      if (!target.serial) {
        *error = "baud changes a serial line's rate: " + target.Name() + " is a TCP link";
        return false;
      }
    }
  }
  // An option that changes nothing is a mistake the user wants to hear of.
  if (options.baudGiven && std::none_of(options.targets.begin(), options.targets.end(),
                                        [](const LinkTarget &target) { return target.serial; })) {
    *error = "--baud sets a serial line's rate, and no serial port is given (a TCP link has none)";
    return false;
  }
  if (ManySensors(options)) {
    // stream needs the file even with --json, whereas curves below can do with --json alone.
    if (options.command == Command::kStream && options.csvFile.empty()) {
      *error =
          "with --targets or more than one link, stream needs --csv FILE with {} for the "
          "sensor's name";
      return false;
    }
    if (options.command == Command::kCurves && options.csvFile.empty() && !options.json) {
      *error =
          "with --targets or more than one link, curves needs --csv FILE with {} for the "
          "sensor's name, or --json";
      return false;
    }
    // '-' contains no {}, so this also refuses standard output for many sensors. parameterFile is
    // left out on purpose of the rule: one file may be sent to every sensor.
    for (const std::string *file : {&options.outputFile, &options.csvFile}) {
      if (!file->empty() && file->find("{}") == std::string::npos) {
        *error =
            "with --targets or more than one link, the file name needs {} for the sensor's "
            "name, as in " +
            std::string("set-{}.ini");
        return false;
      }
    }
  }
  return true;
}

bool EachFileNameOnce(const CliOptions &options, std::string *error) {
  for (const std::string *file : {&options.outputFile, &options.csvFile, &options.parameterFile}) {
    // Without {} there is nothing to tell apart: CheckTargets has refused such output files for
    // many sensors, and a shared parameter file is only read.
    if (file->find("{}") == std::string::npos) continue;
    std::map<std::string, const LinkTarget *> names;
    for (const LinkTarget &target : options.targets) {
      // Compares the finished names, since different sensors can meet there: "a:1" and "a_1" both
      // turn into "a_1".
      auto [other, added] = names.emplace(FileNameForTarget(*file, target), &target);
      if (added) continue;
      *error = other->second->Name() + " and " + target.Name() + " both map to the file name " +
               other->first;
      return false;
    }
  }
  return true;
}

// Letters, digits, '.' and '-' stay and everything else becomes '_', so a target named
// "gate:10001" turns "set-{}.ini" into "set-gate_10001.ini". Path separators in the name are
// replaced too, while those in pattern are kept.
std::string FileNameForTarget(const std::string &pattern, const LinkTarget &target) {
  std::string name;
  for (char c : target.Name())
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  std::string result = pattern;
  // Replaces every {} in the pattern and resumes behind the inserted name. A pattern without {}
  // comes back unchanged.
  for (size_t at = result.find("{}"); at != std::string::npos; at = result.find("{}", at))
    result.replace(at, 2, name), at += name.size();
  return result;
}

std::string UsageText(void) {
  std::string text = R"(Usage: kld7q [LINK] COMMAND [OPTIONS] [--json]

Configures and reads KLD-7Q sensors over TCP or a serial line, with the same
link and parameter code as the window.

)";
  text += LinkOptionsText();
  text += "\nCommands (kld7q COMMAND --help for one of them):\n";
  // Summaries start at column 27. "  baud RATE|INDEX" has 17 characters and gets 10 blanks, and
  // substr(27) removes the indent of its first summary line. A head of 27 or more, such as get's,
  // stands on its own line with the summary below.
  for (const CommandEntry &entry : kCommands) {
    const std::string head = std::string("  ") + Synopsis(entry);
    const std::string lines = Indented(entry.summary, 27);
    if (head.size() >= 27)
      text += head + "\n" + lines;
    else
      text += head + std::string(27 - head.size(), ' ') + lines.substr(27);
  }
  text += kMonitorUsageText;
  text += R"(
Other options:
  --json                   machine-readable output
  -h, --help               this text
  --version                program version
)";
  return text + kStandardOutputText + kClosingText;
}

// kNone matches no row and falls through to the whole usage, so the caller can pass on the command
// from a kHelp outcome without checking it.
std::string CommandUsageText(Command command) {
  for (const CommandEntry &entry : kCommands) {
    if (entry.command != command) continue;
    std::string text = "Usage: kld7q [LINK] " + Synopsis(entry) + " [--json]\n\n" +
                       Indented(entry.summary, 0) + "\n" + LinkOptionsText();
    return text + (entry.writesFile ? kStandardOutputText : "") + kClosingText;
  }
  return UsageText();
}
