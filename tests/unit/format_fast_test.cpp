// The plain decimal lines (format 0 without epochs, format 2) are written
// field by field; they must match the printf conversions byte for byte,
// near rounding ties and at the extremes of every field too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tav.h"

namespace {

std::string reference(int fmt, const tavrec *s) {
  char b[line_max];
  if ((fmt & 15) == 2)
    snprintf(b, sizeof b, "%05d%05d %09.5lf %+09.5lf %5.2f; %6.2f %3.0f", s->reg, s->num,
             s->ra, s->dec, s->mag, s->dist, s->pa);
  else
    snprintf(b, sizeof b,
             "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%5.5s %c;%7.2f%4.0f", s->reg,
             s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e, s->band, s->cls, s->plate,
             s->mu, s->dist, s->pa);
  if (fmt & 256) {
    char *p = strchr(b, ';');
    if (p) p[1] = '\0';
  }
  return b;
}

// Values at and beside the ties of 0 to 5 decimals, and the awkward ones.
double tricky(std::mt19937_64 &g, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::uniform_int_distribution<int> pick(0, 9), prec(0, 5);
  double v = u(g);
  switch (pick(g)) {
  case 0: {  // a tie of some precision, exact or one ulp away
    double sc = std::pow(10.0, prec(g));
    double t = (std::floor(v * sc) + 0.5) / sc;
    int step = (int)(g() % 3) - 1;
    for (int i = 0; i < std::abs(step); i++)
      t = std::nextafter(t, step > 0 ? INFINITY : -INFINITY);
    return t;
  }
  case 1: return std::floor(v);
  case 4: {  // the float nearest a tie, widened again as printf sees it
    double sc = std::pow(10.0, prec(g));
    return (double)(float)((std::floor(v * sc) + 0.5) / sc);
  }
  case 2: return -0.0;
  case 3: return std::nextafter(hi, lo);
  default: return v;
  }
}

float tricky_f(std::mt19937_64 &g, double lo, double hi) {
  return (float)tricky(g, lo, hi);
}

TEST(tav2a, plain_lines_match_printf) {
  std::mt19937_64 g(12345);
  const char *plates[] = {"+017", "W116", "", "ab", "x y", "12345"};
  const double specials[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 1e4, -1e4, 12345.678,
                             -0.000004, 0.000005, 359.999995, 89.999995};
  for (int i = 0; i < 200000; i++) {
    tavrec s{};
    s.reg = (int)(g() % 100000);
    s.num = (int)(g() % 16384);
    if (i % 97 == 0) s.reg = -(int)(g() % 100);
    if (i % 89 == 0) s.num = std::numeric_limits<int32_t>::min();
    s.ra = tricky(g, 0, 360);
    s.dec = tricky(g, -90, 90);
    s.pos_e = tricky_f(g, 0, 500);
    s.mag = tricky_f(g, -100, 100);
    s.mag_e = tricky_f(g, 0, 100);
    s.band = (signed char)((int)(g() % 256) - 128);
    s.cls = (signed char)(g() % 8);
    const char *pl = plates[g() % 6];
    std::memcpy(s.plate, pl, std::min<size_t>(std::strlen(pl), 5));
    s.mu = "TF\x01z"[g() % 4];
    s.dist = tricky_f(g, 0, 600);
    s.pa = tricky_f(g, 0, 360);
    if (i % 31 == 0) {
      double x = specials[g() % 10];
      switch (g() % 5) {
      case 0: s.ra = x; break;
      case 1: s.dec = x; break;
      case 2: s.mag = (float)x; break;
      case 3: s.dist = (float)x; break;
      default: s.pa = (float)x; break;
      }
    }
    for (int fmt : {0, 2, 256, 258}) {
      ASSERT_EQ(tav2a(fmt, 0, &s), reference(fmt, &s))
          << "fmt " << fmt << " ra " << s.ra << " dec " << s.dec << " mag " << s.mag;
    }
  }
}

}  // namespace
