// Parameter files: the parameter set as an INI file, section "PARA".
#include "file_io.h"
#include "inifile.h"
#include "paramset.h"

// Converts a parameter set to and from INI text by walking one table of item names and member
// pointers, so writing, lenient reading and strict reading agree on names and order. Each reader
// or writer builds its own IniText and disposes of it before returning. The lenient readers change
// the caller's set item by item, while the strict one fills a copy and hands it over only when the
// whole section is acceptable.
const char kParameterFileSection[] = "PARA";

// Word 18 (reserved) has no item: it is never stored.
const ParameterFileItem kParameterFileItems[PARAMETER_FILE_ITEMS] = {
    {"Power0", &ParameterSet::power0},        {"Power1", &ParameterSet::power1},
    {"Power2", &ParameterSet::power2},        {"Scan-Frequency", &ParameterSet::scanFrequency},
    {"Raw0-Low", &ParameterSet::raw0Low},     {"Raw0-High", &ParameterSet::raw0High},
    {"Raw1-Low", &ParameterSet::raw1Low},     {"Raw1-High", &ParameterSet::raw1High},
    {"Raw2-Low", &ParameterSet::raw2Low},     {"Raw2-High", &ParameterSet::raw2High},
    {"Trigg-Thd0", &ParameterSet::triggThd0}, {"Trigg-Thd1", &ParameterSet::triggThd1},
    {"Trigg-Thd2", &ParameterSet::triggThd2}, {"Polarity2", &ParameterSet::polarity},
    {"Hold-Time", &ParameterSet::holdTime},   {"Average", &ParameterSet::average},
    {"Dia-Check", &ParameterSet::diaCheck},   {"Baudrate", &ParameterSet::baudrate},
};

namespace {

void PutParaItems(IniText ini, const ParameterSet *set) {
  for (const auto &entry : kParameterFileItems)
    Ini_PutInt(ini, kParameterFileSection, entry.item, set->*entry.field);
}

// Items missing or not valid integers keep their words; a value takes its low 16 bits.
void GetParaItems(IniText ini, ParameterSet *set) {
  for (const auto &entry : kParameterFileItems) {
    int value = 0;
    // No range check happens here: 70000 is stored as 4464 and -1 as 65535. Limits are applied
    // later, when SetPanelValues runs the repair rule.
    if (Ini_GetInt(ini, kParameterFileSection, entry.item, &value) == 1)
      set->*entry.field = static_cast<unsigned short>(value & 0xFFFF);
  }
}

}  // namespace

std::string ParaFileText(const ParameterSet *set) {
  IniText ini = Ini_New(0);
  PutParaItems(ini, set);
  std::string text = Ini_WriteToText(ini);
  Ini_Dispose(ini);
  return text;
}

void ReadParaFromText(ParameterSet *set, const char *text, size_t length) {
  IniText ini = Ini_New(0);
  Ini_ReadFromText(ini, text, length);
  GetParaItems(ini, set);
  Ini_Dispose(ini);
}

// A save killed half way may have left a temporary file beside this one.
int SendParaToFileI(ParameterSet *set, const char *path, std::string *reason) {
  RemoveLeftoverTempFiles(path);
  IniText ini = Ini_New(0);
  PutParaItems(ini, set);
  int result = Ini_WriteToFile(ini, path, reason);
  Ini_Dispose(ini);
  return result;
}

int ReadParaFromFileI(ParameterSet *set, const char *path) {
  IniText ini = Ini_New(0);
  int result = Ini_ReadFromFile(ini, path);
  GetParaItems(ini, set);
  Ini_Dispose(ini);
  return result;
}

int ReadParaSetFromFile(ParameterSet *set, const char *path) {
  IniText ini = Ini_New(0);
  // Any non-negative read result becomes 0, so that 1 can mean that the set was taken.
  int result = Ini_ReadFromFile(ini, path) < 0 ? -1 : 0;
  if (result == 0) {
    // Starting from the caller's words lets missing items, and the reserved word, keep their
    // present values.
    ParameterSet read = *set;
    int taken = 0;
    bool garbled = false;
    for (const auto &entry : kParameterFileItems) {
      int value = 0;
      const int found = Ini_GetInt(ini, kParameterFileSection, entry.item, &value);
      if (found == 1) {
        read.*entry.field = static_cast<unsigned short>(value & 0xFFFF);
        ++taken;
      } else if (found < 0) {
        garbled = true;
      }
    }
    // One valid item with the other 17 missing is enough, but 17 valid items and one garbled are
    // refused, with the caller's set untouched.
    if (taken > 0 && !garbled) {
      *set = read;
      result = 1;
    }
  }
  Ini_Dispose(ini);
  return result;
}

const char *ParameterItemName(int index, unsigned short ParameterSet::**field) {
  if (index < 0 ||
      index >= static_cast<int>(sizeof kParameterFileItems / sizeof kParameterFileItems[0]))
    return nullptr;
  // A caller that wants only the name passes a null field; an index out of range returns before
  // field is written.
  if (field != nullptr) *field = kParameterFileItems[index].field;
  return kParameterFileItems[index].item;
}
