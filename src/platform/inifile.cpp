// INI objects: sections of named items, built in memory and written out as a
// whole, or read as a whole and then looked up. Text is 8-bit: every byte is one
// character (no multi-byte code page applies on this system, so a long value is
// always split after 80 bytes).
#include "inifile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"
#include "utility.h"

namespace {

constexpr int kBadArgument = -1;
constexpr size_t kMaxLineLength = 255;  // characters of a line the reader keeps
constexpr size_t kMaxValueLine = 80;    // longer values become a " Line0001" run

// The value stays in its escaped form inside the object: Ini_PutString escapes on the way in,
// Ini_GetStringIntoBuffer undoes it on the way out, and reading and writing copy the bytes as they
// are. Items are built from brace lists, so the order of the fields matters.
struct IniItem {
  std::string name;
  std::string value;  // as it stands in the file: escaped, without quotes
  bool quoted;
  int line = 0;  // where it stood in the text read; 0: put by a program
};

struct IniSection {
  std::string name;
  std::vector<IniItem> items;
  int line = 0;
};

}  // namespace

// The sorted flag acts only when text is written; the vectors keep the order of putting or
// reading, which is also what positions count.
struct IniObject {
  bool sorted;
  std::vector<IniSection> sections;
};

namespace {

// ---- Names -------------------------------------------------------------------

bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Text of nothing but white space gives "", since begin runs up to end; callers test for that to
// refuse blank names.
std::string Trimmed(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsWhite(text[begin])) ++begin;
  while (end > begin && IsWhite(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Only A to Z are folded, whatever the locale; bytes from 0x80 up match only themselves.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool SameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Folds case just as SameName does, so two names that are the same there are neither before the
// other here. The order goes byte by byte: "Item10" comes before "Item2".
bool NameBefore(const std::string &a, const std::string &b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return Lower(x) < Lower(y); });
}

// The first section or item of that name wins, as with duplicates in a file.
IniSection *FindSection(IniObject *ini, const std::string &name) {
  for (IniSection &section : ini->sections)
    if (SameName(section.name, name)) return &section;
  return nullptr;
}

// The pointer goes into the section's vector, so adding an item can leave it dangling.
IniItem *FindItem(IniSection *section, const std::string &name) {
  for (IniItem &item : section->items)
    if (SameName(item.name, name)) return &item;
  return nullptr;
}

// A null argument looks the same as a missing item here; callers that must tell a null object
// apart test it first.
const IniItem *Lookup(IniText ini, const char *section, const char *item) {
  if (ini == nullptr || section == nullptr || item == nullptr) return nullptr;
  IniSection *found = FindSection(ini, Trimmed(section));
  return found ? FindItem(found, Trimmed(item)) : nullptr;
}

// ---- Values ------------------------------------------------------------------

std::string Escaped(const char *text) {
  std::string out;
  // Read as unsigned bytes: as signed chars, 0x80-0xFF would be negative, pass the test for < 0x20
  // and be escaped too.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    switch (*p) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (*p < 0x20 || *p == 0x7F) {
          char hex[8];
          Fmt(hex, sizeof hex, "\\x%02x", *p);
          out += hex;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes Escaped in a single pass, so an escaped backslash followed by the letter n gives a
// backslash and an n, not a line feed.
std::string Unescaped(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that is the last byte has nothing to escape and stands for itself.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        // Here i is at the x, so both digits must lie within the text. \x41 gives 4 * 16 + 1 = 65,
        // "A"; with fewer than two hex digits, as in \x4, only the backslash goes and "x4" is
        // left.
        if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
          out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
          i += 2;
        } else {
          out += next;
        }
        break;
      default:
        out += next;
    }
  }
  return out;
}

// Also true for empty text, which is why Ini_GetInt treats an empty value like a missing one.
bool IsBlank(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return IsWhite(c); });
}

// White space, at most one sign right before the digits, digits, white space,
// and a value that fits a signed 32-bit integer.
bool ParseInteger(const std::string &text, int *value) {
  size_t i = 0, n = text.size();
  while (i < n && IsWhite(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits = i;
  long long magnitude = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    // Stops adding once the number is past 2147483648, so a long run of digits can't overflow:
    // 99999999999 stays at 9999999999, which the range check below still refuses. The remaining
    // digits are passed over, not taken for stray text.
    if (magnitude <= 2147483648LL) magnitude = magnitude * 10 + (text[i] - '0');
    ++i;
  }
  // Refuses blank text and a sign without digits.
  if (i == digits) return false;
  while (i < n && IsWhite(text[i])) ++i;
  if (i != n) return false;
  // Negated in 64 bits, so that -2147483648 is accepted while 2147483648 is not.
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT_MIN || signedValue > INT_MAX) return false;
  *value = static_cast<int>(signedValue);
  return true;
}

// Common end of Ini_PutInt and Ini_PutString; the value must already be in the form the file
// holds. An item that exists keeps its place and the spelling of its name, and only value and
// quoting change.
int PutValue(IniText ini, const char *section, const char *item, const std::string &value,
             bool quoted) {
  if (ini == nullptr || section == nullptr || item == nullptr) return kBadArgument;
  std::string sectionName = Trimmed(section), itemName = Trimmed(item);
  if (sectionName.empty() || itemName.empty()) return kBadArgument;
  IniSection *target = FindSection(ini, sectionName);
  if (target == nullptr) {
    ini->sections.push_back({sectionName, {}});
    // Taken after push_back, which may move the sections to new memory.
    target = &ini->sections.back();
  }
  if (IniItem *existing = FindItem(target, itemName)) {
    existing->value = value;
    existing->quoted = quoted;
  } else {
    target->items.push_back({itemName, value, quoted});
  }
  return 0;
}

// ---- Writing -------------------------------------------------------------------

void AppendLine(std::string &out, const std::string &name, const std::string &value, bool quoted) {
  out += name;
  out += " = ";
  if (quoted) out += '"';
  out += value;
  if (quoted) out += '"';
  out += "\r\n";
}

// A value of 200 bytes becomes lines of 80, 80 and 40; one of exactly 80 stays whole. The cut may
// fall inside an escape, which does no harm because the reader joins the parts before anything is
// unescaped. In a quoted value each part has its own quotes, so blanks at a cut survive the
// reader's trimming.
void AppendItem(std::string &out, const IniItem &item) {
  if (item.value.size() <= kMaxValueLine) {
    AppendLine(out, item.name, item.value, item.quoted);
    return;
  }
  unsigned counter = 1;
  for (size_t pos = 0; pos < item.value.size(); pos += kMaxValueLine, ++counter) {
    // Room for " Line", the ten digits of the largest 32-bit number and the closing zero.
    char suffix[24];
    Fmt(suffix, sizeof suffix, " Line%04u", counter);
    AppendLine(out, item.name + suffix, item.value.substr(pos, kMaxValueLine), item.quoted);
  }
}

// Sorts pointers, not the entries, so writing leaves the object's own order alone; the list must
// not change while they are in use. The sort is stable, so of entries with the same name the first
// stays first, and lookups find the same one after the text is read back.
template <typename T>
std::vector<const T *> InWriteOrder(const std::vector<T> &list, bool sorted) {
  std::vector<const T *> order;
  for (const T &entry : list) order.push_back(&entry);
  if (sorted)
    std::stable_sort(order.begin(), order.end(),
                     [](const T *a, const T *b) { return NameBefore(a->name, b->name); });
  return order;
}

std::string FileText(const IniObject &ini) {
  std::string out;
  for (const IniSection *section : InWriteOrder(ini.sections, ini.sorted)) {
    out += "[" + section->name + "]\r\n";
    for (const IniItem *item : InWriteOrder(section->items, ini.sorted)) AppendItem(out, *item);
    out += "\r\n";
  }
  return out;
}

// ---- Reading -------------------------------------------------------------------

struct Parser {
  // Collected apart from the object, so that joining " Line" runs touches only what this text
  // brought.
  std::vector<IniSection> sections;
  // Once true it stays true: an ignored header leaves the section before it open, and the items
  // that follow go there.
  bool inSection = false;
  std::string line;
  int lineNumber = 1;  // of the line being read, as an editor counts lines
};

void ParseHeader(Parser &parser, const std::string &text) {
  size_t close = text.rfind(']');
  // The last bracket counts: "[a]b]" is named "a]b", while "[a] b" is passed over.
  if (close == std::string::npos || !IsBlank(text.substr(close + 1))) return;
  // The text starts with "[", so close is at least 1 and close - 1 can't wrap; "[]" gives an empty
  // name.
  std::string name = Trimmed(text.substr(1, close - 1));
  if (name.empty()) return;
  parser.sections.push_back({name, {}, parser.lineNumber});
  parser.inSection = true;
}

void ParseItem(Parser &parser, const std::string &text) {
  // Later equals signs belong to the value: "a = b = c" is item "a" with value "b = c".
  size_t equals = text.find('=');
  if (equals == std::string::npos || !parser.inSection) return;
  std::string name = Trimmed(text.substr(0, equals));
  if (name.empty()) return;
  std::string value = Trimmed(text.substr(equals + 1));
  // The length test is for a lone quote, which is both first and last byte; without it, size() - 2
  // would wrap. Trimming came before, so blanks inside the quotes are kept.
  bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quoted) value = value.substr(1, value.size() - 2);
  parser.sections.back().items.push_back({name, value, quoted, parser.lineNumber});
}

// Takes off leading white space so that the first byte tells comment, header and item apart. The
// collected line is emptied before any return, else a skipped line would run into the next.
void EndLine(Parser &parser) {
  size_t start = 0;
  while (start < parser.line.size() && IsWhite(parser.line[start])) ++start;
  std::string text = parser.line.substr(start);
  parser.line.clear();
  if (text.empty() || text[0] == ';') return;
  if (text[0] == '[')
    ParseHeader(parser, text);
  else
    ParseItem(parser, text);
}

// A name that ends in " Line" and digits: the length of the name before " Line"
// and the number the digits give (numbers past nine digits count as "not 1").
bool ContinuationNumber(const std::string &name, size_t *baseLength, unsigned long *number) {
  // "Text Line0012" has 13 bytes and its digits start at 9: the base length is 9 - 5 = 4, and past
  // the zeros the number is 12. " Line" must match in letter case, and both results are set only
  // on a match.
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == name.size() || digits < 5 || name.compare(digits - 5, 5, " Line") != 0)
    return false;
  // Skips leading zeros before digits are counted but leaves the last digit, so "0000" gives 0.
  size_t first = digits;
  while (first + 1 < name.size() && name[first] == '0') ++first;
  *number = name.size() - first > 9 ? ULONG_MAX : strtoul(name.c_str() + first, nullptr, 10);
  *baseLength = digits - 5;
  return true;
}

// A run starts at " Line" number 1 and takes the directly following items with
// any other number; it becomes one item under the base name.
void JoinContinuationRuns(IniSection &section) {
  std::vector<IniItem> joined;
  size_t base = 0;
  unsigned long number = 0;
  for (size_t i = 0; i < section.items.size();) {
    // The reference holds because section.items isn't touched until the joined list replaces it at
    // the end.
    const IniItem &item = section.items[i++];
    // A part with no number 1 before it stays an item under its full name.
    if (!ContinuationNumber(item.name, &base, &number) || number != 1) {
      joined.push_back(item);
      continue;
    }
    // Quoting and line number come from the first part; later parts add only their text.
    IniItem run{Trimmed(item.name.substr(0, base)), item.value, item.quoted, item.line};
    size_t nextBase = 0;
    // A new number 1 ends the run, so two long values in a row stay two items.
    while (i < section.items.size() &&
           ContinuationNumber(section.items[i].name, &nextBase, &number) && number != 1)
      run.value += section.items[i++].value;
    joined.push_back(run);
  }
  section.items = std::move(joined);
}

}  // namespace

// ---- Operations -----------------------------------------------------------------

IniText Ini_New(int sortFlag) { return new IniObject{sortFlag != 0, {}}; }

// The caller owns what Ini_New returned and disposes of it once; names and values obtained from
// the object by pointer go with it. Null does nothing.
void Ini_Dispose(IniText ini) { delete ini; }

int Ini_PutInt(IniText ini, const char *section, const char *item, int value) {
  // The longest text, "-2147483648", takes 11 bytes and a closing zero.
  char text[16];
  Fmt(text, sizeof text, "%ld", static_cast<long>(value));
  return PutValue(ini, section, item, text, false);
}

int Ini_PutString(IniText ini, const char *section, const char *item, const char *value) {
  // Tested here because Escaped reads through the pointer.
  if (value == nullptr) return kBadArgument;
  return PutValue(ini, section, item, Escaped(value), true);
}

std::string Ini_WriteToText(IniText ini) { return ini ? FileText(*ini) : std::string(); }

int Ini_WriteToFile(IniText ini, const char *path, std::string *reason) {
  if (ini == nullptr) return INI_ERR_WRITE;
  return ReplaceWholeFile(path, FileText(*ini), reason) ? 0 : INI_ERR_WRITE;
}

int Ini_ReadFromText(IniText ini, const char *text, size_t length) {
  if (ini == nullptr || (text == nullptr && length > 0)) return kBadArgument;
  Parser parser;
  size_t i = 0;
  // The length is tested first, since text may be null when length is 0.
  if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;  // a UTF-8 byte-order mark
  // CR, LF and a zero byte each end a line; the empty line a CR LF pair
  // leaves behind is skipped like any other empty line.
  for (; i < length; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      // Runs before the count goes up, so headers and items get the number of their own line.
      EndLine(parser);
      // A CR LF pair is counted once, at its LF; a zero byte ends a line without being counted.
      if (c == '\n' || (c == '\r' && (i + 1 == length || text[i + 1] != '\n'))) ++parser.lineNumber;
    } else if (parser.line.size() < kMaxLineLength) {
      // Bytes past the limit are dropped up to the line end; they don't start a new line.
      parser.line += c;
    }
  }
  // Handles a last line without a line end; after a line end there is nothing left and it does
  // nothing.
  EndLine(parser);
  for (IniSection &section : parser.sections) {
    JoinContinuationRuns(section);
    // Added behind the sections the object already has, so on a repeated name lookups go on
    // finding the older one.
    ini->sections.push_back(std::move(section));
  }
  return 0;
}

int Ini_ReadFromFile(IniText ini, const char *path, std::string *reason) {
  if (ini == nullptr) return INI_ERR_OPEN;
  std::string bytes;
  // The whole file is in memory before parsing starts, so a failed read adds nothing to the
  // object.
  if (!ReadWholeFile(path, &bytes, INI_FILE_LIMIT, reason)) return INI_ERR_OPEN;
  return Ini_ReadFromText(ini, bytes.data(), bytes.size());
}

int Ini_NumberOfSections(IniText ini) { return ini ? static_cast<int>(ini->sections.size()) : 0; }

namespace {
const IniSection *NthSection(IniText ini, int section) {
  if (ini == nullptr || section < 0 || static_cast<size_t>(section) >= ini->sections.size())
    return nullptr;
  return &ini->sections[static_cast<size_t>(section)];
}

const IniItem *NthItem(IniText ini, int section, int item) {
  const IniSection *s = NthSection(ini, section);
  if (s == nullptr || item < 0 || static_cast<size_t>(item) >= s->items.size()) return nullptr;
  return &s->items[static_cast<size_t>(item)];
}
}  // namespace

// The text belongs to the object: copy it if the object may change or be disposed of while it is
// needed.
const char *Ini_NthSectionName(IniText ini, int section) {
  const IniSection *s = NthSection(ini, section);
  return s ? s->name.c_str() : nullptr;
}

int Ini_NthSectionLine(IniText ini, int section) {
  const IniSection *s = NthSection(ini, section);
  return s ? s->line : 0;
}

int Ini_NumberOfItems(IniText ini, int section) {
  const IniSection *s = NthSection(ini, section);
  return s ? static_cast<int>(s->items.size()) : 0;
}

const char *Ini_NthItemName(IniText ini, int section, int item) {
  const IniItem *i = NthItem(ini, section, item);
  return i ? i->name.c_str() : nullptr;
}

int Ini_NthItemLine(IniText ini, int section, int item) {
  const IniItem *i = NthItem(ini, section, item);
  return i ? i->line : 0;
}

const char *Ini_NthItemValue(IniText ini, int section, int item, int *quoted) {
  const IniItem *i = NthItem(ini, section, item);
  // Set even when there is no such item, so the caller never sees an old value.
  if (quoted) *quoted = i && i->quoted ? 1 : 0;
  return i ? i->value.c_str() : nullptr;
}

// Quotes don't matter: an item written as "42" in quotes reads as 42. A null value pointer still
// gives the status.
int Ini_GetInt(IniText ini, const char *section, const char *item, int *value) {
  if (ini == nullptr) return kBadArgument;
  const IniItem *found = Lookup(ini, section, item);
  if (found == nullptr || IsBlank(found->value)) return 0;
  int parsed = 0;
  if (!ParseInteger(found->value, &parsed)) return INI_ERR_NOT_INTEGER;
  if (value != nullptr) *value = parsed;
  return 1;
}

int Ini_GetStringIntoBuffer(IniText ini, const char *section, const char *item, char *buffer,
                            size_t bufferSize) {
  // Without a usable buffer the call only tells whether the item exists; it also keeps bufferSize
  // - 1 below from wrapping.
  bool hasRoom = buffer != nullptr && bufferSize > 0;
  if (hasRoom) buffer[0] = '\0';
  if (ini == nullptr) return kBadArgument;
  const IniItem *found = Lookup(ini, section, item);
  if (found == nullptr) return 0;
  if (hasRoom) {
    // Unescaped before the cut, so an escape is never split: a value abcdef in a buffer of 4 gives
    // "abc".
    std::string text = Unescaped(found->value);
    size_t n = std::min(text.size(), bufferSize - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return 1;
}
