// Position text as typed on the command line or in a query line: to_d,
// and tod on its own, over any bytes.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A query line holds at most 255 characters; -c texts likewise.  Longer
  // texts are still worth reading: the parse must not care.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char> copy = text;
  double ra = 1234.5, dec = -678.25;
  int r = to_d(text.data(), &ra, &dec);
  if (r != 1 && r != -1) __builtin_trap();
  if (r == -1 && (ra != 1234.5 || dec != -678.25)) __builtin_trap();
  // Only the sign may move: the length of the text stays as it was.
  if (std::strlen(text.data()) != std::strlen(copy.data())) __builtin_trap();

  double v;
  int n = tod(copy.data(), &v);
  if (n < -1 || n > 3) __builtin_trap();
  return 0;
}
