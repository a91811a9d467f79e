// Shift of the analysis library: moves an array by some places, filling the
// vacated ones with 0.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "userint.h"

int Shift(const double *in, int count, int places, double *out) {
  if (count < 0 || (count > 0 && (in == nullptr || out == nullptr))) return UIE_BAD_VALUE;
  if (count == 0) return 0;
  // memmove: in and out may be the same array.
  size_t n = static_cast<size_t>(count);
  size_t by = static_cast<size_t>(std::min<long long>(std::llabs(places), count));
  size_t kept = n - by;
  if (places >= 0) {
    std::memmove(out, in + by, kept * sizeof(double));
    for (size_t i = kept; i < n; ++i) out[i] = 0.0;
  } else {
    std::memmove(out + by, in, kept * sizeof(double));
    for (size_t i = 0; i < by; ++i) out[i] = 0.0;
  }
  return 0;
}
