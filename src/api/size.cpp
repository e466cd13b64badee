// The one reading of a size in bytes, for every program's options and for
// Python: a whole number and an optional unit, case not minded.
//   K, M, G, KiB, MiB, GiB   binary: 2^10, 2^20, 2^30
//   kB, MB, GB               decimal, as SI writes them: 10^3, 10^6, 10^9
//   B or nothing             bytes
#include <cstring>

#include "tav/api.h"

static int same(const char *a, const char *b) {
  for (; *a && *b; a++, b++) {
    char c = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
    if (c != *b) return 0;
  }
  return *a == *b;
}

int tav_parse_size(const char *text, uint64_t *bytes) {
  if (!text || !bytes) return TAV_RANGE;
  const char *p = text;
  uint64_t v = 0;
  int nd = 0;
  for (; *p >= '0' && *p <= '9'; p++, nd++) {
    if (nd >= 19) return TAV_RANGE;
    v = 10 * v + (uint64_t)(*p - '0');
  }
  if (!nd) return TAV_RANGE;
  static const struct {
    const char *unit;
    uint64_t scale;
  } units[] = {{"", 1},
               {"b", 1},
               {"k", 1ull << 10},
               {"kib", 1ull << 10},
               {"m", 1ull << 20},
               {"mib", 1ull << 20},
               {"g", 1ull << 30},
               {"gib", 1ull << 30},
               {"kb", 1000ull},
               {"mb", 1000000ull},
               {"gb", 1000000000ull}};
  for (const auto &u : units)
    if (same(p, u.unit)) {
      // Sizes past 2^53 bytes are no memory or file a program meets.
      if (v > (1ull << 53) / u.scale) return TAV_RANGE;
      *bytes = v * u.scale;
      return TAV_OK;
    }
  return TAV_RANGE;
}
