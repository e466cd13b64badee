// The rule for the structs a caller allocates and passes with their size
// in their first field, so that programs built on an older or newer
// tav.h keep working: one place for every such struct.
#include <cstring>

#include "tav/api.h"

int take_sized(const void *given, size_t given_size, size_t v1, void *own, size_t own_size) {
  if (given_size < v1) return 0;
  // A newer header's fields this library does not know must be left zero.
  const unsigned char *b = static_cast<const unsigned char *>(given);
  for (size_t k = own_size; k < given_size; k++)
    if (b[k]) return -1;
  std::memcpy(own, given, given_size < own_size ? given_size : own_size);
  return 1;
}
