// What a command hands back, and the small writers for its three forms of
// output: terminal text, one JSON object per line, CSV rows.
#pragma once

#include <string>
#include <vector>

struct ParameterSet;

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

struct CommandResult {
  int exitStatus = EXIT_OK;
  std::string reason;   // failure: one line, the sensor's own text where there is one
  std::string summary;  // one line for the fleet's result line
  std::string text;     // terminal output
  std::string json;     // one JSON object, no line break
  // Output that went to standard output as it came (streamed frames): the
  // closing summary then goes to standard error so the data stays clean.
  bool streamedToStdout = false;
  // The reader of a pipe it wrote went away: the program ends quietly, as cat does.
  bool readerGone = false;
  // Warnings for standard error, one line each (repaired values).
  std::vector<std::string> warnings;
};

CommandResult Failure(int exitStatus, const std::string &reason);

// Standard output with its failures seen, as coreutils see them: every call
// writes and flushes, so rows go out as they come and a failure shows at once.
// False once a write failed; nothing more is written after that.
bool WriteOut(const std::string &text);
// "" while every write succeeded, else the system's reason ("No space left on device").
std::string OutputFailure(void);
// The failed write found the reading end of a pipe closed (the reader is done).
bool OutputPipeClosed(void);

// Builds one compact JSON object; commas and escaping are its business.
class JsonWriter {
 public:
  JsonWriter &BeginObject(const char *key = nullptr);
  JsonWriter &EndObject();
  JsonWriter &BeginArray(const char *key = nullptr);
  JsonWriter &EndArray();
  JsonWriter &Field(const char *key, const std::string &value);
  JsonWriter &Field(const char *key, const char *value);
  JsonWriter &Field(const char *key, long long value);
  JsonWriter &Field(const char *key, int value) {
    return Field(key, static_cast<long long>(value));
  }
  JsonWriter &Field(const char *key, double value);
  JsonWriter &Field(const char *key, bool value);
  JsonWriter &Null(const char *key);
  JsonWriter &Raw(const char *key, const std::string &json);  // an already built value
  JsonWriter &Number(long long value);                        // array element
  const std::string &Text() const { return text_; }

 private:
  void Key(const char *key);
  std::string text_;
  bool needComma_ = false;
};

std::string JsonQuoted(const std::string &text);
// Text from a sensor or a file made safe for a terminal: every byte but
// printable ASCII (control bytes, escape sequences, bytes of an unknown code
// page) and the backslash become \xNN, so nothing read can drive the terminal.
// JSON output keeps the text itself, escaped as JSON.
std::string TerminalText(const std::string &text);

// Numbers with a fixed count of decimals and '.' whatever the locale.
std::string Decimal(double value, int decimals);
// Wall-clock time as ISO 8601 UTC with milliseconds.
std::string IsoTimeUtc(double unixSeconds);
double UnixNow(void);
// Seconds on a clock that never jumps (schedules, durations).
double SteadyNow(void);

// The parameter set as `get --json` shows it, shared by get and the monitor.
struct Repair {
  const char *item;
  unsigned short received, repaired;
};
// Applies the window's repair rule and lists what it changed, item by item.
std::vector<Repair> RepairAndList(ParameterSet *set);
// The items (without the reserved word) as an object under key.
void PutParameterItems(JsonWriter &json, const char *key, const ParameterSet &set);
// The items as an object under key, then "Reserved".
void PutParameters(JsonWriter &json, const char *key, const ParameterSet &set);
void PutRepairs(JsonWriter &json, const std::vector<Repair> &repairs);
// A repair is a warning: the value used is not the value given. One line each,
// "repaired Power0: 5 -> 6", appended to *warnings.
void WarnRepairs(const std::vector<Repair> &repairs, std::vector<std::string> *warnings);
