// The INI reader and writer: any text reads without harm; read, written and read
// again, the two objects agree wherever the text format can hold what was read.
#include <cstring>
#include <string>

#include "inifile.h"
#include "targets.h"

namespace {

const char kName[] = "ini_round_trip";
constexpr size_t kLineLimit = 255;  // bytes of a line the reader keeps
constexpr size_t kValueLine = 80;   // longer values are written as a run of lines

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool EndsInLineNumber(const std::string &name) {
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  return digits < name.size() && digits >= 5 && name.compare(digits - 5, 5, " Line") == 0;
}

bool LooksQuoted(const std::string &part) {
  return part.size() >= 2 && part.front() == '"' && part.back() == '"';
}

// What the writer cannot carry: a line the reader would cut, a name the reader
// would take for a continuation line, an unquoted part that would lose its
// blanks or gain quotes.
bool ItemSurvives(const std::string &name, const std::string &value, bool quoted) {
  if (EndsInLineNumber(name)) return false;
  const size_t parts = value.size() > kValueLine ? (value.size() + kValueLine - 1) / kValueLine : 1;
  const size_t nameLength = name.size() + (parts > 1 ? 9 : 0);  // " Line0001"
  if (parts > 9999) return false;
  for (size_t p = 0; p < parts; ++p) {
    const std::string part = value.substr(p * kValueLine, kValueLine);
    if (nameLength + 3 + part.size() + (quoted ? 2 : 0) > kLineLimit) return false;
    if (!quoted && !part.empty() &&
        (IsWhite(part.front()) || IsWhite(part.back()) || LooksQuoted(part)))
      return false;
  }
  return true;
}

bool ObjectSurvives(IniText ini) {
  for (int s = 0; s < Ini_NumberOfSections(ini); ++s) {
    if (strlen(Ini_NthSectionName(ini, s)) + 2 > kLineLimit) return false;
    for (int i = 0; i < Ini_NumberOfItems(ini, s); ++i) {
      int quoted = 0;
      const char *value = Ini_NthItemValue(ini, s, i, &quoted);
      if (!ItemSurvives(Ini_NthItemName(ini, s, i), value, quoted != 0)) return false;
    }
  }
  return true;
}

bool SameObjects(IniText a, IniText b) {
  if (Ini_NumberOfSections(a) != Ini_NumberOfSections(b)) return false;
  for (int s = 0; s < Ini_NumberOfSections(a); ++s) {
    if (strcmp(Ini_NthSectionName(a, s), Ini_NthSectionName(b, s)) != 0) return false;
    if (Ini_NumberOfItems(a, s) != Ini_NumberOfItems(b, s)) return false;
    for (int i = 0; i < Ini_NumberOfItems(a, s); ++i) {
      int quotedA = 0, quotedB = 0;
      if (strcmp(Ini_NthItemName(a, s, i), Ini_NthItemName(b, s, i)) != 0 ||
          strcmp(Ini_NthItemValue(a, s, i, &quotedA), Ini_NthItemValue(b, s, i, &quotedB)) != 0 ||
          quotedA != quotedB)
        return false;
    }
  }
  return true;
}

// Every lookup the program makes, on every item read (by name, so an item of a
// repeated section may be missing: the first section of that name is found).
void LookUpEverything(IniText ini) {
  char buffer[300];
  for (int s = 0; s < Ini_NumberOfSections(ini); ++s) {
    const char *section = Ini_NthSectionName(ini, s);
    for (int i = 0; i < Ini_NumberOfItems(ini, s); ++i) {
      const char *item = Ini_NthItemName(ini, s, i);
      int value = 0;
      int found = Ini_GetInt(ini, section, item, &value);
      FUZZ_CHECK(kName, found == 1 || found == 0 || found == INI_ERR_NOT_INTEGER);
      found = Ini_GetStringIntoBuffer(ini, section, item, buffer, sizeof buffer);
      FUZZ_CHECK(kName, found == 1 || (found == 0 && buffer[0] == '\0'));
      FUZZ_CHECK(kName, strlen(buffer) < sizeof buffer);
    }
  }
}

}  // namespace

int FuzzIniRoundTrip(const uint8_t *data, size_t size) {
  IniText first = Ini_New(0);
  FUZZ_CHECK(kName, Ini_ReadFromText(first, reinterpret_cast<const char *>(data), size) == 0);
  LookUpEverything(first);
  const std::string text = Ini_WriteToText(first);
  IniText second = Ini_New(0);
  FUZZ_CHECK(kName, Ini_ReadFromText(second, text.data(), text.size()) == 0);
  if (ObjectSurvives(first)) {
    FUZZ_CHECK(kName, SameObjects(first, second));
    FUZZ_CHECK(kName, Ini_WriteToText(second) == text);
  }
  Ini_Dispose(second);
  Ini_Dispose(first);
  return 0;
}
