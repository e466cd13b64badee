// Position text -> degrees.
//
// to_d splits a typed position into its right ascension and declination
// parts; tod reads one angle, decimal or sexagesimal.  Both change the
// text in place (to_d terminates the right ascension while tod reads it,
// tod may move a leading sign).
#include <cstdlib>
#include <cstring>

#include "tav/coords.h"

int tod(char *text, double *value) {
  // A sign separated from its digits by blanks moves onto the last blank.
  if ((text[0] == '+' || text[0] == '-') && text[1] == ' ') {
    int k = 1;
    while (text[k + 1] == ' ') k++;
    text[k] = text[0];
    text[0] = ' ';
  }
  int neg = std::strchr(text, '-') != nullptr;

  double v[3] = {0, 0, 0};
  int n = 0;
  char *p = text;
  while (n < 3) {
    while (is_space((unsigned char)*p) || (n > 0 && *p == ':')) p++;
    const char *end;
    double x = read_num(p, &end);
    if (end == p) break;
    v[n++] = x;
    p = const_cast<char *>(end);
  }
  double frac = (v[1] + v[2] / 60) / 60;
  *value = neg ? v[0] - frac : v[0] + frac;
  if (n == 0) {
    const char *q = text;
    while (is_space((unsigned char)*q)) q++;
    if (*q == '\0') return -1;
  }
  return n;
}

int to_d(char *text, double *ra, double *dec) {
  char *s = text;
  while (is_space((unsigned char)*s)) s++;
  if (*s == '\0' || is_punct((unsigned char)*s)) return -1;

  char *split = std::strchr(s, '+');
  if (!split) split = std::strchr(s, '-');
  if (!split) return -1;

  // The right ascension ends before the blanks that precede the sign.
  char *end = split;
  while (end > s && is_space((unsigned char)end[-1])) end--;
  char keep = *end;
  *end = '\0';
  double a;
  tod(s, &a);
  int hours = std::strchr(s, ' ') != nullptr || std::strchr(s, ':') != nullptr;
  *end = keep;
  if (hours) a *= 15;

  double d;
  tod(split, &d);
  *ra = a;
  *dec = d;
  return 1;
}

void cut_at_letter(char *t) {
  for (char *p = t; *p; p++) {
    if (is_alpha((unsigned char)*p)) {
      if (p == t) *p = '\0';
      else p[-1] = '\0';
      return;
    }
  }
}

// A position on the sky: right ascension 0 to 360, declination -90 to +90,
// bounds included.  Not a number fails every comparison.
int in_sky(double ra, double dec) {
  return ra >= 0 && ra <= 360 && dec >= -90 && dec <= 90;
}

int read_pos(char *text, double *ra, double *dec) {
  double a, d;
  if (to_d(text, &a, &d) != 1 || !in_sky(a, d)) return -1;
  *ra = a;
  *dec = d;
  return 1;
}
