// The radius text of -r: an outer radius, or an inner and an outer one.
#include <cstdlib>

#include "tav/coords.h"

int read_radii(char *text, double *lo, double *hi) {
  cut_at_letter(text);
  for (char *p = text; *p; p++)
    if (*p == '-' || *p == ':' || *p == '/' || *p == ',') *p = ' ';
  const char *end;
  double a = read_num(text, &end);
  if (end == text) return 0;
  const char *end2;
  double b = read_num(end, &end2);
  if (end2 == end) {
    *hi = a;
    *lo = 0;
    return 1;
  }
  *lo = a;
  *hi = b;
  return 2;
}
