// The libFuzzer entry of one target, chosen at build time (KLD_FUZZ_TARGET).
#include <cstdlib>

#include "targets.h"

namespace {
const FuzzTarget *Target() {
  static const FuzzTarget *target = FindFuzzTarget(KLD_FUZZ_TARGET);
  if (target == nullptr) abort();
  return target;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  Target();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return Target()->body(data, size);
}
