// Fuzz targets: each body takes one input and returns 0, and aborts (through
// a failed check or a sanitizer) only on a fault. The libFuzzer entry and the
// regression replay in the normal test run call the same bodies.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
  const char *name;  // also the folder of its corpus and findings
  int (*body)(const uint8_t *data, size_t size);
};

// Every target, ended by an entry whose name is null.
extern const FuzzTarget kFuzzTargets[];
const FuzzTarget *FindFuzzTarget(const char *name);

// A broken promise of the code under test: says which and aborts, so that
// libFuzzer keeps the input as a finding.
[[noreturn]] void FuzzFailure(const char *target, const char *what);
#define FUZZ_CHECK(target, condition) ((condition) ? (void)0 : FuzzFailure(target, #condition))
