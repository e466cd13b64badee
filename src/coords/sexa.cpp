// Angles as sexagesimal text: sign, whole part, minutes, seconds.
#include "tav.h"

#include <climits>
#include <cmath>

namespace {

// Truncation toward zero, saturated: an angle of any size (or NaN) must
// not reach the undefined conversion of an out-of-range double to int.
int trunc_int(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// buf holds sexa_max bytes; a longer text (only for absurd values) is cut.
// Returns the number of characters stored, terminator excluded.
int dtos(const double *value, char *buf, int prec) {
  char sign = *value >= 0 ? '+' : '-';  // -0 gives '+', NaN '-'
  // Exact decimal values such as 10.35 must not fall just short of a
  // whole minute once stored in binary.
  double sum = std::fabs(*value) + 1e-10;
  int whole = trunc_int(sum);
  double fmin = (sum - whole) * 60;
  int min = trunc_int(fmin);
  double sec = (fmin - min) * 60;
  int n;
  switch (prec) {
  case 3:
    n = snprintf(buf, sexa_max, "%c%02d %02d %06.3f", sign, whole, min, sec);
    break;
  case 1:
    n = snprintf(buf, sexa_max, "%c%02d %02d %04.1f", sign, whole, min, sec);
    break;
  case 0:
    n = snprintf(buf, sexa_max, "%c%02d %02d %02.0f", sign, whole, min, sec);
    break;
  case -1:
    n = snprintf(buf, sexa_max, "%c%02d %04.1f", sign, whole, fmin);
    break;
  default:
    n = snprintf(buf, sexa_max, "%c%02d %02d %05.2f", sign, whole, min, sec);
    break;
  }
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return n < sexa_max ? n : sexa_max - 1;
}
