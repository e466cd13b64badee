// The one spelling of a star's identifier, written and read for every
// program on the library.  Written "RRRRR-NNNNN": a table reader keeps the
// dash's text as text, where ten bare digits lose their leading zeros.
// Read in that form or as the ten digits tav prints.
#include "tav/api.h"

// Five digits by hand: this runs for every row a companion or Python
// gives, where snprintf's reading of its format cost more than the star's
// whole decode.
static void put5(char *p, unsigned v) {
  for (int k = 4; k >= 0; k--, v /= 10) p[k] = (char)('0' + v % 10);
}

char *tav_star_id(const tav_star *s, char *buf) {
  put5(buf, (unsigned)s->region % 100000u);
  buf[5] = '-';
  put5(buf + 6, (unsigned)s->number % 100000u);
  buf[11] = 0;
  return buf;
}

static int digits(const char *p, int n, int *out) {
  int v = 0;
  for (int k = 0; k < n; k++) {
    if (p[k] < '0' || p[k] > '9') return 0;
    v = 10 * v + (p[k] - '0');
  }
  *out = v;
  return 1;
}

int tav_parse_star_id(const char *text, int *region, int *number) {
  if (!text || !region || !number) return TAV_RANGE;
  int r = 0, n = 0, len = 0;
  while (len < 12 && text[len]) len++;
  const char *dash = nullptr;
  for (int k = 0; k < len; k++)
    if (text[k] == '-') {
      if (dash) return TAV_RANGE;
      dash = text + k;
    }
  if (dash) {
    int a = (int)(dash - text), b = len - a - 1;
    if (a < 1 || a > 5 || b < 1 || b > 5 || !digits(text, a, &r) || !digits(dash + 1, b, &n))
      return TAV_RANGE;
  } else if (len != 10 || !digits(text, 5, &r) || !digits(text + 5, 5, &n)) {
    return TAV_RANGE;
  }
  if (r < 1) return TAV_RANGE;
  *region = r;
  *number = n;
  return TAV_OK;
}
