// Angles as sexagesimal text: sign, whole part, minutes, seconds.
#include "tav/coords.h"

#include <cmath>
#include <cstdio>

// buf holds sexa_max bytes; a longer text (only for absurd values) is cut.
// Returns the number of characters stored, terminator excluded.
int dtos(const double *value, char *buf, int prec) {
  char sign = *value >= 0 ? '+' : '-';  // -0 gives '+', NaN '-'
  // Exact decimal values such as 10.35 must not fall just short of a
  // whole minute once stored in binary.
  double sum = std::fabs(*value) + 1e-10;
  int whole = dbl_to_int(sum);
  double fmin = (sum - whole) * 60;
  int min = dbl_to_int(fmin);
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
