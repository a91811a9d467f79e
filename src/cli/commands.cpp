// The commands of kld7q on one sensor.
#include "commands.h"

#include <cstdio>
#include <functional>

#include "inifile.h"
#include "outfile.h"
#include "process.h"
#include "sensor.h"

namespace {

const char *MemoryName(int memory) { return memory == MEMORY_EEPROM ? "eeprom" : "ram"; }
const char *MemoryLabel(int memory) { return memory == MEMORY_EEPROM ? "EEPROM" : "RAM"; }

std::string Padded(const std::string &text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

struct Repair {
  const char *item;
  unsigned short received, repaired;
};

// Applies the window's repair rule and lists what it changed, item by item.
std::vector<Repair> RepairAndList(ParameterSet *set) {
  ParameterSet before = *set;
  RepairParameterSet(set);
  std::vector<Repair> repairs;
  for (const ParameterFileItem &entry : kParameterFileItems)
    if (before.*entry.field != set->*entry.field)
      repairs.push_back({entry.item, before.*entry.field, set->*entry.field});
  return repairs;
}

void PutParameters(JsonWriter &json, const char *key, const ParameterSet &set) {
  json.BeginObject(key);
  for (const ParameterFileItem &entry : kParameterFileItems)
    json.Field(entry.item, static_cast<int>(set.*entry.field));
  json.EndObject();
  json.Field("Reserved", static_cast<int>(set.reserved));
}

void PutRepairs(JsonWriter &json, const std::vector<Repair> &repairs) {
  json.BeginArray("repairs");
  for (const Repair &r : repairs)
    json.BeginObject()
        .Field("item", r.item)
        .Field("received", static_cast<int>(r.received))
        .Field("repaired", static_cast<int>(r.repaired))
        .EndObject();
  json.EndArray();
}

std::string ParametersText(const ParameterSet &set) {
  std::string text;
  for (const ParameterFileItem &entry : kParameterFileItems)
    text += Padded(entry.item, 16) + std::to_string(set.*entry.field) + "\n";
  text += Padded("(reserved)", 16) + std::to_string(set.reserved) + "\n";
  return text;
}

std::string RepairsText(const std::vector<Repair> &repairs) {
  std::string text;
  for (const Repair &r : repairs)
    text += "repaired " + std::string(r.item) + ": " + std::to_string(r.received) + " -> " +
            std::to_string(r.repaired) + "\n";
  return text;
}

// One sensor's session: the link is open from Begin until the object goes.
class Session {
 public:
  Session(const CliOptions &options, const LinkTarget &target)
      : options_(options), target_(target) {
    json_.BeginObject()
        .Field("sensor", target.Name())
        .Field("command", CommandName(options.command));
  }
  ~Session() {
    if (open_) CloseSensorLink(link_);
  }

  // Opens the link and identifies the sensor; commands other than identify need
  // a supported type, as the window enables its commands only for one.
  bool Begin(bool needSupported = true) {
    std::string reason;
    if (!OpenSensorLink(link_, target_, &reason)) return Fail(reason);
    open_ = true;
    if (!IdentifyConnectedSensor(link_, &identity_, &reason)) return Fail(reason);
    if (needSupported && !identity_.supported)
      return Fail("unsupported sensor type: " + identity_.firmware);
    return true;
  }

  bool Fail(const std::string &reason, int status = EXIT_FAILED) {
    result_.exitStatus = status;
    result_.reason = reason;
    return false;
  }

  CommandResult Finish(const std::string &summary) {
    bool ok = result_.exitStatus == EXIT_OK;
    json_.Field("ok", ok);
    if (!ok) json_.Field("error", result_.reason);
    json_.EndObject();
    result_.json = json_.Text();
    result_.summary = ok ? summary : result_.reason;
    return result_;
  }

  const SensorIdentity &identity() const { return identity_; }
  JsonWriter &json() { return json_; }
  LinkSession &link() { return link_; }
  CommandResult &result() { return result_; }

 private:
  const CliOptions &options_;
  const LinkTarget &target_;
  LinkSession link_;
  bool open_ = false;
  SensorIdentity identity_;
  JsonWriter json_;
  CommandResult result_;
};

CommandResult Identify(const CliOptions &options, const LinkTarget &target) {
  Session s(options, target);
  if (!s.Begin(false)) return s.Finish("");
  const SensorIdentity &id = s.identity();
  s.json()
      .Field("line", id.echoText)
      .Field("firmware", id.firmware)
      .Field("supported", id.supported);
  s.result().text = Padded("sensor", 10) + target.Name() + "\n" + Padded("line", 10) + id.echoText +
                    "\n" + Padded("firmware", 10) + id.firmware + "\n" + Padded("type", 10) +
                    (id.supported ? "supported" : "not supported") + "\n";
  return s.Finish(id.firmware + (id.supported ? " (supported)" : " (not supported)"));
}

CommandResult Get(const CliOptions &options, const LinkTarget &target) {
  Session s(options, target);
  if (!s.Begin()) return s.Finish("");
  ParameterSet set{};
  std::string reason;
  if (!ReadParameterSet(s.link(), options.memory, &set, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  std::vector<Repair> repairs = RepairAndList(&set);
  s.json().Field("from", MemoryName(options.memory));
  PutParameters(s.json(), "parameters", set);
  PutRepairs(s.json(), repairs);
  std::string summary = "read from " + std::string(MemoryLabel(options.memory));
  if (!options.outputFile.empty()) {
    // The window's own writer: its file loads in the window and in send.
    if (SendParaToFileI(&set, options.outputFile.c_str()) < 0) {
      s.Fail("cannot write " + options.outputFile);
      return s.Finish("");
    }
    s.json().Field("file", options.outputFile);
    summary += ", saved to " + options.outputFile;
    s.result().text = RepairsText(repairs) + summary + "\n";
  } else {
    s.result().text = ParametersText(set) + RepairsText(repairs);
  }
  return s.Finish(summary);
}

// The file's items: each must be an integer 0..65535 where it is present, and
// at least one must be there. Missing items keep the sensor's value, as in the window.
bool CheckParameterFile(const std::string &path, std::vector<const char *> *missing,
                        std::string *reason) {
  IniText ini = Ini_New(0);
  bool ok = Ini_ReadFromFile(ini, path.c_str()) >= 0;
  if (!ok) *reason = "cannot read parameter file " + path;
  int found = 0;
  for (const ParameterFileItem &entry : kParameterFileItems) {
    if (!ok) break;
    int value = 0;
    int got = Ini_GetInt(ini, kParameterFileSection, entry.item, &value);
    if (got == 0) {
      missing->push_back(entry.item);
    } else if (got < 0 || value < 0 || value > 65535) {
      *reason = path + ": item " + entry.item + " is not a number from 0 to 65535";
      ok = false;
    } else {
      ++found;
    }
  }
  if (ok && found == 0) {
    *reason = path + " is no parameter file: no items in section [" +
              std::string(kParameterFileSection) + "]";
    ok = false;
  }
  Ini_Dispose(ini);
  return ok;
}

bool SameWords(const ParameterSet &a, const ParameterSet &b) {
  for (const ParameterFileItem &entry : kParameterFileItems)
    if (a.*entry.field != b.*entry.field) return false;
  return a.reserved == b.reserved;
}

CommandResult Send(const CliOptions &options, const LinkTarget &target) {
  Session s(options, target);
  std::vector<const char *> missing;
  std::string reason;
  if (!CheckParameterFile(options.parameterFile, &missing, &reason)) {
    s.Fail(reason, EXIT_USAGE);
    return s.Finish("");
  }
  if (!s.Begin()) return s.Finish("");
  // As in the window: identification has read RAM; the file goes on top of that,
  // is repaired as when shown, and the result is written.
  ParameterSet set{};
  if (!ReadParameterSet(s.link(), MEMORY_RAM, &set, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  ReadParaFromFileI(&set, options.parameterFile.c_str());
  std::vector<Repair> repairs = RepairAndList(&set);
  s.json().Field("file", options.parameterFile).Field("to", MemoryName(options.memory));
  PutParameters(s.json(), "sent", set);
  PutRepairs(s.json(), repairs);
  s.json().BeginArray("kept");
  for (const char *item : missing) s.json().Field(nullptr, item);
  s.json().EndArray();
  std::string text = RepairsText(repairs);
  for (const char *item : missing)
    text += "kept the sensor's " + std::string(item) + " (not in the file)\n";

  if (!WriteParameterSet(s.link(), options.memory, set, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  std::string summary =
      "Transmission successful - Line Ok! (" + std::string(MemoryLabel(options.memory)) + ")";
  if (options.verify) {
    ParameterSet back{};
    if (!ReadParameterSet(s.link(), options.memory, &back, &reason)) {
      s.Fail("read-back failed: " + reason);
      return s.Finish("");
    }
    std::vector<std::string> differences;
    for (const ParameterFileItem &entry : kParameterFileItems)
      if (back.*entry.field != set.*entry.field)
        differences.push_back(std::string(entry.item) + " sent " +
                              std::to_string(set.*entry.field) + ", read " +
                              std::to_string(back.*entry.field));
    if (back.reserved != set.reserved && differences.empty())
      differences.push_back("reserved word differs");
    s.json().Field("verified", differences.empty() && SameWords(back, set));
    if (!differences.empty()) {
      std::string list;
      for (const std::string &d : differences) list += (list.empty() ? "" : "; ") + d;
      s.Fail("verify failed: " + list);
      return s.Finish("");
    }
    summary += ", verified";
  }
  s.result().text = text + summary + "\n";
  return s.Finish(summary);
}

// Where rows go: a whole-or-nothing file, or standard output as they come.
class RowSink {
 public:
  explicit RowSink(const std::string &path) : path_(path) {}
  ~RowSink() { OutputFile_Discard(file_); }
  bool Open(std::string *reason) {
    if (path_.empty()) return true;
    file_ = OutputFile_Open(path_.c_str());
    if (file_ == nullptr) *reason = "cannot create " + path_;
    return file_ != nullptr;
  }
  bool Write(const std::string &row) {
    if (file_ == nullptr) {
      std::fputs(row.c_str(), stdout);
      return true;
    }
    return OutputFile_Write(file_, row.data(), row.size()) == 0;
  }
  bool Commit(std::string *reason) {
    if (file_ == nullptr) return true;
    int result = OutputFile_Commit(file_);
    file_ = nullptr;
    if (result < 0) *reason = "cannot write " + path_;
    return result == 0;
  }
  bool toStdout() const { return path_.empty(); }

 private:
  std::string path_;
  OutputFile file_ = nullptr;
};

const char kFrameHeader[] =
    "time,elapsed_s,frame,meas0,meas1,meas2,meas3,meas4,meas5,meas6,meas7,meas8,input_state,"
    "trigger_state\n";

std::string FrameRow(double unixTime, double elapsed, long frame, const MeasurementFrame &r) {
  std::string row = IsoTimeUtc(unixTime) + "," + Decimal(elapsed, 4) + "," + std::to_string(frame);
  for (unsigned short v : r.measValue) row += "," + std::to_string(v);
  return row + "," + std::to_string(r.inputState) + "," + std::to_string(r.triggerState) + "\n";
}

CommandResult Stream(const CliOptions &options, const LinkTarget &target) {
  Session s(options, target);
  if (!s.Begin()) return s.Finish("");
  std::string reason;
  RowSink sink(options.csvFile);
  const bool framesInJson = options.json && sink.toStdout();
  if (!framesInJson && !sink.Open(&reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  if (!framesInJson) sink.Write(kFrameHeader);
  if (framesInJson) s.json().BeginArray("frames");

  const double start = UnixNow();
  double last = start;
  long frames = 0;
  bool interrupted = false;
  std::string failure;
  for (;;) {
    if (InterruptRequested()) {
      interrupted = true;
      break;
    }
    if (options.frames > 0 && frames >= options.frames) break;
    if (options.seconds > 0 && last - start >= options.seconds) break;
    MeasurementFrame record{};
    if (!ReadMeasurementFrame(s.link(), &record, &failure)) break;
    last = UnixNow();
    if (framesInJson) {
      JsonWriter &j = s.json();
      j.BeginObject().Field("time", IsoTimeUtc(last)).Field("elapsed_s", last - start);
      j.BeginArray("values");
      for (unsigned short v : record.measValue) j.Number(v);
      j.EndArray()
          .Field("input_state", static_cast<int>(record.inputState))
          .Field("trigger_state", static_cast<int>(record.triggerState))
          .EndObject();
    } else if (!sink.Write(FrameRow(last, last - start, frames, record))) {
      failure = "cannot write " + options.csvFile;
      break;
    }
    ++frames;
  }
  if (framesInJson) s.json().EndArray();

  const double elapsed = last - start;
  const double rate = elapsed > 0 ? frames / elapsed : 0;
  // Frames that arrived are kept, also when the stream ended on a failure;
  // a file without a single frame is not left behind.
  if (!framesInJson) {
    if (frames > 0 && !sink.Commit(&reason) && failure.empty()) failure = reason;
  }
  s.json()
      .Field("frames", static_cast<long long>(frames))
      .Field("seconds", elapsed)
      .Field("frames_per_second", rate)
      .Field("interrupted", interrupted);
  if (!options.csvFile.empty() && frames > 0) s.json().Field("csv", options.csvFile);
  std::string summary = std::to_string(frames) + " frames in " + Decimal(elapsed, 3) + " s (" +
                        Decimal(rate, 1) + " frames/s)";
  if (interrupted) summary += ", stopped by Ctrl-C";
  if (!options.csvFile.empty() && frames > 0) summary += ", saved to " + options.csvFile;
  if (!failure.empty()) {
    s.Fail("stream ended after " + std::to_string(frames) + " frames: " + failure);
    return s.Finish("");
  }
  s.result().text = summary + "\n";
  s.result().streamedToStdout = sink.toStdout() && !options.json;
  return s.Finish(summary);
}

CommandResult Curves(const CliOptions &options, const LinkTarget &target) {
  Session s(options, target);
  if (!s.Begin()) return s.Finish("");
  std::string rows = "channel,point,x,norm,raw1,raw2\n";
  std::vector<std::string> failures;
  s.json().BeginArray("channels");
  for (int channel : options.channels) {
    ChannelCurves curves{};
    std::string reason;
    // A failed channel does not stop the others, as in the window.
    if (!ReadTriggerCurves(s.link(), channel, &curves, &reason)) {
      failures.push_back(reason);
      continue;
    }
    JsonWriter &j = s.json();
    j.BeginObject().Field("channel", channel);
    for (auto [key, values] : {std::pair{"norm", curves.norm}, std::pair{"raw1", curves.raw1},
                               std::pair{"raw2", curves.raw2}}) {
      j.BeginArray(key);
      for (int i = 0; i < CURVE_POINT_COUNT; ++i) j.Number(values[i]);
      j.EndArray();
    }
    j.EndObject();
    for (int i = 0; i < CURVE_POINT_COUNT; ++i)
      rows += std::to_string(channel) + "," + std::to_string(i) + "," + std::to_string(2 * i) +
              "," + std::to_string(curves.norm[i]) + "," + std::to_string(curves.raw1[i]) + "," +
              std::to_string(curves.raw2[i]) + "\n";
  }
  s.json().EndArray();
  if (!failures.empty()) {
    std::string list;
    for (const std::string &f : failures) list += (list.empty() ? "" : "; ") + f;
    s.Fail(list);  // no file: a set of curves is written whole or not at all
    return s.Finish("");
  }
  std::string summary = std::to_string(options.channels.size()) + " channel(s) read";
  if (!options.csvFile.empty()) {
    RowSink sink(options.csvFile);
    std::string reason;
    if (!sink.Open(&reason) || !sink.Write(rows) || !sink.Commit(&reason)) {
      s.Fail(reason.empty() ? "cannot write " + options.csvFile : reason);
      return s.Finish("");
    }
    s.json().Field("csv", options.csvFile);
    summary += ", saved to " + options.csvFile;
    s.result().text = summary + "\n";
  } else {
    s.result().text = rows;
  }
  return s.Finish(summary);
}

CommandResult Baud(const CliOptions &options, const LinkTarget &target) {
  Session s(options, target);
  if (!target.serial) {
    s.Fail("baud changes a serial line's rate: " + target.Name() + " is a TCP link", EXIT_USAGE);
    return s.Finish("");
  }
  if (!s.Begin(false)) return s.Finish("");
  std::string reason;
  if (!ChangeSensorBaudRate(s.link(), options.newBaudIndex, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  // The sensor must answer at its new rate, or the change did not take.
  SensorIdentity identity;
  if (!IdentifyConnectedSensor(s.link(), &identity, &reason)) {
    s.Fail("no answer at " + std::to_string(BaudRateOfIndex(options.newBaudIndex)) +
           " baud: " + reason);
    return s.Finish("");
  }
  const long rate = BaudRateOfIndex(options.newBaudIndex);
  s.json().Field("baud_index", options.newBaudIndex).Field("baud", static_cast<long long>(rate));
  std::string summary = "Baudrate-change OK! now " + std::to_string(rate) + " baud";
  s.result().text = summary + "\n";
  return s.Finish(summary);
}

}  // namespace

CommandResult CheckCommandInput(const CliOptions &options) {
  if (options.command != Command::kSend) return {};
  std::vector<const char *> missing;
  std::string reason;
  if (!CheckParameterFile(options.parameterFile, &missing, &reason))
    return Failure(EXIT_USAGE, reason);
  return {};
}

CommandResult RunCommand(const CliOptions &options, const LinkTarget &target) {
  switch (options.command) {
    case Command::kIdentify:
      return Identify(options, target);
    case Command::kGet:
      return Get(options, target);
    case Command::kSend:
      return Send(options, target);
    case Command::kStream:
      return Stream(options, target);
    case Command::kCurves:
      return Curves(options, target);
    case Command::kBaud:
      return Baud(options, target);
    case Command::kNone:
      break;
  }
  return Failure(EXIT_USAGE, "no command given");
}
