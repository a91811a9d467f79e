// A small strict JSON reader for payloads from outside (the broker): the whole
// text must be one value, with no trailing bytes, no duplicate key in an
// object, no control byte in a string, valid UTF-8 and valid escapes. Input
// size is the caller's limit; nesting is limited here, so no input can exhaust
// the stack.
//
// Strings hold bytes: \u0000 to \u00ff become that one byte, as JsonWriter
// (report.h) writes each byte of a sensor's text, so what one side writes the
// other reads back byte for byte; higher code points become UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct JsonMember;

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  // A number: its text as written, and whether it is a whole number that fits
  // a long long (no fraction, no exponent).
  std::string text;  // also the string's bytes
  bool integer = false;
  long long whole = 0;
  std::vector<JsonValue> items;     // array
  std::vector<JsonMember> members;  // object, in order

  // The member of an object named key, or nullptr.
  const JsonValue *Find(const std::string &key) const;
};

// A pair of its own rather than std::pair, which clang's library cannot hold
// inside the value it is a member of.
struct JsonMember {
  std::string first;
  JsonValue second;
};

enum { kJsonDepthLimit = 16 };

// False with a one-line reason naming where ("at byte 17: ...").
bool ReadJson(const std::string &text, JsonValue *value, std::string *error);

// "an object", "a string", ...: for messages saying what was found.
const char *JsonKindName(JsonValue::Kind kind);
