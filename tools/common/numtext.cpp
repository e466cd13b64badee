// Numbers as text for every table the companions write, so that each door
// gives the same digits for the same star.
#include <charconv>
#include <cmath>
#include <cstring>

#include "tavtools.h"

char *put_single(char *p, double v) {
  float f = static_cast<float>(v);
  if (std::isnan(f)) return static_cast<char *>(memcpy(p, "NaN", 3)) + 3;
  return std::to_chars(p, p + 32, f).ptr;
}

char *put_double(char *p, double v) {
  if (std::isnan(v)) return static_cast<char *>(memcpy(p, "NaN", 3)) + 3;
  return std::to_chars(p, p + 32, v).ptr;
}

void put_single(std::string *out, double v) {
  char buf[32];
  out->append(buf, put_single(buf, v));
}

void put_double(std::string *out, double v) {
  char buf[32];
  out->append(buf, put_double(buf, v));
}
