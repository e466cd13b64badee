// Number words of the command line, of query lines and of region file
// headers, read as the C library's conversions read them in the "C"
// locale, whatever locale the process has (a program that sets a locale
// with a decimal comma must not read "12.5" as 12), and with every
// out-of-range value saturated instead of left undefined.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

static int is_xdigit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Of a number from_chars found beyond the range of a double (from p, hex
// or decimal digits, to stop): 1 when it is too large, 0 too small.  Only
// the power of its first significant digit counts: an out-of-range
// number is far from 0 on that scale.
static int too_large(const char *p, const char *stop, int hex) {
  long mag = 0;
  int seen = 0, point = 0;
  const char *q = p;
  for (; q < stop; q++) {
    int c = (unsigned char)*q;
    if (c == '.') {
      point = 1;
      continue;
    }
    if (!(hex ? is_xdigit(c) : is_digit(c))) break;
    if (c != '0') seen = 1;
    if (seen && !point) mag++;
    else if (!seen && point) mag--;
  }
  long e = 0;
  if (q < stop && (*q == 'e' || *q == 'E' || *q == 'p' || *q == 'P')) {
    q++;
    int neg = *q == '-';
    if (*q == '+' || *q == '-') q++;
    for (; q < stop && is_digit((unsigned char)*q); q++)
      if (e < 100000000) e = 10 * e + (*q - '0');
    if (neg) e = -e;
  }
  return (hex ? 4 * mag : mag) + e > 0;
}

double read_num(const char *s, const char **end) {
  const char *p = s;
  while (is_space((unsigned char)*p)) p++;
  int neg = *p == '-';
  if (*p == '+' || *p == '-') p++;
  double v = 0;
  std::from_chars_result r{p, std::errc::invalid_argument};
  const char *lim = p + std::strlen(p);
  if (*p != '+' && *p != '-') {
    // "0x" and a hexadecimal digit: a hexadecimal number, as strtod reads
    // it; "0x" alone is the number 0.
    int hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
              (is_xdigit((unsigned char)p[2]) || (p[2] == '.' && is_xdigit((unsigned char)p[3])));
    r = hex ? std::from_chars(p + 2, lim, v, std::chars_format::hex)
            : std::from_chars(p, lim, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
      v = too_large(hex ? p + 2 : p, r.ptr, hex) ? HUGE_VAL : 0.0;
  }
  if (r.ec == std::errc::invalid_argument) {
    if (end) *end = s;
    return 0;
  }
  if (end) *end = r.ptr;
  return neg ? -v : v;
}

double to_num(const char *s) { return read_num(s, nullptr); }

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
