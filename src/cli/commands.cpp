// The commands of kld7q on one sensor.
#include "commands.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "command_sensor.h"
#include "file_io.h"
#include "inifile.h"
#include "outfile.h"
#include "process.h"
#include "sensor.h"

namespace {

// Anything but MEMORY_EEPROM is named as RAM. The lower-case names go into the JSON, the labels
// into texts for people.
const char *MemoryName(int memory) { return memory == MEMORY_EEPROM ? "eeprom" : "ram"; }
const char *MemoryLabel(int memory) { return memory == MEMORY_EEPROM ? "EEPROM" : "RAM"; }

// At least one space follows even a text that fills the column: "sensor" at width 10 gets four, a
// text of 16 characters at width 16 gets one.
std::string Padded(const std::string &text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Walks the table of file items through its member pointers, so a new table entry shows up here by
// itself. The reserved word is not in that table and is added by hand.
std::string ParametersText(const ParameterSet &set) {
  std::string text;
  for (const ParameterFileItem &entry : kParameterFileItems)
    text += Padded(entry.item, 16) + std::to_string(set.*entry.field) + "\n";
  text += Padded("(reserved)", 16) + std::to_string(set.reserved) + "\n";
  return text;
}

// The set on one line, as a sensor's result line among many shows it.
std::string ParametersLine(const ParameterSet &set) {
  std::string line;
  for (const ParameterFileItem &entry : kParameterFileItems)
    line +=
        std::string(line.empty() ? "" : " ") + entry.item + "=" + std::to_string(set.*entry.field);
  return line + " Reserved=" + std::to_string(set.reserved);
}

// "1 frame", "2 frames".
std::string Counted(long long count, const std::string &thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Separators go between items only: "1" and "2" with ", " give "1, 2", and no items give an empty
// text.
std::string Listed(const std::vector<std::string> &items, const char *separator) {
  std::string list;
  for (const std::string &item : items) list += (list.empty() ? "" : separator) + item;
  return list;
}

// One sensor's session: the link is open from Begin until the object goes.
class Session {
 public:
  Session(const CliOptions &options, const LinkTarget &target, const SensorMaker &sensors)
      : options_(options), target_(target), sensor_(sensors(target)) {
    json_.BeginObject()
        .Field("sensor", target.Name())
        .Field("command", CommandName(options.command));
  }
  ~Session() { sensor_->Close(); }

  // Opens the link and identifies the sensor; commands other than identify need
  // a supported type, as the window enables its commands only for one.
  bool Begin(bool needSupported = true) {
    std::string reason;
    if (!Go("nothing done", "the sensor was not reached")) return false;
    if (!sensor_->Open(&reason)) return Fail(reason);
    if (!Go("link opened", "the sensor was not asked")) return false;
    if (!sensor_->Identify(&identity_, &reason)) return Fail(reason);
    if (needSupported && !identity_.supported)
      return Fail("unsupported sensor type: " + TerminalText(identity_.firmware));
    return true;
  }

  // Asked before each step that writes to the sensor or a file: false, and the
  // result says what was done and what not, once Ctrl-C or SIGTERM came.
  bool Go(const std::string &done, const std::string &notDone) {
    done_ = done;
    notDone_ = notDone;
    if (StopRequested() == 0) return true;
    return Stopped();
  }
  // What a stop during the next step leaves, said without asking for one.
  void During(const std::string &done, const std::string &notDone) {
    done_ = done;
    notDone_ = notDone;
  }

  // A step that failed because a stop cut its wait short is the stop, reported
  // with what the last Go said was done and what not.
  bool Fail(const std::string &reason, int status = EXIT_FAILED) {
    if (status == EXIT_FAILED && sensor_->Stopped()) return Stopped();
    result_.exitStatus = status;
    result_.reason = reason;
    return false;
  }

  // To be called once and last: it closes the JSON object and copies its text, so fields added
  // afterwards would be lost. On failure the reason takes the summary's place, which is why
  // failing paths pass an empty one.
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
  bool stoppedInWait() const { return sensor_->Stopped(); }
  CommandSensor &sensor() { return *sensor_; }
  CommandResult &result() { return result_; }

 private:
  const CliOptions &options_;
  const LinkTarget &target_;
  bool Stopped() {
    result_.exitStatus = StopExitStatus();
    result_.reason = "stopped by " + std::string(StopSignalName()) + ": " + done_ + "; " + notDone_;
    return false;
  }

  std::unique_ptr<CommandSensor> sensor_;
  std::string done_, notDone_;  // of the last Go
  SensorIdentity identity_;
  JsonWriter json_;
  CommandResult result_;
};

CommandResult Identify(const CliOptions &options, const LinkTarget &target,
                       const SensorMaker &sensors) {
  Session s(options, target, sensors);
  if (!s.Begin(false)) return s.Finish("");
  const SensorIdentity &id = s.identity();
  s.json()
      .Field("line", id.echoText)
      .Field("firmware", id.firmware)
      .Field("supported", id.supported);
  const std::string firmware = TerminalText(id.firmware);
  s.result().text = Padded("sensor", 10) + target.Name() + "\n" + Padded("line", 10) + id.echoText +
                    "\n" + Padded("firmware", 10) + firmware + "\n" + Padded("type", 10) +
                    (id.supported ? "supported" : "not supported") + "\n";
  return s.Finish(firmware + (id.supported ? " (supported)" : " (not supported)"));
}

CommandResult Get(const CliOptions &options, const LinkTarget &target, const SensorMaker &sensors) {
  Session s(options, target, sensors);
  if (!s.Begin()) return s.Finish("");
  const std::string memory = MemoryLabel(options.memory);
  if (!s.Go("sensor identified", "nothing read, no file written")) return s.Finish("");
  ParameterSet set{};
  std::string reason;
  if (!s.sensor().ReadSet(options.memory, &set, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  std::vector<Repair> repairs = RepairAndList(&set);
  WarnRepairs(repairs, &s.result().warnings);
  s.json().Field("from", MemoryName(options.memory));
  PutParameters(s.json(), "parameters", set);
  PutRepairs(s.json(), repairs);
  std::string summary = "read from " + memory;
  if (IsStandardOutput(options.outputFile)) {
    s.result().text = ParaFileText(&set);  // the bytes the file would hold
  } else if (!options.outputFile.empty()) {
    if (!s.Go("read from " + memory, options.outputFile + " not written")) return s.Finish("");
    // The window's own writer: its file loads in the window and in send.
    if (SendParaToFileI(&set, options.outputFile.c_str(), &reason) < 0) {
      // Ctrl-C while a FIFO waits for its reader is a stop, not a failure.
      if (!s.Go("read from " + memory, options.outputFile + " not written")) return s.Finish("");
      s.Fail("cannot write " + options.outputFile + ": " + reason);
      return s.Finish("");
    }
    s.json().Field("file", options.outputFile);
    summary += ", saved to " + options.outputFile;
    s.result().text = summary + "\n";
    s.result().streamedToStdout = IsStandardOutputFile(options.outputFile.c_str());
  } else {
    s.result().text = ParametersText(set);
    summary += ": " + ParametersLine(set);  // among many sensors, the values are the result
  }
  return s.Finish(summary);
}

// Names as the INI lookups compare them: ASCII letters in either case.
std::string LowerName(const char *name) {
  std::string lower = name;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Warnings of one kind beyond this many are counted, not listed, so that a
// file of garbage gives a screenful and not a flood.
const size_t kWarningsListed = 10;

void WarnEach(const std::vector<std::string> &found, const std::string &path, const char *what,
              std::vector<std::string> *warnings) {
  for (size_t i = 0; i < found.size() && i < kWarningsListed; ++i) warnings->push_back(found[i]);
  if (found.size() > kWarningsListed)
    warnings->push_back(path + ": " + what + ": " + std::to_string(found.size() - kWarningsListed) +
                        " more not listed");
}

// What the reader passes over without a word, which the author may not have
// meant: items named more than once in the first parameter section (the first
// is used), names that are no item (a misspelt "Powr1"), and further parameter
// sections (lookups find the first). One pass over the items, linear in the file.
void WarnAboutItems(IniText ini, const std::string &path, std::vector<std::string> *warnings) {
  static const std::unordered_set<std::string> known = [] {
    std::unordered_set<std::string> names;
    for (const ParameterFileItem &entry : kParameterFileItems) names.insert(LowerName(entry.item));
    return names;
  }();
  const std::string section = LowerName(kParameterFileSection);
  int first = -1;
  std::vector<std::string> sections;
  for (int n = 0; n < Ini_NumberOfSections(ini); ++n) {
    if (LowerName(Ini_NthSectionName(ini, n)) != section) continue;
    if (first < 0) {
      first = n;
      continue;
    }
    sections.push_back(path + " line " + std::to_string(Ini_NthSectionLine(ini, n)) +
                       ": another [" + kParameterFileSection +
                       "] section is ignored (the one at line " +
                       std::to_string(Ini_NthSectionLine(ini, first)) + " is used)");
  }
  if (first < 0) return;
  struct Seen {
    int first;
    int times;
  };
  std::unordered_map<std::string, Seen> seen;
  std::vector<std::string> order, unknown;
  const int items = Ini_NumberOfItems(ini, first);
  for (int i = 0; i < items; ++i) {
    const char *name = Ini_NthItemName(ini, first, i);
    const std::string lower = LowerName(name);
    auto [entry, added] = seen.emplace(lower, Seen{i, 1});
    if (!added) {
      if (++entry->second.times == 2) order.push_back(lower);
      continue;
    }
    if (known.count(lower) == 0)
      unknown.push_back(path + " line " + std::to_string(Ini_NthItemLine(ini, first, i)) + ": " +
                        TerminalText(name) + " is no parameter item; it is ignored");
  }
  std::vector<std::string> twice;
  for (const std::string &lower : order) {
    const Seen &entry = seen[lower];
    twice.push_back(path + ": " + TerminalText(Ini_NthItemName(ini, first, entry.first)) +
                    " stands " + std::to_string(entry.times) + " times in [" +
                    kParameterFileSection + "]; the first value (" +
                    TerminalText(Ini_NthItemValue(ini, first, entry.first, nullptr)) + ") is used");
  }
  WarnEach(twice, path, "items named more than once", warnings);
  WarnEach(unknown, path, "names that are no parameter item", warnings);
  WarnEach(sections, path, "further [PARA] sections", warnings);
}

// The file's items: each must be an integer 0..65535 where it is present, and
// at least one must be there. Missing items keep the target memory's value.
// The bytes read are handed back, so that what is sent is what was checked.
bool CheckParameterFile(const std::string &path, std::string *bytes,
                        std::vector<const char *> *missing, std::vector<std::string> *warnings,
                        std::string *reason) {
  std::string why;
  // The limit of the window's reader: a file one loads, the other sends.
  if (!ReadWholeFile(path.c_str(), bytes, INI_FILE_LIMIT, &why)) {
    *reason = "cannot read parameter file " + path + ": " + why;
    return false;
  }
  IniText ini = Ini_New(0);
  Ini_ReadFromText(ini, bytes->data(), bytes->size());
  WarnAboutItems(ini, path, warnings);
  bool ok = true;
  int found = 0;
  for (const ParameterFileItem &entry : kParameterFileItems) {
    int value = 0;
    int got = Ini_GetInt(ini, kParameterFileSection, entry.item, &value);
    if (got == 0) {
      missing->push_back(entry.item);
    } else if (got < 0 || value < 0 || value > 65535) {
      *reason = path + ": item " + entry.item + " is not a number from 0 to 65535";
      ok = false;
      break;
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

// Compares the reserved word too, which the item table does not cover.
bool SameWords(const ParameterSet &a, const ParameterSet &b) {
  for (const ParameterFileItem &entry : kParameterFileItems)
    if (a.*entry.field != b.*entry.field) return false;
  return a.reserved == b.reserved;
}

CommandResult Send(const CliOptions &options, const LinkTarget &target,
                   const SensorMaker &sensors) {
  Session s(options, target, sensors);
  std::vector<const char *> missing;
  std::vector<std::string> fileWarnings;  // given once, by CheckCommandInput
  std::string reason, file;
  if (!CheckParameterFile(options.parameterFile, &file, &missing, &fileWarnings, &reason)) {
    s.Fail(reason, EXIT_USAGE);
    return s.Finish("");
  }
  if (!s.Begin()) return s.Finish("");
  const std::string memory = MemoryLabel(options.memory);
  // The file goes on top of the target memory's own set, so what it does not
  // name keeps the value that memory holds; the result is repaired as when shown.
  if (!s.Go("sensor identified", "nothing written to the sensor")) return s.Finish("");
  ParameterSet set{};
  if (!s.sensor().ReadSet(options.memory, &set, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  ReadParaFromText(&set, file.data(), file.size());
  std::vector<Repair> repairs = RepairAndList(&set);
  WarnRepairs(repairs, &s.result().warnings);
  s.json().Field("file", options.parameterFile).Field("to", MemoryName(options.memory));
  PutParameters(s.json(), "sent", set);
  PutRepairs(s.json(), repairs);
  s.json().BeginArray("kept");
  for (const char *item : missing) s.json().Field(nullptr, item);
  s.json().EndArray();
  std::string text;
  if (!missing.empty())
    text = "kept " + memory + "'s " +
           Listed(std::vector<std::string>(missing.begin(), missing.end()), ", ") +
           " (not in the file)\n";

  if (!s.Go("read " + memory, "nothing written to the sensor")) return s.Finish("");
  // Once the write is on its way, a stop cannot say it was not done.
  s.During("read " + memory, "the write was sent and its answer not awaited: check the sensor");
  if (!s.sensor().WriteSet(options.memory, set, &s.result().warnings, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  std::string summary = "Transmission successful - Line Ok! (" + memory + ")";
  if (options.verify) {
    if (!s.Go("written to " + memory, "not verified")) return s.Finish("");
    ParameterSet back{};
    if (!s.sensor().ReadSet(options.memory, &back, &reason)) {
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
      s.Fail("verify failed: " + Listed(differences, "; "));
      return s.Finish("");
    }
    summary += ", verified";
  }
  s.result().text = text + summary + "\n";
  return s.Finish(summary);
}

// Where rows go: a whole-or-nothing file, or standard output ("-" or no file)
// as they come.
class RowSink {
 public:
  explicit RowSink(const std::string &path) : path_(path) {}
  ~RowSink() { OutputFile_Discard(file_); }
  bool Open(std::string *reason) {
    if (toStdout()) return true;
    std::string why;
    file_ = OutputFile_Open(path_.c_str(), &why);
    if (file_ == nullptr) *reason = "cannot write " + path_ + ": " + why;
    return file_ != nullptr;
  }
  bool Write(const std::string &row) {
    if (toStdout()) return WriteOut(row);
    const int result = OutputFile_Write(file_, row.data(), row.size());
    if (result == -EPIPE) readerGone_ = true;  // a pipe or FIFO named by its path
    return result == 0;
  }
  // Why the last write failed. A failed write to a file fails its commit, which
  // gives the reason; the old file then stays.
  std::string WriteFailure() {
    if (toStdout()) return "write error: " + OutputFailure();
    Commit(&writeFailure_);
    return writeFailure_;
  }
  bool Commit(std::string *reason) {
    if (!writeFailure_.empty()) {
      *reason = writeFailure_;
      return false;
    }
    if (file_ == nullptr) return true;
    std::string why;
    int result = OutputFile_Commit(file_, &why);
    file_ = nullptr;
    if (result < 0) *reason = "cannot write " + path_ + ": " + why;
    return result == 0;
  }
  bool toStdout() const { return path_.empty() || IsStandardOutput(path_); }
  bool readerGone() const { return readerGone_; }

 private:
  std::string path_;
  OutputFile file_ = nullptr;
  bool readerGone_ = false;
  std::string writeFailure_;  // set once a write failed: nothing is committed then
};

const char kFrameHeader[] =
    "time,elapsed_s,frame,meas0,meas1,meas2,meas3,meas4,meas5,meas6,meas7,meas8,input_state,"
    "trigger_state\n";

// The columns must stay in the order of kFrameHeader. The frame number counts from 0, as the
// caller raises its counter only after the row is written.
std::string FrameRow(double unixTime, double elapsed, long frame, const MeasurementFrame &r) {
  std::string row = IsoTimeUtc(unixTime) + "," + Decimal(elapsed, 4) + "," + std::to_string(frame);
  for (unsigned short v : r.measValue) row += "," + std::to_string(v);
  return row + "," + std::to_string(r.inputState) + "," + std::to_string(r.triggerState) + "\n";
}

// A frame as one JSON line, naming its sensor: written as it comes, so a long
// stream holds no frame in memory.
std::string FrameJsonLine(const LinkTarget &target, double unixTime, double elapsed, long frame,
                          const MeasurementFrame &r) {
  JsonWriter j;
  j.BeginObject()
      .Field("sensor", target.Name())
      .Field("frame", static_cast<long long>(frame))
      .Field("time", IsoTimeUtc(unixTime))
      .Field("elapsed_s", elapsed);
  j.BeginArray("values");
  for (unsigned short v : r.measValue) j.Number(v);
  j.EndArray()
      .Field("input_state", static_cast<int>(r.inputState))
      .Field("trigger_state", static_cast<int>(r.triggerState))
      .EndObject();
  return j.Text() + "\n";
}

CommandResult Stream(const CliOptions &options, const LinkTarget &target,
                     const SensorMaker &sensors) {
  Session s(options, target, sensors);
  if (!s.Begin()) return s.Finish("");
  std::string reason;
  RowSink sink(options.csvFile);
  const bool framesInJson = options.json && options.csvFile.empty();
  const bool toFile = !sink.toStdout();
  if (!framesInJson && !sink.Open(&reason)) {
    if (s.Go("sensor identified", "no frame read, " + options.csvFile + " not written"))
      s.Fail(reason);
    return s.Finish("");
  }
  std::string failure;
  if (!framesInJson && !sink.Write(kFrameHeader)) failure = sink.WriteFailure();

  // Frames keep a schedule, begun + n * interval, so a run of S seconds at
  // interval I gives S / I frames; a frame a whole interval late gives up the
  // slots it missed rather than catch up in a burst.
  const double begun = SteadyNow();
  double due = begun;
  long slot = 0;
  long frames = 0;
  bool interrupted = false;
  while (failure.empty()) {
    if (options.frames > 0 && frames >= options.frames) break;
    double now = SteadyNow();
    while (now < due && StopRequested() == 0) {
      SleepUnlessStopped(due - now);
      now = SteadyNow();
    }
    if (options.seconds > 0 && now - begun >= options.seconds) break;
    if (StopRequested()) {
      interrupted = true;
      break;
    }
    MeasurementFrame record{};
    if (!s.sensor().ReadFrame(&record, &failure)) {
      if (s.stoppedInWait()) {
        failure.clear();
        interrupted = true;
      }
      break;
    }
    if (options.interval > 0) {
      due = begun + static_cast<double>(++slot) * options.interval;
      if (due <= now) {
        slot = static_cast<long>(std::floor((now - begun) / options.interval)) + 1;
        due = begun + static_cast<double>(slot) * options.interval;
      }
    }
    const double stamp = UnixNow(), elapsed = SteadyNow() - begun;
    if (framesInJson) {
      if (!WriteOut(FrameJsonLine(target, stamp, elapsed, frames, record))) {
        failure = "write error: " + OutputFailure();
        break;
      }
    } else if (!sink.Write(FrameRow(stamp, elapsed, frames, record))) {
      failure = sink.WriteFailure();
      break;
    }
    ++frames;
  }

  const double elapsed = SteadyNow() - begun;
  const double rate = elapsed > 0 ? frames / elapsed : 0;
  // Frames that arrived are kept, also when the stream ended on a failure or a
  // stop; a file without a single frame is not left behind.
  bool saved = false;
  if (toFile && frames > 0) {
    saved = sink.Commit(&reason);
    if (!saved && failure.empty()) failure = reason;
  }
  s.json()
      .Field("frames", static_cast<long long>(frames))
      .Field("seconds", elapsed)
      .Field("frames_per_second", rate)
      .Field("interrupted", interrupted);
  if (saved) s.json().Field("csv", options.csvFile);
  std::string summary = Counted(frames, "frame") + " in " + Decimal(elapsed, 3) + " s (" +
                        Decimal(rate, 1) + " frames/s)";
  if (saved) summary += ", saved to " + options.csvFile;
  s.result().streamedToStdout =
      (sink.toStdout() || IsStandardOutputFile(options.csvFile.c_str())) && !options.json;
  s.result().readerGone = sink.readerGone();
  if (!failure.empty()) {
    s.Fail("stream ended after " + Counted(frames, "frame") + ": " + failure +
           (saved ? (frames == 1 ? ", it is saved to " : ", they are saved to ") + options.csvFile
                  : ""));
    return s.Finish("");
  }
  if (interrupted) {
    const std::string notDone =
        options.frames > 0
            ? std::to_string(options.frames - frames) + " of " + Counted(options.frames, "frame") +
                  " not read"
            : "the last " + Decimal(options.seconds - elapsed, 1) + " s not streamed";
    s.Go(summary, notDone);
    return s.Finish("");
  }
  s.result().text = summary + "\n";
  return s.Finish(summary);
}

CommandResult Curves(const CliOptions &options, const LinkTarget &target,
                     const SensorMaker &sensors) {
  Session s(options, target, sensors);
  if (!s.Begin()) return s.Finish("");
  std::string rows = "channel,point,x,norm,raw1,raw2\n";
  std::vector<std::string> failures;
  s.json().BeginArray("channels");
  std::vector<std::string> read;
  for (int channel : options.channels) {
    std::vector<std::string> left;
    for (int c : options.channels)
      if (c >= channel) left.push_back(std::to_string(c));
    if (!s.Go(read.empty() ? "no curve read" : "read channel " + Listed(read, ", "),
              "channel " + Listed(left, ", ") + " not read, no file written"))
      break;
    read.push_back(std::to_string(channel));
    ChannelCurves curves{};
    std::string reason;
    // A failed channel does not stop the others, as in the window.
    if (!s.sensor().ReadCurves(channel, &curves, &reason)) {
      if (s.stoppedInWait()) {
        read.pop_back();
        s.Go(read.empty() ? "no curve read" : "read channel " + Listed(read, ", "),
             "channel " + Listed(left, ", ") + " not read, no file written");
        break;
      }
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
  if (StopRequested() && s.result().exitStatus != EXIT_OK) return s.Finish("");
  if (!failures.empty()) {
    s.Fail(Listed(failures, "; "));  // no file: a set of curves is written whole or not at all
    return s.Finish("");
  }
  std::string summary = std::to_string(options.channels.size()) + " channel(s) read";
  if (IsStandardOutput(options.csvFile)) {
    s.result().text = rows;
  } else if (!options.csvFile.empty()) {
    if (!s.Go("read channel " + Listed(read, ", "), options.csvFile + " not written"))
      return s.Finish("");
    RowSink sink(options.csvFile);
    std::string reason;
    bool saved = sink.Open(&reason);
    if (saved) {
      sink.Write(rows);
      saved = sink.Commit(&reason);
    }
    s.result().readerGone = sink.readerGone();
    if (!saved) {
      s.Fail(reason);
      return s.Finish("");
    }
    s.json().Field("csv", options.csvFile);
    summary += ", saved to " + options.csvFile;
    s.result().text = summary + "\n";
    s.result().streamedToStdout = IsStandardOutputFile(options.csvFile.c_str());
  } else {
    s.result().text = rows;
  }
  return s.Finish(summary);
}

CommandResult Baud(const CliOptions &options, const LinkTarget &target,
                   const SensorMaker &sensors) {
  Session s(options, target, sensors);
  if (!target.serial) {
    s.Fail("baud changes a serial line's rate: " + target.Name() + " is a TCP link", EXIT_USAGE);
    return s.Finish("");
  }
  if (!s.Begin(false)) return s.Finish("");
  const long rate = BaudRateOfIndex(options.newBaudIndex);
  std::string reason;
  if (!s.Go("sensor identified", "the rate was not changed")) return s.Finish("");
  if (!s.sensor().ChangeBaudRate(options.newBaudIndex, &reason)) {
    s.Fail(reason);
    return s.Finish("");
  }
  // The sensor must answer at its new rate, or the change did not take.
  if (!s.Go("switched to " + std::to_string(rate) + " baud", "its answer at that rate not checked"))
    return s.Finish("");
  SensorIdentity identity;
  if (!s.sensor().Identify(&identity, &reason)) {
    s.Fail("no answer at " + std::to_string(BaudRateOfIndex(options.newBaudIndex)) +
           " baud: " + reason);
    return s.Finish("");
  }
  s.json().Field("baud_index", options.newBaudIndex).Field("baud", static_cast<long long>(rate));
  std::string summary = "Baudrate-change OK! now " + std::to_string(rate) + " baud";
  s.result().text = summary + "\n";
  return s.Finish(summary);
}

}  // namespace

CommandResult CheckCommandInput(const CliOptions &options) {
  // Standard output named by a path ("/dev/stdout") cannot take JSON as well.
  for (const std::string &file : {options.outputFile, options.csvFile})
    if (options.json && !IsStandardOutput(file) && IsStandardOutputFile(file.c_str()))
      return Failure(EXIT_USAGE, "--json and " + file + " would both write standard output");
  if (options.command != Command::kSend) return {};
  // With {} each sensor has a file of its own: every one is checked first.
  std::vector<std::string> files = {options.parameterFile};
  if (options.parameterFile.find("{}") != std::string::npos) {
    files.clear();
    for (const LinkTarget &target : options.targets)
      files.push_back(FileNameForTarget(options.parameterFile, target));
  }
  CommandResult result;
  for (const std::string &file : files) {
    std::vector<const char *> missing;
    std::string reason, bytes;
    if (!CheckParameterFile(file, &bytes, &missing, &result.warnings, &reason))
      return Failure(EXIT_USAGE, reason);
  }
  return result;
}

CommandResult RunCommand(const CliOptions &options, const LinkTarget &target) {
  return RunCommand(options, target, MakeDirectSensor);
}

CommandResult RunCommand(const CliOptions &options, const LinkTarget &target,
                         const SensorMaker &sensors) {
  switch (options.command) {
    case Command::kIdentify:
      return Identify(options, target, sensors);
    case Command::kGet:
      return Get(options, target, sensors);
    case Command::kSend:
      return Send(options, target, sensors);
    case Command::kStream:
      return Stream(options, target, sensors);
    case Command::kCurves:
      return Curves(options, target, sensors);
    case Command::kBaud:
      return Baud(options, target, sensors);
    case Command::kNone:
      break;
  }
  return Failure(EXIT_USAGE, "no command given");
}
