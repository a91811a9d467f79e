// kld7q monitor's command line.
#include "monitor_command.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "broker_service.h"
#include "csv_directory.h"
#include "file_io.h"
#include "gateway.h"
#include "line_queue.h"
#include "monitor_log.h"
#include "options.h"
#include "payloads.h"
#include "process.h"
#include "report.h"
#include "sensor.h"

namespace {

// Turns the monitor's command line into a MonitorOptions and runs the command. The parser goes
// over the arguments twice, first to split them into names and values, then to interpret the
// values; checks that depend on several options, such as name clashes, port range and broker
// settings, wait until everything is read. It works on a local copy, so the caller's options
// change only on success. RunMonitorCommand then starts the run time, refuses a sensor given
// twice, builds one link per target, binds the gateway ports if asked and blocks in RunMonitor.
// Targets, links, gateway ports and queues are matched by index, so their order must stay the same
// throughout.
constexpr size_t kClientIdLimit = 200;

// One row per accepted option. takesValue decides whether a value is read after the name, so a
// wrong flag would make a value look like the command word or the other way round.
struct MonitorOption {
  const char *name;
  bool takesValue;
};
// A new option needs a row here and a branch in the second loop of ParseMonitorCommandLine.
// Without a branch it falls through to TakeBrokerOption and counts as an option that needs --mqtt.
const MonitorOption kMonitorOptions[] = {
    {"--tcp", true},          {"--serial", true},     {"--baud", true},
    {"--targets", true},      {"--json", false},      {"--rate", true},
    {"--mqtt", true},         {"--cafile", true},     {"--cert", true},
    {"--key", true},          {"--mqtt-user", true},  {"--mqtt-password-file", true},
    {"--client-id", true},    {"--qos", true},        {"--topic-prefix", true},
    {"--buffer", true},       {"--csv-dir", true},    {"--gateway", true},
    {"--gateway-bind", true}, {"--read-only", false}, {"--allow-writes", false},
};

const MonitorOption *FindMonitorOption(const std::string &name) {
  for (const MonitorOption &option : kMonitorOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// Stable across restarts, so one monitor keeps one retained topic: the host and
// the targets file's name, or the first sensor's name without a file.
std::string DefaultClientId(const std::string &targetsFile, const MonitorTarget &first) {
  // The buffer starts zero-filled and its last byte is kept out of the call, so a host name that
  // fills it still ends in a terminator.
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, sizeof host, "localhost");
  // stem() drops the directory and the last extension only: "/etc/hall.3.txt" gives "hall.3".
  // Moving the file to another directory therefore keeps the id.
  const std::string line =
      targetsFile.empty() ? first.name : std::filesystem::path(targetsFile).stem().string();
  std::string id = "kld7q-" + TopicSafeName(host) + "-" + TopicSafeName(line);
  if (id.size() > kClientIdLimit) {
    // The limit counts bytes, so the cut may fall inside a UTF-8 character. With E2 82 left of E2
    // 82 AC, the loop removes 82 and the last step removes the lead byte E2. A non-ASCII character
    // that ends exactly at the limit is dropped too, which costs a character but leaves valid
    // UTF-8.
    id.resize(kClientIdLimit);  // and no character cut in two
    while (!id.empty() && (static_cast<unsigned char>(id.back()) & 0xC0) == 0x80) id.pop_back();
    if (!id.empty() && static_cast<unsigned char>(id.back()) >= 0xC0) id.pop_back();
  }
  return id;
}

// Names stay apart after every mapping they go through: the topic level, the
// monitors' own level, and with CSV files their file names.
bool CheckSensorNames(const std::vector<MonitorTarget> &targets, bool csv, std::string *error) {
  // Mapped name to the target that took it first, so that a clash can name both sensors. The
  // pointers go into targets, which must not change while the maps are in use.
  std::map<std::string, const MonitorTarget *> topics, files;
  for (const MonitorTarget &target : targets) {
    if (target.name == kMonitorsLevel) {
      *error = "no sensor may be named '" + std::string(kMonitorsLevel) +
               "': the monitors' own topics stand under it; name it otherwise (NAME = HOST in "
               "--targets)";
      return false;
    }
    // emplace leaves an existing entry alone, so on a clash topic->second is still the earlier
    // target. Equal given names get the plain message; different ones that map to the same name
    // get both originals shown.
    auto [topic, newTopic] = topics.emplace(target.name, &target);
    if (!newTopic) {
      *error = topic->second->given == target.given
                   ? "two sensors named '" + target.name + "'"
                   : "sensors '" + topic->second->given + "' and '" + target.given +
                         "' both become '" + target.name + "' in topics";
      *error += ": name them apart (NAME = HOST in --targets)";
      return false;
    }
    // File names are mapped more coarsely than topics: "a b" and "a_b" are two topics but one CSV
    // stem. The second check is therefore needed, and only when CSV files are written.
    if (!csv) continue;
    const std::string stem = CsvDirectory::FileStem(target.name);
    auto [file, newFile] = files.emplace(stem, &target);
    if (!newFile) {
      *error = "sensors '" + file->second->given + "' and '" + target.given +
               "' would share the CSV files " + stem +
               "_<date>.csv: name them apart (NAME = HOST in --targets)";
      return false;
    }
  }
  return true;
}

// Leaves *rate alone on failure. Zero as a number is refused, so the value 0, which means unpaced,
// can only come from the word max.
bool ParseRate(const std::string &text, double *rate) {
  if (text == "max") {
    *rate = 0;
    return true;
  }
  char *end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "10x" is caught by *end. It also accepts
  // "inf" and "nan", which isfinite refuses. Forms such as "1e3" pass and mean 1000.
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value) || value <= 0 ||
      value > 10000)
    return false;
  *rate = value;
  return true;
}

// A numeric address, IPv4 or IPv6: nothing is looked up.
bool NumericAddress(const std::string &text) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST keeps the call from asking a name server: "localhost" fails at once instead of
  // being resolved, while "::1" passes.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo *found = nullptr;
  const bool numeric = !text.empty() && getaddrinfo(text.c_str(), "0", &hints, &found) == 0;
  // found stays null when the text is empty or the call fails, and then there is no list to free.
  if (found != nullptr) freeaddrinfo(found);
  return numeric;
}

}  // namespace

// Looks for the first argument that is neither an option nor an option's value and compares it
// with the command word. With "--rate 5 monitor" the 5 is skipped and the answer is true; with
// "--tcp monitor" the word is a host and the answer is false.
bool IsMonitorCommand(const std::vector<std::string> &args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--") return i + 1 < args.size() && args[i + 1] == "monitor";
    if (arg.size() < 2 || arg[0] != '-') return arg == "monitor";
    const MonitorOption *option = FindMonitorOption(arg);
    // An argument not in the table, which includes the joined form "--rate=5", is passed over
    // alone, because its value, if it has one, is not a separate argument the table knows of.
    if (option != nullptr && option->takesValue) ++i;
  }
  return false;
}

// Appends to *targets, so sensors given on the command line stay in front. The name as written is
// kept beside the topic-safe one for use in messages.
bool ParseMonitorTargets(const std::string &text, int baudIndex,
                         std::vector<MonitorTarget> *targets, std::string *error) {
  // Parsed into a list of its own first, so a bad line anywhere in the text adds no target at all.
  std::vector<LinkTarget> parsed;
  if (!ParseTargetsText(text, baudIndex, &parsed, error)) return false;
  for (const LinkTarget &target : parsed)
    targets->push_back({TopicSafeName(target.Name()), target, target.Name()});
  return true;
}

MonitorParse ParseMonitorCommandLine(const std::vector<std::string> &args, MonitorOptions *options,
                                     std::string *error) {
  MonitorOptions parsed;
  // Serial targets are kept as text until the whole line is read, because --baud may come after
  // the --serial it applies to.
  std::vector<std::string> serialTexts, positional;
  std::string targetsFile, passwordFile, url;
  int baudIndex = DEFAULT_BAUD_INDEX;
  // brokerOption remembers that an option was given which means nothing without a broker;
  // gatewayBind does the same for --gateway-bind. Both are judged after the loop, so the order of
  // options does not matter.
  bool brokerOption = false, gatewayBind = false;
  // Starts at the default of MqttSettings and is copied back only when --mqtt was given.
  long buffer = static_cast<long>(parsed.broker.bufferFrames);

  // The first pass collects names and values without judging the values. A --help or --version it
  // reaches is thus answered even if an earlier option has a bad value, such as "--rate x --help".
  std::vector<std::pair<std::string, std::string>> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--help" || arg == "-h") return MonitorParse::kHelp;
    if (arg == "--version") return MonitorParse::kVersion;
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    const std::string name = OptionName(arg);
    // Comes before the table lookup, so that a password option gets its own message and not
    // "unknown option".
    if (IsPasswordOnCommandLine(name, error)) return MonitorParse::kUsageError;
    const MonitorOption *option = FindMonitorOption(name);
    if (option == nullptr) {
      *error = "unknown option '" + name + "'";
      return MonitorParse::kUsageError;
    }
    std::string value;
    // The index goes in by pointer, so a value standing in the next argument is consumed and not
    // read again as a word.
    if (!TakeOptionValue(args, &i, option->takesValue, &value, error))
      return MonitorParse::kUsageError;
    given.emplace_back(name, value);
  }
  // The command word must be the one positional argument. "monitor foo" complains about foo, while
  // a line without the word, or with a single other word, reports that there is no monitor
  // command.
  if (positional.size() != 1 || positional[0] != "monitor") {
    *error = positional.size() > 1 ? "unexpected argument '" + positional[1] + "'"
                                   : "no monitor command";
    return MonitorParse::kUsageError;
  }

  // The second pass works in the order given. Each --tcp and --serial adds a sensor, --targets may
  // come once, and for simple settings such as --rate the last one wins.
  for (const auto &[name, value] : given) {
    bool ok = true;
    if (name == "--tcp") {
      LinkTarget target;
      ok = ParseTcpTarget(value, &target, error);
      if (ok) parsed.targets.push_back({TopicSafeName(target.Name()), target, target.Name()});
    } else if (name == "--serial") {
      serialTexts.push_back(value);
    } else if (name == "--baud") {
      ok = ParseBaudRate(value, &baudIndex, error);
    } else if (name == "--targets") {
      ok = targetsFile.empty();
      if (!ok) *error = "--targets is given once: put the whole line in one file";
      targetsFile = value;
    } else if (name == "--json") {
      parsed.json = true;
    } else if (name == kAllowWritesOption) {
      parsed.allowWrites = true;
      brokerOption = true;
    } else if (name == "--rate") {
      ok = ParseRate(value, &parsed.rateHz);
      if (!ok)
        *error =
            "--rate takes frames per second above 0 up to 10000 (such as 10 or 0.5) or max, "
            "not '" +
            value + "'";
    } else if (name == "--mqtt") {
      url = value;
      ok = ParseBrokerUrl(value, &parsed.broker, error);
      parsed.mqtt = ok;
    } else if (name == "--qos") {
      long qos = 0;
      ok = ParseWholeNumber(value, 0, 1, &qos);
      parsed.broker.qos = static_cast<int>(qos);
      brokerOption = true;
      if (!ok) *error = "--qos takes 0 or 1, not '" + value + "'";
    } else if (name == "--buffer") {
      ok = ParseWholeNumber(value, 1, 100000000, &buffer);
      brokerOption = true;
      if (!ok)
        *error = "--buffer takes a number of frames from 1 to 100000000, not '" + value + "'";
    } else if (name == "--topic-prefix") {
      parsed.topicPrefix = value;
      ok = CheckTopicPrefix(value, error);
      brokerOption = true;
    } else if (name == "--client-id") {
      parsed.broker.clientId = value;
      ok = !value.empty() && value.size() <= 200;
      brokerOption = true;
      if (!ok) *error = "--client-id takes 1 to 200 characters";
    } else if (name == "--gateway") {
      long base = 0;
      // The range starts at 0, so -1, the default that means no gateway, cannot be typed in.
      ok = ParseWholeNumber(value, 0, 65535, &base);
      parsed.gatewayBase = static_cast<int>(base);
      if (!ok)
        *error =
            "--gateway takes the first sensor's port, 1 to 65535 (0: a free port each), not '" +
            value + "'";
    } else if (name == "--gateway-bind") {
      parsed.gatewayBind = value;
      gatewayBind = true;
      ok = NumericAddress(value);
      if (!ok)
        *error =
            "--gateway-bind takes a numeric address (such as 127.0.0.1, 0.0.0.0 or ::1), not '" +
            value + "'";
    } else if (name == "--read-only") {
      parsed.readOnly = true;
    } else if (name == "--csv-dir") {
      parsed.csvDir = value;
      std::error_code ec;
      // Creating a file in a directory takes write and search permission, hence both flags. The
      // error_code overload makes a failed lookup come back as false instead of an exception.
      ok = !value.empty() && std::filesystem::is_directory(value, ec) &&
           access(value.c_str(), W_OK | X_OK) == 0;
      if (!ok) *error = "--csv-dir " + value + " is no directory this program can write to";
    } else {  // the broker's files and user
      // Reached by the table's options that have no branch above: certificate files, user name and
      // password file.
      brokerOption = true;
      ok = TakeBrokerOption(name, value, &parsed.broker, &passwordFile, error);
    }
    if (!ok) return MonitorParse::kUsageError;
  }

  // Serial sensors follow all --tcp ones, and those of the targets file come last. This order also
  // sets the gateway ports: "--serial COM3 --tcp a --gateway 7000" puts a on 7000 and COM3 on
  // 7001.
  for (const std::string &text : serialTexts) {
    LinkTarget target;
    target.baudIndex = baudIndex;
    if (!ParseSerialTarget(text, &target, error)) return MonitorParse::kUsageError;
    parsed.targets.push_back({TopicSafeName(target.Name()), target, target.Name()});
  }
  // Read after the loop, so the baud rate in force for serial lines of the file is the final one
  // too.
  if (!targetsFile.empty()) {
    std::string text, why;
    if (!ReadWholeFile(targetsFile.c_str(), &text, TARGETS_FILE_LIMIT, &why)) {
      *error = "cannot read targets file " + targetsFile + ": " + why;
      return MonitorParse::kUsageError;
    }
    if (!ParseMonitorTargets(text, baudIndex, &parsed.targets, error)) {
      *error = targetsFile + ": " + *error;
      return MonitorParse::kUsageError;
    }
  }
  // Later code relies on at least one target: DefaultClientId is given targets.front().
  if (parsed.targets.empty()) {
    *error = "no sensor given: use --tcp HOST[:PORT], --serial COMn|DEVICE or --targets FILE";
    return MonitorParse::kUsageError;
  }
  if (!CheckSensorNames(parsed.targets, !parsed.csvDir.empty(), error))
    return MonitorParse::kUsageError;
  if (gatewayBind && parsed.gatewayBase < 0) {
    *error = "--gateway-bind needs --gateway PORT";
    return MonitorParse::kUsageError;
  }
  // The last sensor's port, counted in long. Base 65530 with 6 sensors ends at 65535 and passes;
  // with 7 it would be 65536 and is refused. Base 0 is left out, as each sensor then gets a free
  // port.
  const long lastPort = parsed.gatewayBase + static_cast<long>(parsed.targets.size()) - 1;
  if (parsed.gatewayBase > 0 && lastPort > 65535) {
    *error = "--gateway " + std::to_string(parsed.gatewayBase) + " leaves no port for all " +
             std::to_string(parsed.targets.size()) + " sensors (the last would be " +
             std::to_string(lastPort) + "; ports end at 65535)";
    return MonitorParse::kUsageError;
  }

  // Refused and not ignored, so that nobody believes frames go to a broker when no URL was given.
  if (!parsed.mqtt && (brokerOption || !passwordFile.empty())) {
    *error = "the broker options need --mqtt URL";
    return MonitorParse::kUsageError;
  }
  if (parsed.mqtt) {
    MqttSettings &broker = parsed.broker;
    broker.bufferFrames = static_cast<size_t>(buffer);
    // Runs once every broker option is known, whatever their order on the line. The password file
    // is handed over by name here and not opened in the loop.
    if (!CompleteBrokerSettings(passwordFile, &broker, error)) return MonitorParse::kUsageError;
    if (broker.clientId.empty())
      broker.clientId = DefaultClientId(targetsFile, parsed.targets.front());
  }
  *options = parsed;
  return MonitorParse::kRun;
}

// The defaults and limits in this text are written by hand. A change to a range in the parser,
// such as the 10000 of --rate or the 100000000 of --buffer, has to be repeated here.
std::string MonitorUsageText(void) {
  return R"(Usage: kld7q monitor TARGET... [--rate HZ|max] [--mqtt URL [BROKER OPTIONS]]
                    [--csv-dir DIR] [--gateway PORT [--gateway-bind ADDR]]
                    [--read-only] [--json]
  TARGET: --tcp HOST[:PORT] | --serial COMn|DEVICE, each as often as needed,
          and --targets FILE (once) for a whole line of sensors

Watches sensors until stopped (Ctrl-C or SIGTERM): identifies each, reads its
parameter set, then reads frames at --rate per second (above 0 up to 10000,
default 10; max: as fast as the sensor answers). A sensor that stops answering
goes offline and is tried again, 1 s doubling to 30 s.

A targets file has one sensor a line, "HOST[:PORT]", "COMn" or a device,
optionally named: "NAME = HOST[:PORT]"; '#' begins a comment. A sensor's name
(its address without one) stands in topics with '+', '#', '/' and control
characters made '_', and in CSV file names with every character but letters,
digits, '.' and '-' made '_'; names that meet after either are refused, and so
is the name "monitor" (the monitors' own topics).

Output (any of them together; with neither --mqtt nor --csv-dir, one JSON line
per frame on standard output):
  --mqtt URL               mqtt://HOST[:1883] or mqtts://HOST[:8883]
  --csv-dir DIR            one CSV per sensor and day: DIR/<sensor>_<date>.csv;
                           seconds count from the file's first row

Broker options:
  --cafile FILE            certificate authorities (mqtts; default: the system's)
  --cert FILE --key FILE   client certificate and key (mqtts)
  --mqtt-user NAME         user name; the password comes from
                           --mqtt-password-file FILE (its first line; an empty
                           line is no password) or else the environment
                           variable KLD7Q_MQTT_PASSWORD, never from the
                           command line
  --client-id ID           default kld7q-<host name>-<targets file name without
                           its extension, or the first sensor's name>: the
                           same at every start; two monitors need two ids
  --qos 0|1                default 1
  --topic-prefix PREFIX    default kld7q
  --buffer N               frames kept while the broker is away (1 to 100000000,
                           default 100000); beyond it the oldest are dropped
                           and counted
  --allow-writes           answer write requests (send) through the broker; each
                           write is logged and published as an event. Without
                           it they are refused; reads are always answered

Gateway (each sensor on a TCP port of its own, speaking the sensor's own
protocol, so the window, kld7q --tcp and other clients reach a watched sensor
through the monitor; their requests go to it between the monitor's polls):
  --gateway PORT           the first sensor on PORT, the next on PORT+1, ... in
                           the targets' order (0: a free port each); the log
                           and the sensor's state ("gateway") name each port
  --gateway-bind ADDR      the numeric address to listen on (default
                           127.0.0.1). The sensor's protocol has no
                           authentication: whoever reaches the port can write
                           the sensor unless --read-only; guard it with a
                           firewall or reach it through an SSH tunnel
  --read-only              clients' writes to RAM or EEPROM are refused with
                           the sensor's own error reply
  A client's baud-rate change is always refused that way: the monitor keeps
  the line at its rate. After a client's write the monitor reads the set
  again, publishes the parameters anew and logs who changed what.

Topics: PREFIX/<sensor>/frame, PREFIX/<sensor>/state (retained, naming the
monitor's client id, the gateway port and what requests it serves),
PREFIX/<sensor>/parameters (retained), PREFIX/<sensor>/event (a write by a
gateway client or a broker request: who, the memory, each field old and new),
PREFIX/monitor/<client id> (retained; the last will reads "offline").
Requests (identify, get, send, curves, frame) on PREFIX/<sensor>/request/KIND
are answered on PREFIX/<sensor>/response/KIND and on the request's MQTT 5
response topic; let only engineers publish them (the broker's ACL).
A targets file line may read NAME = HOST[:PORT] to name the sensor (at most 64
characters). --json writes the log on standard error as JSON lines.

Ctrl-C or SIGTERM stops the monitor: every sensor offline, files flushed, up to
5 s to hand what waits to the broker; a second Ctrl-C cuts that short.

Exit status: 0 stopped with nothing lost; 1 a failure: a gateway port could
not be bound, the broker refused the first connection (user name, password,
client id or certificate), standard output could not be written, or frames,
rows or messages were lost (each said in the log); 2 a usage error; 130 (143 for SIGTERM) when a second stop request
cut the hand-over short; 141 when the reader of standard output went away.
)";
}

namespace {

int MonitorUsageError(const std::string &error) {
  std::fprintf(stderr, "kld7q: monitor: %s\nTry 'kld7q monitor --help' for more information.\n",
               error.c_str());
  return EXIT_USAGE;
}

}  // namespace

// Each failure before RunMonitor returns its own exit status; from there on the status is what
// RunMonitor returns, except when the reader of standard output has gone.
int RunMonitorCommand(const std::vector<std::string> &args, char **argv) {
  MonitorOptions options;
  std::string error;
  switch (ParseMonitorCommandLine(args, &options, &error)) {
    case MonitorParse::kHelp:
      WriteOut(MonitorUsageText());  // failures are the caller's to say (kld7q's main)
      return EXIT_OK;
    case MonitorParse::kVersion:
      WriteOut(VersionText() + "\n");
      return EXIT_OK;
    case MonitorParse::kUsageError:
      return MonitorUsageError(error);
    case MonitorParse::kRun:
      break;
  }
  if (!StartSensorRuntime(argv)) {
    std::fprintf(stderr, "kld7q: the run time cannot start\n");
    return EXIT_FAILED;
  }
  // Two pollers on one sensor would take its connection from each other.
  std::vector<LinkTarget> sensors;
  for (const MonitorTarget &target : options.targets) sensors.push_back(target.link);
  if (!EachSensorOnce(sensors, &error)) return MonitorUsageError(error);
  InstallStopSignals();  // a closed pipe is then a write error (EPIPE), handled as such
  std::vector<std::unique_ptr<SensorLink>> links;
  // links[i] must belong to targets[i], since RunMonitor pairs them by index.
  for (const MonitorTarget &target : options.targets) links.push_back(MakeSessionLink(target.link));
  MonitorLog log(options.json);
  // The ports are bound before the first poll, so a client never finds a
  // sensor the monitor watches without its port.
  Gateway gateway(log);
  // queues owns the objects and lines holds plain pointers for the gateway and RunMonitor. Each
  // queue is allocated on its own, so its address holds while the vector grows.
  std::vector<std::unique_ptr<LineQueue>> queues;
  std::vector<LineQueue *> lines;
  if (options.gatewayBase >= 0) {
    std::vector<std::string> names;
    for (const MonitorTarget &target : options.targets) names.push_back(target.name);
    if (!gateway.Bind(options.gatewayBind, options.gatewayBase, names, &error)) {
      log.Say("monitor", error);
      return EXIT_FAILED;
    }
    for (size_t i = 0; i < options.targets.size(); ++i) {
      // With base 0 the port is known only after Bind. The address is stored before RunMonitor
      // gets the options, because it appears in the sensor's state.
      options.targets[i].gateway = gateway.Address(static_cast<int>(i));
      queues.push_back(std::make_unique<LineQueue>());
      lines.push_back(queues.back().get());
    }
    // Started only when every sensor has its queue, as the gateway takes the complete list in the
    // targets' order.
    gateway.Start(lines);
  }
  // Nothing in this function sets it; here a run ends by a stop signal or because standard output
  // takes no more.
  std::atomic<bool> stop{false};
  const int status = RunMonitor(options, std::move(links), log, stdout, stop, lines);
  // Must come before the function returns: locals are destroyed in reverse order, so the queues go
  // before the gateway that was given pointers to them.
  gateway.Stop();
  if (status == kMonitorReaderGone) EndAsBrokenPipe();  // quietly, as every kld7q command
  return status;
}
