// What kld7q's commands and its monitor read alike: option names and values,
// targets files, sensor names, and the program's version.
#include "options.h"

#include <cctype>
#include <sstream>

// The dashes count only at the very start, so "a--b=c" and "-x=1" come back whole. Only the first
// '=' splits: "--name=a=b" gives "--name" and leaves "a=b" as the value.
std::string OptionName(const std::string &arg) {
  const size_t equals = arg.find('=');
  return arg.rfind("--", 0) == 0 && equals != std::string::npos ? arg.substr(0, equals) : arg;
}

// *i must index an existing argument. When the value is the next argument, *i ends on that value,
// so a caller's loop that then adds one goes on behind it. The next argument is taken whatever it
// looks like, even when it begins with "--".
bool TakeOptionValue(const std::vector<std::string> &args, size_t *i, bool takesValue,
                     std::string *value, std::string *error) {
  const std::string &arg = args[*i];
  const std::string name = OptionName(arg);
  // The name is shorter than the argument only in the "--name=value" form. "--name=" therefore
  // counts as a given, empty value and does not reach for the next argument.
  if (name.size() < arg.size()) {
    if (!takesValue) {
      *error = "option " + name + " takes no value";
      return false;
    }
    *value = arg.substr(name.size() + 1);
  } else if (takesValue) {
    if (*i + 1 >= args.size()) {
      *error = "option " + name + " needs a value";
      return false;
    }
    *value = args[++*i];
  } else {
    // A flag without a value empties *value, so nothing from an earlier option stays in it.
    value->clear();
  }
  return true;
}

namespace {

// The three pieces are joined at compile time, so KLD7Q_VERSION has to be a string literal.
const char kVersion[] = "kld7q " KLD7Q_VERSION " (KLD-7Q command-line tool)";

std::string Trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  // Text of blanks alone has no first character to keep; without this return, substr would throw
  // on npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The code points of UTF-8 text, or false when it is none (overlong forms and
// surrogates included, as an MQTT broker refuses them in a topic).
bool DecodeUtf8(const std::string &text, std::vector<unsigned long> *points) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits tell the length of the sequence. A continuation byte in lead
    // position, or 0xF8 and above, gets 0 and is refused below.
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    // The length check comes before the inner loop, which would otherwise read past the end of a
    // sequence cut short.
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. Bytes C3
    // A9 give 3, then 3 << 6 | 0x29 = 0xE9.
    unsigned long point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, and so is refused as overlong.
    static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    points->push_back(point);
    i += length;
  }
  return true;
}

// A byte no line of a targets file holds, as the reader can show it.
std::string ControlByte(unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  return c == 0 ? std::string("a NUL byte")
                : std::string("control byte 0x") + hex[c >> 4] + hex[c & 15];
}

}  // namespace

bool CheckSensorName(const std::string &name, std::string *error) {
  std::vector<unsigned long> points;
  if (!DecodeUtf8(name, &points)) {
    *error = "a sensor name is UTF-8 text, and this one is not";
    return false;
  }
  // The test runs on code points, since 0x80 to 0x9F are control characters that arrive as two
  // ordinary-looking bytes.
  for (unsigned long point : points) {
    if (point < 0x20 || (point >= 0x7F && point < 0xA0)) {
      *error = "a sensor name holds no control characters";
      return false;
    }
  }
  // The limit counts code points, so a name of 64 two-byte letters passes with 128 bytes.
  if (points.size() > static_cast<size_t>(kSensorNameLimit)) {
    *error = "a sensor name has at most " + std::to_string(kSensorNameLimit) + " characters, not " +
             std::to_string(points.size());
    return false;
  }
  return true;
}

namespace {

// One entry of a targets file: its name (before a '='; "" without one) and the
// sensor part without its comment. False with *error; an empty *entry is a
// line to pass over.
bool SplitTargetsLine(const std::string &line, int number, std::string *name, std::string *entry,
                      std::string *error) {
  const std::string at = "line " + std::to_string(number) + ": ";
  // The whole line is checked before any comment is cut off, so a control byte inside a comment is
  // refused too. Bytes from 0x80 up pass here; unsigned char keeps them from comparing as
  // negative.
  for (unsigned char c : line) {
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
      *error = at + ControlByte(c) + " is no part of a sensor's name or address";
      return false;
    }
  }
  // The caller reuses its strings from line to line; without this, a line without '=' would keep
  // the name of the line before.
  name->clear();
  *entry = Trimmed(line);
  if (entry->empty() || (*entry)[0] == '#') {
    entry->clear();
    return true;
  }
  // A name may hold '#' ("Station #1 = ..."); after the address, '#' behind
  // a blank begins a comment.
  const size_t equals = entry->find('=');
  if (equals != std::string::npos) {
    *name = Trimmed(entry->substr(0, equals));
    *entry = entry->substr(equals + 1);
  }
  for (size_t hash = entry->find('#'); hash != std::string::npos;
       hash = entry->find('#', hash + 1)) {
    if (hash == 0 || (*entry)[hash - 1] == ' ' || (*entry)[hash - 1] == '\t') {
      entry->erase(hash);
      break;
    }
  }
  *entry = Trimmed(*entry);
  // equals still tells whether the line had a '=', though *entry has been cut since. "A = # note"
  // ends up here with an empty entry and is refused, not passed over.
  if (equals != std::string::npos) {
    if (name->empty()) {
      *error = at + "no name before '='";
      return false;
    }
    if (entry->empty()) {
      *error = at + "no sensor after '='";
      return false;
    }
  }
  std::string reason;
  if (!name->empty() && !CheckSensorName(*name, &reason)) {
    *error = at + reason;
    return false;
  }
  return true;
}

// The lines of a targets file, an editor's byte-order mark no part of the first.
template <typename EachLine>
bool ForEachTargetsLine(const std::string &text, EachLine each, std::string *error) {
  // Left in place, the mark would become part of the first name or address, or hide a '#' that
  // opens the line.
  const size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  std::stringstream lines(text.substr(start));
  std::string line, name, entry;
  int number = 0;
  while (std::getline(lines, line)) {
    // The number counts blank and comment lines as well, so messages match what an editor shows.
    if (!SplitTargetsLine(line, ++number, &name, &entry, error)) return false;
    // each sees only lines with an entry, which lets the callbacks read entry[0]. When it returns
    // false it must have set *error itself.
    if (!entry.empty() && !each(number, name, entry)) return false;
  }
  return true;
}

}  // namespace

// Targets are appended as lines are read: after a failure, *targets still holds those from the
// lines before the bad one.
bool ParseTargetsText(const std::string &text, int baudIndex, std::vector<LinkTarget> *targets,
                      std::string *error) {
  return ForEachTargetsLine(
      text,
      [&](int number, const std::string &name, const std::string &entry) {
        LinkTarget target;
        target.baudIndex = baudIndex;
        std::string reason;
        // A device path or "COM" in any case followed by a digit is serial: "com3" is, while
        // "com.example" has a '.' there and is read as a host.
        bool serial =
            entry[0] == '/' ||
            ((entry.size() > 3 && (entry[0] == 'C' || entry[0] == 'c') &&
              (entry[1] == 'O' || entry[1] == 'o') && (entry[2] == 'M' || entry[2] == 'm') &&
              std::isdigit(static_cast<unsigned char>(entry[3]))));
        bool ok = serial ? ParseSerialTarget(entry, &target, &reason)
                         : ParseTcpTarget(entry, &target, &reason);
        if (!ok) {
          *error = "line " + std::to_string(number) + ": " + reason;
          return false;
        }
        target.name = name;
        targets->push_back(target);
        return true;
      },
      error);
}

bool ParseSensorNamesText(const std::string &text, std::vector<LinkTarget> *targets,
                          std::string *error) {
  return ForEachTargetsLine(
      text,
      [&](int number, const std::string &name, const std::string &entry) {
        LinkTarget target;
        target.name = name.empty() ? entry : name;
        std::string reason;
        // SplitTargetsLine checks only a name written before '='; a bare line becomes a name just
        // here, so it needs the check as well.
        if (!CheckSensorName(target.name, &reason)) {
          *error = "line " + std::to_string(number) + ": " + reason;
          return false;
        }
        targets->push_back(target);
        return true;
      },
      error);
}

std::string VersionText(void) { return kVersion; }
