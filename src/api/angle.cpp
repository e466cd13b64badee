// One angle of a position as text, for the programs that read positions
// from tables: the forms tav reads on its command line, held to a strict
// grammar, and read with no regard to the locale.
#include <charconv>
#include <cstring>

#include "tav/api.h"

namespace {

int blank(char c) { return c == ' ' || c == '\t'; }

// Digits with at most one point, a digit on one side at least: its
// length, and in *whole whether it has no point.
size_t decimal(const char *s, int *whole) {
  size_t i = 0, digits = 0;
  while (s[i] >= '0' && s[i] <= '9') i++, digits++;
  *whole = s[i] != '.';
  if (s[i] == '.') {
    i++;
    while (s[i] >= '0' && s[i] <= '9') i++, digits++;
  }
  return digits ? i : 0;
}

}  // namespace

int tav_parse_angle(const char *text, double *value, int *parts) {
  if (!text || !value) return TAV_RANGE;
  const char *p = text;
  while (blank(*p)) p++;
  int neg = *p == '-';
  if (*p == '-' || *p == '+') {
    p++;
    while (blank(*p)) p++;  // "- 16 42 58", as tav takes it
  }
  double v[3] = {0, 0, 0};
  int n = 0, whole[3] = {0, 0, 0};
  for (;;) {
    size_t len = decimal(p, &whole[n]);
    if (!len) return TAV_RANGE;
    auto r = std::from_chars(p, p + len, v[n]);
    if (r.ec != std::errc() || r.ptr != p + len) return TAV_RANGE;
    p += len;
    n++;
    // Blanks and colons part the numbers; only blanks may end the text.
    const char *q = p;
    int colon = 0;
    while (blank(*q) || *q == ':') colon |= *q++ == ':';
    if (*q == '\0' && !colon) break;
    if (q == p || n == 3) return TAV_RANGE;
    p = q;
  }
  // Minutes and seconds below 60, and only the last part with a fraction.
  for (int k = 0; k < n; k++) {
    if (k > 0 && !(v[k] < 60)) return TAV_RANGE;
    if (k < n - 1 && !whole[k]) return TAV_RANGE;
  }
  // The sum as tav's own reading forms it, so that both give the same bits.
  double lead = neg ? -v[0] : v[0];
  double frac = (v[1] + v[2] / 60) / 60;
  *value = neg ? lead - frac : lead + frac;
  if (parts) *parts = n;
  return TAV_OK;
}
