// The one rule for a column name that clashes with another in the same
// output table, for every program and for Python: the program's own
// columns keep their names (scripts read them), and a clashing input
// column takes the first free suffix of "_1", "_2", ...
#include <cstdio>
#include <cstring>

#include "tav/api.h"

static int taken_in(const char *name, const char *const *taken, size_t n) {
  for (size_t k = 0; k < n; k++)
    if (taken[k] && std::strcmp(taken[k], name) == 0) return 1;
  return 0;
}

int tav_column_name(const char *name, const char *const *taken, size_t n_taken, char *buf,
                    size_t size) {
  if (!name || !buf || !size || (n_taken && !taken)) return TAV_RANGE;
  size_t len = std::strlen(name);
  if (!taken_in(name, taken, n_taken)) {
    if (len >= size) return TAV_RANGE;
    std::memcpy(buf, name, len + 1);
    return TAV_OK;
  }
  // n_taken + 1 suffixes cannot all be taken.
  for (size_t k = 1; k <= n_taken + 1; k++) {
    int w = std::snprintf(buf, size, "%s_%zu", name, k);
    if (w < 0 || (size_t)w >= size) return TAV_RANGE;
    if (!taken_in(buf, taken, n_taken)) return TAV_OK;
  }
  return TAV_ERROR;
}
