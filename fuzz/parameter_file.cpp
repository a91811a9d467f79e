// The parameter file: the input is a starting parameter set (38 bytes, low byte
// first) and a file text. Whatever the text holds, loading it, saving the set
// and loading that file into another set gives the same eighteen words, and the
// reserved nineteenth word is never touched.
#include <algorithm>
#include <cstring>
#include <string>

#include "gui.h"
#include "targets.h"

namespace {

const char kName[] = "parameter_file";

bool SameStoredWords(const ParameterSet &a, const ParameterSet &b) {
  unsigned short wa[PSET_WORDS], wb[PSET_WORDS];
  ParameterSetToWords(&a, wa);
  ParameterSetToWords(&b, wb);
  return memcmp(wa, wb, sizeof(unsigned short) * (PSET_WORDS - 1)) == 0;
}

}  // namespace

int FuzzParameterFile(const uint8_t *data, size_t size) {
  unsigned char start[PSET_BYTES] = {};
  const size_t head = std::min<size_t>(size, PSET_BYTES);
  memcpy(start, data, head);
  const char *text = reinterpret_cast<const char *>(data + head);
  const size_t textSize = size - head;

  ParameterSet loaded;
  ParameterSetFromBytes(&loaded, start);
  const unsigned short reserved = loaded.reserved;
  ReadParaFromText(&loaded, text, textSize);
  FUZZ_CHECK(kName, loaded.reserved == reserved);

  const std::string file = ParaFileText(&loaded);
  ParameterSet reloaded;
  unsigned char other[PSET_BYTES];
  for (size_t i = 0; i < PSET_BYTES; ++i) other[i] = static_cast<unsigned char>(~start[i]);
  ParameterSetFromBytes(&reloaded, other);
  const unsigned short otherReserved = reloaded.reserved;
  ReadParaFromText(&reloaded, file.data(), file.size());
  FUZZ_CHECK(kName, SameStoredWords(loaded, reloaded));
  FUZZ_CHECK(kName, reloaded.reserved == otherReserved);
  FUZZ_CHECK(kName, ParaFileText(&reloaded) == file);
  return 0;
}
