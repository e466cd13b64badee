// The radius text of -r: an outer radius, or an inner and an outer one.
#include <cstdlib>

#include "tav/coords.h"

int read_radii(char *text, double *lo, double *hi) {
  cut_at_letter(text);
  for (char *p = text; *p; p++)
    if (*p == '-' || *p == ':' || *p == '/' || *p == ',') *p = ' ';
  char *end;
  double a = std::strtod(text, &end);
  if (end == text) return 0;
  char *end2;
  double b = std::strtod(end, &end2);
  if (end2 == end) {
    *hi = a;
    *lo = 0;
    return 1;
  }
  *lo = a;
  *hi = b;
  return 2;
}
