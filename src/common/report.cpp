// Output writers of kld7q.
#include "report.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "paramset.h"

namespace {

// WriteOut alone sets this, and nothing sets it back to 0: the first failure decides what the
// functions below report.
int outputError = 0;  // errno of the first failed write to standard output

}  // namespace

bool WriteOut(const std::string &text) {
  if (outputError != 0) return false;
  // Cleared first, so that a value left by some earlier call is not taken for this write's reason.
  // If the failure sets none, EIO stands in, since 0 would mean success.
  errno = 0;
  // The flush belongs to the test: stdio may only buffer the bytes in fwrite and meet the error
  // when it passes them on.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    outputError = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    return false;
  }
  return true;
}

std::string OutputFailure(void) { return outputError == 0 ? "" : std::strerror(outputError); }

// A closed pipe shows up as EPIPE only while SIGPIPE is ignored, blocked or handled; its default
// action ends the process before the write returns.
bool OutputPipeClosed(void) { return outputError == EPIPE; }

// The reason also serves as the summary line; text and json stay empty.
CommandResult Failure(int exitStatus, const std::string &reason) {
  CommandResult result;
  result.exitStatus = exitStatus;
  result.reason = reason;
  result.summary = reason;
  return result;
}

std::string JsonQuoted(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F || c >= 0x80) {
          // Sensor texts are single bytes of unknown code page: keep each byte
          // as the character of that number so the output stays valid JSON.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Escaping the backslash keeps the output unambiguous: a literal "\x41" in the input comes out as
// "\x5cx41", distinct from an escaped byte.
std::string TerminalText(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// Runs before each value. One flag serves for any nesting: opening a container clears it, and
// closing one sets it, because the container just closed is itself a member of the one around it.
// An array element or the outermost value passes nullptr and gets no name.
void JsonWriter::Key(const char *key) {
  if (needComma_) text_ += ',';
  needComma_ = true;
  if (key != nullptr) text_ += JsonQuoted(key) + ":";
}

JsonWriter &JsonWriter::BeginObject(const char *key) {
  Key(key);
  text_ += '{';
  needComma_ = false;
  return *this;
}

JsonWriter &JsonWriter::EndObject() {
  text_ += '}';
  needComma_ = true;
  return *this;
}

JsonWriter &JsonWriter::BeginArray(const char *key) {
  Key(key);
  text_ += '[';
  needComma_ = false;
  return *this;
}

JsonWriter &JsonWriter::EndArray() {
  text_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter &JsonWriter::Field(const char *key, const std::string &value) {
  Key(key);
  text_ += JsonQuoted(value);
  return *this;
}

// Without this overload a string literal would go to the bool one, as pointer to bool is a
// standard conversion and ranks above building a std::string. value must not be null.
JsonWriter &JsonWriter::Field(const char *key, const char *value) {
  return Field(key, std::string(value));
}

JsonWriter &JsonWriter::Field(const char *key, long long value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonWriter &JsonWriter::Field(const char *key, double value) {
  Key(key);
  // JSON has no form for NaN or infinity, so these become null.
  text_ += std::isfinite(value) ? Decimal(value, 3) : "null";
  return *this;
}

JsonWriter &JsonWriter::Field(const char *key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter &JsonWriter::Null(const char *key) {
  Key(key);
  text_ += "null";
  return *this;
}

// json goes in unescaped and unchecked; it must be exactly one complete JSON value.
JsonWriter &JsonWriter::Raw(const char *key, const std::string &json) {
  Key(key);
  text_ += json;
  return *this;
}

JsonWriter &JsonWriter::Number(long long value) {
  Key(nullptr);
  text_ += std::to_string(value);
  return *this;
}

// decimals must not be negative, and the scaled value has to fit a long long. For -3.046 with 2
// decimals, 304.6 rounds to 305, which splits into 3 and 5 and gives "-3.05".
std::string Decimal(double value, int decimals) {
  // Integer arithmetic keeps the decimal point a '.' in every locale.
  const double scale = std::pow(10.0, decimals);
  long long scaled = std::llround(std::fabs(value) * scale);
  long long whole = scaled / static_cast<long long>(scale);
  long long fraction = scaled % static_cast<long long>(scale);
  // The sign depends on the rounded value, so -0.001 with 2 decimals gives "0.00" and not "-0.00".
  std::string text = (value < 0 && scaled != 0 ? "-" : "") + std::to_string(whole);
  if (decimals > 0) {
    std::string digits = std::to_string(fraction);
    // The zeros in front keep the fraction's place value: 5 becomes "05" with two decimals.
    text += "." + std::string(decimals - digits.size(), '0') + digits;
  }
  return text;
}

double UnixNow(void) {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The starting point of this clock is arbitrary, so only differences between two readings mean
// anything.
double SteadyNow(void) {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string IsoTimeUtc(double unixSeconds) {
  // Rounding comes before the split into seconds and milliseconds: 1.9996 becomes 2000 ms and
  // prints as second 02.000, where rounding the fraction alone would give 1000 ms.
  long long ms = std::llround(unixSeconds * 1000.0);
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

// The copy has to be taken before the repair, which changes *set in place. Only fields in
// kParameterFileItems are compared, so a change elsewhere in the set is not listed.
std::vector<Repair> RepairAndList(ParameterSet *set) {
  ParameterSet before = *set;
  RepairParameterSet(set);
  std::vector<Repair> repairs;
  for (const ParameterFileItem &entry : kParameterFileItems)
    if (before.*entry.field != set->*entry.field)
      repairs.push_back({entry.item, before.*entry.field, set->*entry.field});
  return repairs;
}

void PutParameterItems(JsonWriter &json, const char *key, const ParameterSet &set) {
  json.BeginObject(key);
  for (const ParameterFileItem &entry : kParameterFileItems)
    json.Field(entry.item, static_cast<int>(set.*entry.field));
  json.EndObject();
}

// "Reserved" lands beside the object named key, not inside it, so the caller must have an
// enclosing object open.
void PutParameters(JsonWriter &json, const char *key, const ParameterSet &set) {
  PutParameterItems(json, key, set);
  json.Field("Reserved", static_cast<int>(set.reserved));
}

void PutRepairs(JsonWriter &json, const std::vector<Repair> &repairs) {
  // Written even when there are no repairs, so readers find an empty array and not a missing key.
  json.BeginArray("repairs");
  for (const Repair &r : repairs)
    json.BeginObject()
        .Field("item", r.item)
        .Field("received", static_cast<int>(r.received))
        .Field("repaired", static_cast<int>(r.repaired))
        .EndObject();
  json.EndArray();
}

void WarnRepairs(const std::vector<Repair> &repairs, std::vector<std::string> *warnings) {
  for (const Repair &r : repairs)
    warnings->push_back("repaired " + std::string(r.item) + ": " + std::to_string(r.received) +
                        " -> " + std::to_string(r.repaired));
}
