// Numbers as text for every table the companions write, so that each door
// gives the same digits for the same star.
#include <charconv>
#include <cmath>

#include "tavtools.h"

void put_single(std::string *out, double v) {
  char buf[32];
  float f = static_cast<float>(v);
  if (std::isnan(f)) {
    out->append("NaN");
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  out->append(buf, r.ptr);
}

void put_double(std::string *out, double v) {
  char buf[40];
  if (std::isnan(v)) {
    out->append("NaN");
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}
