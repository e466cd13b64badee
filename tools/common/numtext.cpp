// Numbers as text for every table the companions write, so that each door
// gives the same digits for the same star.
#include <charconv>
#include <cmath>
#include <cstring>

#include "tavtools.h"

char *put_single(char *p, double v) {
  float f = static_cast<float>(v);
  if (std::isnan(f)) return static_cast<char *>(memcpy(p, "NaN", 3)) + 3;
  // Most stored values are hundredths (a magnitude 16.48, an error 0.18):
  // between 0.01 and 1000 the float nearest to k/100 has k/100, its zeros
  // dropped, as its shortest text (every such float was compared with
  // to_chars), written here without the general search.
  float a = std::fabs(f);
  if (a >= 0.01f && a < 1000.f) {
    long k = std::lrint(static_cast<double>(a) * 100);
    if (static_cast<float>(static_cast<double>(k) / 100) == a) {
      if (f < 0) *p++ = '-';
      long c = k % 100;
      p = std::to_chars(p, p + 8, k / 100).ptr;
      if (c) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + c / 10);
        if (c % 10) *p++ = static_cast<char>('0' + c % 10);
      }
      return p;
    }
  }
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
