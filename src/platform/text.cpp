// Bounded text helpers: fixed buffers always stay zero-terminated.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "utility.h"

// Formats or copies text into a caller's buffer, cut to fit; Fmt returns the uncut length, so a
// result of size or more means text was lost.
int Fmt(char *target, size_t size, const char *format, ...) {
  if (target == nullptr || size == 0) return -1;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(target, size, format, args);
  va_end(args);
  return n;
}

void CopyText(char *target, size_t size, const char *source) {
  if (target == nullptr || size == 0) return;
  if (source == nullptr) source = "";
  // Reads at most size - 1 characters of source, leaving room for the zero.
  size_t n = strnlen(source, size - 1);
  memcpy(target, source, n);
  target[n] = '\0';
}
