// The sensor's parameter set without any panel: its layout on the link, the
// start-up values, the repair rule and the parameter file format. Used by the
// window and by programs without one.
#pragma once

#include <cstddef>
#include <string>

struct ParameterSet {
  unsigned short power0, power1, power2;
  unsigned short scanFrequency;
  unsigned short raw0Low, raw0High, raw1Low, raw1High, raw2Low, raw2High;
  unsigned short triggThd0, triggThd1, triggThd2;
  unsigned short polarity;
  unsigned short holdTime;
  unsigned short average;
  unsigned short diaCheck;
  unsigned short baudrate;
  unsigned short reserved;
};
static_assert(sizeof(ParameterSet) == 38, "the parameter set is 19 words on the link");
enum { PSET_WORDS = 19, PSET_BYTES = 38 };

ParameterSet DefaultParameterSet(void);      // the tool's start-up values
void RepairParameterSet(ParameterSet *set);  // the repair rule, in its order
void ParameterSetFromBytes(ParameterSet *set, const unsigned char *bytes);  // 38 bytes, LE
void ParameterSetToWords(const ParameterSet *set, unsigned short *words);   // 19 words

// The file's items in file order, each with its word of the set (word 18,
// reserved, has none).
struct ParameterFileItem {
  const char *item;
  unsigned short ParameterSet::*field;
};
enum { PARAMETER_FILE_ITEMS = 18 };
extern const ParameterFileItem kParameterFileItems[PARAMETER_FILE_ITEMS];
extern const char kParameterFileSection[];

// Parameter files (INI, section "PARA", 18 items). Both return the file's INI
// result (negative: not written / not opened), so callers can report a failed
// save or load (a failed save gives its reason in reason when given). Items
// missing or not valid integers keep their words.
int SendParaToFileI(ParameterSet *set, const char *path, std::string *reason = nullptr);
int ReadParaFromFileI(ParameterSet *set, const char *path);
// The strict read, for a file named from outside: 1 when the file holds a
// parameter set (at least one item, every item a valid integer) and set took it;
// 0 when it holds none, -1 when it cannot be read. Set is unchanged unless 1.
int ReadParaSetFromFile(ParameterSet *set, const char *path);
// The items of a parameter file in order, with the field each holds; nullptr past
// the last.
const char *ParameterItemName(int index, unsigned short ParameterSet::**field);
// The same format on text: what a file holds for set, and set updated from such
// a text (word 18 is never stored).
std::string ParaFileText(const ParameterSet *set);
void ReadParaFromText(ParameterSet *set, const char *text, size_t length);

// Little-endian 16-bit word at bytes[2 * index].
inline unsigned short WordAt(const unsigned char *bytes, int index) {
  return static_cast<unsigned short>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}
