// Catalogue identifiers, from -g and from identifier query lines.
#include <cstring>
#include <vector>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  query q;
  int n = parse_id(text.data(), &q);
  if (n < 0 || (size_t)n > std::strlen(text.data())) __builtin_trap();
  if (q.reg < 0 || q.reg > 99999 || q.num < 0 || q.num > 99999) __builtin_trap();
  return 0;
}
