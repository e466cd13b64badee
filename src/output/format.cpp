// One star as an output line, and the column headers of each format.
#include <cstdio>

#include "tav/output.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

char out[line_max];

int mode_col(int epoch_mode) {
  return epoch_mode == 0 ? 0 : epoch_mode == 1 ? 1 : 2;
}

// Right ascension in hours with the sign blanked, declination in degrees.
void sexa_pos(const tavrec *s, char *ra_t, char *dec_t) {
  double h = s->ra / 15;
  dtos(&h, ra_t, 2);
  ra_t[0] = ' ';
  dtos(&s->dec, dec_t, 1);
}

// A faster road for the two plain decimal formats, which carry the bulk of
// the output: each field is written as its printf conversion would write it,
// and the line falls back to snprintf whenever a field could differ (a value
// too large or not finite, or an exact rounding tie when printf's rule for
// them is not the even digit), so the text stays byte for byte the same.
constexpr double pow10_tab[6] = {1, 10, 100, 1000, 10000, 100000};

// "00" to "99": two digits per division.
constexpr char pairs_tab[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of v backwards from end, at least min_digits of them, with a '.'
// before the last point digits when point is not 0.
char *digits_back(char *end, uint32_t v, int min_digits, int point) {
  int n = 0;
  while (v >= 100 && n + 2 != point && n + 1 != point) {
    const char *d = pairs_tab + 2 * (v % 100);
    *--end = d[1];
    *--end = d[0];
    v /= 100;
    n += 2;
  }
  do {
    if (point && n == point) *--end = '.';
    *--end = (char)('0' + v % 10);
    v /= 10;
    n++;
  } while (v || n < min_digits);
  return end;
}

// Writes sign and body right-aligned in width: blanks before the sign, or
// zeros after it when zero is set.  Returns the end of the field.  Fields
// are short (widths up to 9, bodies up to 16 readable bytes), and copies of
// a fixed 16 bytes compile to a few stores; the line buffer has room for
// what they write past the field.
char *put_field(char *p, char sign, const char *body, int len, int width, int zero) {
  int total = len + (sign ? 1 : 0);
  int pad = width > total ? width - total : 0;
  std::memset(p, zero ? '0' : ' ', 16);
  if (sign) p[zero ? 0 : pad] = sign;
  std::memcpy(p + pad + (sign ? 1 : 0), body, 16);
  return p + pad + total;
}

// a * b - y exactly, for y the rounded product of a and b (Dekker's
// product: each half has 26 bits, so every partial product is exact in
// double arithmetic, which every build keeps, SSE2 on 32-bit Windows too).
double product_error(double a, double b, double y) {
  const double split = 134217729.0;  // 2^27 + 1
  double ca = split * a, cb = split * b;
  double ah = ca - (ca - a), al = a - ah;
  double bh = cb - (cb - b), bl = b - bh;
  return ((ah * bh - y) + ah * bl + al * bh) + al * bl;
}

// 1 when this C library's printf writes an exact tie with the even last
// digit, as it does in the default rounding mode; looked up once, at the
// first exact tie (a catalogue's errors in 0.05" steps are full of them).
int ties_even() {
  static int known = -1;
  if (known < 0) {
    char b[5][16];
    snprintf(b[0], sizeof b[0], "%.0f", 0.5);
    snprintf(b[1], sizeof b[1], "%.0f", 1.5);
    snprintf(b[2], sizeof b[2], "%.1f", 0.25);
    snprintf(b[3], sizeof b[3], "%.2f", 0.375);
    snprintf(b[4], sizeof b[4], "%.5f", -2.000025);  // not a tie: a control
    known = !std::strcmp(b[0], "0") && !std::strcmp(b[1], "2") && !std::strcmp(b[2], "0.2") &&
            !std::strcmp(b[3], "0.38") && !std::strcmp(b[4], "-2.00002");
  }
  return known;
}

// %[+][0]W.Pf of v, P at most 5; nullptr when the fast road cannot be sure.
char *put_fix(char *p, double v, int width, int prec, int zero, int plus) {
  if (!(std::fabs(v) < 1e4)) return nullptr;
  int neg = std::signbit(v);
  // y is within half an ulp of the exact product: it rounds the same way
  // unless its fraction lies that near one half.
  double y = std::fabs(v) * pow10_tab[prec];
  double whole = std::floor(y);
  double frac = y - whole;
  // y is off the exact product by at most half its ulp, and a half lies on
  // y's grid (ulp at most 1/2 below 1e9), so only a y that is itself a
  // tie can round the other way: its rounding error then decides, and an
  // exact tie takes the even digit.
  int up = frac > 0.5;
  if (frac == 0.5) {
    double e = product_error(std::fabs(v), pow10_tab[prec], y);
    if (e == 0 && !ties_even()) return nullptr;
    up = e == 0 ? (int)((uint32_t)whole & 1) : e > 0;
  }
  uint32_t n = (uint32_t)whole + (uint32_t)up;
  char buf[40] = {};
  char *end = buf + 24;
  char *b = digits_back(end, n, prec + 1, prec);
  return put_field(p, neg ? '-' : plus ? '+' : 0, b, (int)(end - b), width, zero);
}

// %0Wd or %Wd of v.
char *put_int(char *p, int v, int width, int zero) {
  char buf[32] = {};
  char *end = buf + 16;
  uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  char *b = digits_back(end, u, 1, 0);
  return put_field(p, v < 0 ? '-' : 0, b, (int)(end - b), width, zero);
}

// Format 0 without epochs (short is 0) or format 2 (short is 1) into out;
// returns 0 when the line must be left to snprintf.
int fast_line(const tavrec *s, int short_fmt) {
  if (s->mu == 0) return 0;
  char *p = out;
  p = put_int(p, s->reg, 5, 1);
  p = put_int(p, s->num, 5, 1);
  *p++ = ' ';
  if (!(p = put_fix(p, s->ra, 9, 5, 1, 0))) return 0;
  *p++ = ' ';
  if (!(p = put_fix(p, s->dec, 9, 5, 1, 1))) return 0;
  if (short_fmt) {
    *p++ = ' ';
    if (!(p = put_fix(p, s->mag, 5, 2, 0, 0))) return 0;
    *p++ = ';';
    *p++ = ' ';
    if (!(p = put_fix(p, s->dist, 6, 2, 0, 0))) return 0;
    *p++ = ' ';
    if (!(p = put_fix(p, s->pa, 3, 0, 0, 0))) return 0;
  } else {
    if (!(p = put_fix(p, s->pos_e, 6, 1, 0, 0))) return 0;
    if (!(p = put_fix(p, s->mag, 6, 2, 0, 0))) return 0;
    if (!(p = put_fix(p, s->mag_e, 5, 2, 0, 0))) return 0;
    p = put_int(p, s->band, 3, 0);
    p = put_int(p, s->cls, 2, 0);
    const void *z = std::memchr(s->plate, '\0', 5);
    int n = z ? (int)(static_cast<const char *>(z) - s->plate) : 5;
    char pl[16] = {};
    std::memcpy(pl, s->plate, 5);
    p = put_field(p, 0, pl, n, 5, 0);
    *p++ = ' ';
    *p++ = s->mu;
    *p++ = ';';
    if (!(p = put_fix(p, s->dist, 7, 2, 0, 0))) return 0;
    if (!(p = put_fix(p, s->pa, 4, 0, 0, 0))) return 0;
  }
  *p = '\0';
  return 1;
}

}  // namespace

const char *const head_tab[4][3] = {
    {"TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa",
     "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   epoch  mu     d'  pa",
     "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa"},
    {"TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa",
     "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   epoch  mu     d'  pa",
     "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa"},
    {"TAV-id      ra   (2000)   dec    mag      d'  pa",
     "TAV-id      ra   (2000)   dec    mag      d'  pa",
     "TAV-id      ra   (2000)   dec    mag      d'  pa"},
    {"TAV-id        ra   (2000)   dec      mag      d'  pa",
     "TAV-id        ra   (2000)   dec      mag      d'  pa",
     "TAV-id        ra   (2000)   dec      mag      d'  pa"},
};

char *tav2a(int fmt, int epoch_mode, const tavrec *star) {
  int id_cut = fmt & 256;
  int cut = 31;
  char ep[48] = "";
  if (epoch_mode != 0 && star) {
    if (star->epoch != 0)
      snprintf(ep, sizeof ep, "%9.3f", star->epoch + 2000);
    else
      snprintf(ep, sizeof ep, " ........");
  }
  out[0] = '\0';
  int f = fmt & 15;
  if (!star) return const_cast<char *>(f < 4 ? head_tab[f][mode_col(epoch_mode)] : "");

  const tavrec *s = star;
  char ra_t[sexa_max], dec_t[sexa_max];
  // The plate is read no further than its own five bytes.
  switch (f) {
  case 0:
    if (epoch_mode == 0 && fast_line(s, 0)) break;
    if (epoch_mode == 0)
      snprintf(out, sizeof out,
               "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%5.5s %c;%7.2f%4.0f",
               s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, s->mu, s->dist, s->pa);
    else if (epoch_mode == 1)
      snprintf(out, sizeof out,
               "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%s %c;%7.2f%4.0f",
               s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, ep, s->mu, s->dist, s->pa);
    else
      snprintf(out, sizeof out,
               "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%5.5s%s %c;%7.2f%4.0f",
               s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, ep, s->mu, s->dist, s->pa);
    break;
  case 1:
    sexa_pos(s, ra_t, dec_t);
    if (epoch_mode == 0)
      snprintf(out, sizeof out,
               "%05d%05d%s %s%6.1f%6.2f%5.2f%3d%2d%5.5s %c;%7.2f%4.0f",
               s->reg, s->num, ra_t, dec_t, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, s->mu, s->dist, s->pa);
    else if (epoch_mode == 1)
      snprintf(out, sizeof out,
               "%05d%05d%s %s%6.1f%6.2f%5.2f%3d%2d%s %c;%7.2f%4.0f",
               s->reg, s->num, ra_t, dec_t, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, ep, s->mu, s->dist, s->pa);
    else
      snprintf(out, sizeof out,
               "%05d%05d%s %s%6.1f%6.2f%5.2f%3d%2d%5.5s%s %c;%7.2f%4.0f",
               s->reg, s->num, ra_t, dec_t, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, ep, s->mu, s->dist, s->pa);
    cut = 35;
    break;
  case 2:
    if (fast_line(s, 1)) break;
    snprintf(out, sizeof out, "%05d%05d %09.5lf %+09.5lf %5.2f; %6.2f %3.0f",
             s->reg, s->num, s->ra, s->dec, s->mag, s->dist, s->pa);
    break;
  case 3:
    sexa_pos(s, ra_t, dec_t);
    snprintf(out, sizeof out, "%05d%05d%s %s %5.2f; %6.2f %3.0f", s->reg,
             s->num, ra_t, dec_t, s->mag, s->dist, s->pa);
    cut = 35;
    break;
  default:
    snprintf(out, sizeof out,
             "%05d%05d %09.5lf %+09.5lf %5.1f %5.2f %4.2f %2d %1d %.5s %1c",
             s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
             s->band, s->cls, s->plate, s->mu);
    return out;
  }

  // A record without a flag is a bare position: keep the identifier, the
  // position and one blank. The text may be shorter than the cut already.
  if (s->mu == 0 && strlen(out) > static_cast<size_t>(cut)) out[cut] = '\0';
  // Identifier searches have no distance: end the line at its ';'.
  if (id_cut) {
    char *p = strchr(out, ';');
    if (p) p[1] = '\0';
  }
  return out;
}

int prttav(int fmt, int epoch_mode, const tavrec *star) {
  if (fputs(tav2a(fmt, epoch_mode, star), stdout) == EOF) return EOF;
  return putchar('\n');
}
