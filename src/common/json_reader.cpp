// The strict JSON reader: recursive descent, bounded by kJsonDepthLimit; see header.
#include "json_reader.h"

#include <cerrno>
#include <cstdlib>
#include <set>

#include "report.h"

namespace {

// Parses one JSON text by recursive descent over a single cursor, at_, which every method shares.
// On success a method leaves at_ just past what it read, so its caller goes on from there. On
// false the reason and its byte offset are already recorded, and callers return at once without
// trying another reading. A Reader serves for one Document call.
class Reader {
 public:
  explicit Reader(const std::string &text) : text_(text) {}

  // The comma expression skips trailing blanks and then demands the end of the text, so "[1] x"
  // fails with "at byte 4: text after the value". *error is written only on failure.
  bool Document(JsonValue *value, std::string *error) {
    SkipBlanks();
    bool ok =
        Value(value, 0) && (SkipBlanks(), at_ == text_.size() || Fail("text after the value"));
    if (!ok) *error = "at byte " + std::to_string(failedAt_) + ": " + why_;
    return ok;
  }

 private:
  // Records at_ as it stands now, so a caller that wants the error to point at the start of a
  // token moves at_ back first. It returns false so that callers can return it directly.
  bool Fail(const std::string &why) {
    why_ = why;
    failedAt_ = at_;
    return false;
  }
  bool End() const { return at_ >= text_.size(); }
  // The '\0' at the end matches no JSON syntax, so most callers can compare without testing End()
  // first.
  char Peek() const { return End() ? '\0' : text_[at_]; }
  void SkipBlanks() {
    while (!End() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Word(const char *word) {
    const std::string w = word;
    // compare() stops at the end of the text, so a cut-off "tru" is merely unequal. What follows
    // the word is not checked here: in "truex" the caller meets the x and refuses it.
    if (text_.compare(at_, w.size(), w) != 0) return Fail("no JSON value");
    at_ += w.size();
    return true;
  }

  bool Value(JsonValue *value, int depth) {
    if (End()) return Fail("the text ends where a value is due");
    const char c = Peek();
    if (c == '{' || c == '[') {
      // depth counts the arrays and objects already open around this value. The bound keeps
      // hostile or broken nesting from exhausting the stack; a plain value at the deepest level is
      // still accepted.
      if (depth >= kJsonDepthLimit)
        return Fail("nested deeper than " + std::to_string(kJsonDepthLimit) + " levels");
      return c == '{' ? Object(value, depth + 1) : Array(value, depth + 1);
    }
    if (c == '"') {
      value->kind = JsonValue::kString;
      return String(&value->text);
    }
    if (c == 't' || c == 'f') {
      value->kind = JsonValue::kBool;
      value->boolean = c == 't';
      return Word(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      value->kind = JsonValue::kNull;
      return Word("null");
    }
    // Every other character lands here too, and Number refuses those that start no number with "no
    // JSON value".
    return Number(value);
  }

  bool Object(JsonValue *value, int depth) {
    value->kind = JsonValue::kObject;
    ++at_;
    SkipBlanks();
    // The empty object has to end here, because the loop insists on a key; that is also what
    // refuses the trailing comma in {"a":1,}.
    if (Peek() == '}') return ++at_, true;
    std::set<std::string> keys;  // a payload may hold thousands of them
    for (;;) {
      SkipBlanks();
      if (Peek() != '"') return Fail("an object's key must be a string");
      std::string key;
      const size_t keyAt = at_;
      if (!String(&key)) return false;
      if (!keys.insert(key).second) {
        at_ = keyAt;
        return Fail("the key " + JsonQuoted(TerminalText(key.substr(0, 64))) + " stands twice");
      }
      SkipBlanks();
      if (Peek() != ':') return Fail("':' expected after a key");
      ++at_;
      SkipBlanks();
      // The member is added first and its value parsed in place. The pointer to back() stays valid
      // because the nested call grows only the new member's own vectors.
      value->members.push_back({std::move(key), JsonValue{}});
      if (!Value(&value->members.back().second, depth)) return false;
      SkipBlanks();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == '}') return ++at_, true;
      return Fail("',' or '}' expected in an object");
    }
  }

  bool Array(JsonValue *value, int depth) {
    value->kind = JsonValue::kArray;
    ++at_;
    SkipBlanks();
    if (Peek() == ']') return ++at_, true;
    for (;;) {
      SkipBlanks();
      value->items.emplace_back();
      if (!Value(&value->items.back(), depth)) return false;
      SkipBlanks();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == ']') return ++at_, true;
      return Fail("',' or ']' expected in an array");
    }
  }

  bool Number(JsonValue *value) {
    const size_t begin = at_;
    auto digits = [&] {
      size_t from = at_;
      while (!End() && Peek() >= '0' && Peek() <= '9') ++at_;
      return at_ > from;
    };
    if (Peek() == '-') ++at_;
    // A leading zero stands alone: "01" ends after the 0, and the caller then fails on the 1.
    if (Peek() == '0') {
      ++at_;
    } else if (!digits()) {
      at_ = begin;
      return Fail("no JSON value");
    }
    // Only digits with an optional minus count as whole; 1.0 and 1e3 keep their text but get no
    // integer value here.
    bool whole = true;
    if (Peek() == '.') {
      ++at_;
      whole = false;
      if (!digits()) return Fail("digits expected after '.'");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      whole = false;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!digits()) return Fail("digits expected in the exponent");
    }
    value->kind = JsonValue::kNumber;
    value->text = text_.substr(begin, at_ - begin);
    if (whole) {
      // strtoll reports overflow only through errno and never clears it, so an old error must be
      // removed first. 9223372036854775808 is still read successfully, but with integer false and
      // only its text to go by.
      errno = 0;
      char *end = nullptr;
      const long long number = std::strtoll(value->text.c_str(), &end, 10);
      value->integer = errno == 0 && end != nullptr && *end == '\0';
      if (value->integer) value->whole = number;
    }
    return true;
  }

  static void AppendUtf8(std::string *out, unsigned long code) {
    if (code <= 0xFF) {
      out->push_back(static_cast<char>(code));  // a byte, as JsonWriter escapes it
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // at_ moves only once all four digits are good, so an error points at the first of them.
  bool Hex4(unsigned long *code) {
    if (text_.size() - at_ < 4) return Fail("four hex digits expected after \\u");
    unsigned long value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_ + i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return Fail("four hex digits expected after \\u");
      value = value * 16 + static_cast<unsigned long>(digit);
    }
    at_ += 4;
    *code = value;
    return true;
  }

  // One UTF-8 character of the raw text, checked (no overlong form, no
  // surrogate, nothing above U+10FFFF), copied as it stands.
  bool RawCharacter(std::string *out) {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    int extra = 0;
    unsigned long code = 0, least = 0;
    if (lead < 0x80) {
      out->push_back(static_cast<char>(lead));
      ++at_;
      return true;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return Fail("invalid UTF-8");
    }
    // The lead byte itself is still at at_, so more than extra bytes must remain before the loop
    // may index them.
    if (text_.size() - at_ <= static_cast<size_t>(extra)) return Fail("invalid UTF-8");
    for (int i = 1; i <= extra; ++i) {
      const auto c = static_cast<unsigned char>(text_[at_ + i]);
      if ((c & 0xC0) != 0x80) return Fail("invalid UTF-8");
      code = (code << 6) | (c & 0x3F);
    }
    // least is the smallest code that needs this length: C0 AF decodes to 0x2F, below 0x80, and is
    // refused as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return Fail("invalid UTF-8");
    out->append(text_, at_, static_cast<size_t>(extra) + 1);
    at_ += static_cast<size_t>(extra) + 1;
    return true;
  }

  // Expects at_ on the opening quote and appends to *out, so callers pass an empty string.
  bool String(std::string *out) {
    ++at_;  // the opening quote
    for (;;) {
      if (End()) return Fail("a string is not closed");
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') return ++at_, true;
      if (c < 0x20) return Fail("a control byte in a string");
      if (c != '\\') {
        if (!RawCharacter(out)) return false;
        continue;
      }
      ++at_;
      if (End()) return Fail("a string is not closed");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          unsigned long code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return Fail("a lone surrogate in \\u escapes");
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned long low = 0;
            if (text_.compare(at_, 2, "\\u") != 0) return Fail("a lone surrogate in \\u escapes");
            at_ += 2;
            if (!Hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("a lone surrogate in \\u escapes");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          // Steps back onto the unknown letter so that the error points at it.
          --at_;
          return Fail("an unknown escape in a string");
      }
    }
  }

  // A reference, so the text must outlive the Reader; ReadJson uses both within one expression.
  const std::string &text_;
  size_t at_ = 0;
  size_t failedAt_ = 0;
  std::string why_;
};

}  // namespace

// A linear search. The result points into this value and lasts only while members is unchanged;
// nullptr means there is no such key. In a value that was read, a match is the only one, since
// repeated keys are refused.
const JsonValue *JsonValue::Find(const std::string &key) const {
  for (const auto &[name, member] : members)
    if (name == key) return &member;
  return nullptr;
}

bool ReadJson(const std::string &text, JsonValue *value, std::string *error) {
  *value = JsonValue{};
  // After a failure *value may hold the part read so far, so use it only when this returns true.
  return Reader(text).Document(value, error);
}

const char *JsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::kNull:
      return "null";
    case JsonValue::kBool:
      return "true or false";
    case JsonValue::kNumber:
      return "a number";
    case JsonValue::kString:
      return "a string";
    case JsonValue::kArray:
      return "an array";
    case JsonValue::kObject:
      return "an object";
  }
  return "a value";
}
