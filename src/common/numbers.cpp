// Number words of the command line and of query lines, read as the C
// library's decimal conversions read them, but with every out-of-range
// value saturated instead of left undefined.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "tav/common.h"

int dbl_to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return (int)v;
}

int to_int(const char *s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

double to_num(const char *s) { return std::strtod(s, nullptr); }

float to_float(double v) {
  if (v > 3.4028234663852886e38) return HUGE_VALF;
  if (v < -3.4028234663852886e38) return -HUGE_VALF;
  return (float)v;
}

int sat_add(int a, int b) {
  long long s = (long long)a + b;
  if (s > INT_MAX) return INT_MAX;
  if (s < INT_MIN) return INT_MIN;
  return (int)s;
}
