// Distance and position angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <random>

#include "cond.h"
#include "tav.h"

namespace {

// As the output line prints them: distance "%7.2f", angle "%4.0f".
std::string shown(double ra0, double dec0, double ra, double dec) {
  double d;
  double pa = dispos(&ra0, &dec0, &ra, &dec, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.0f", d, pa);
  return buf;
}

TEST(Dispos, Table) {
  const double c20 = std::cos(20 / 57.29577951308232);
  struct {
    double ra0, dec0, ra, dec;
    const char *want;
  } cases[] = {
      {10, 20, 10, 20 + 1 / 60.0, "1.00 0"},
      {10, 20, 10, 20 - 1 / 60.0, "1.00 180"},
      {10, 20, 10 + 1 / 60.0 / c20, 20, "1.00 90"},
      {10, 20, 10 - 1 / 60.0 / c20, 20, "1.00 270"},
      {359.99, 0, 0.01, 0, "1.20 90"},
      {0.01, 0, 359.99, 0, "1.20 270"},
      {10, 90, 50, 89.9, "6.00 180"},
      {10, -90, 50, -89.9, "6.00 0"},
      {0, 0, 90, 0, "5400.00 90"},
  };
  for (auto &c : cases)
    EXPECT_EQ(shown(c.ra0, c.dec0, c.ra, c.dec), c.want) << c.ra0 << " " << c.dec0;
}

// Each row: two positions and what the angle and the distance (arcmin)
// must satisfy, at and near coincidence, near the poles, straight south.
TEST(Dispos, Edges) {
  const cond any = {"", 0, 0};
  const cond none = {"<", 0.001, 0};  // coincident: a number that prints as 0
  const cond pa0 = {"==", 0, 0};
  const struct {
    double ra0, dec0, ra, dec;
    cond pa, d;
  } cases[] = {
      // Below the threshold the angle is 0.
      {10, 20, 10, 20.00001, pa0, {"~", 0.0006, 1e-4}},
      // Identical positions, the cosine rounding above 1 in some.
      {10, 20, 10, 20, pa0, none},
      {123.456789, -33.3333, 123.456789, -33.3333, pa0, none},
      {0.1, 89.9, 0.1, 89.9, pa0, none},
      {359.9999, -0.0001, 359.9999, -0.0001, pa0, none},
      {45, 45, 45, 45, pa0, none},
      {300.25, 12.5, 300.25, 12.5, pa0, none},
      // The pole rule holds on the exact declination only; across the
      // pole the star lies north.
      {10, 89.99999, 10, 89.9, {"!=", 180, 0}, any},
      {10, 89.99999, 190, 89.99, {"~", 0, 1e-3}, any},
      // The clamp keeps straight south defined.
      {33.3, -47.1, 33.3, -47.3, {"~", 180, 1e-6}, any},
  };
  for (const auto &c : cases) {
    double ra0 = c.ra0, dec0 = c.dec0, ra = c.ra, dec = c.dec, d = -1;
    double pa = dispos(&ra0, &dec0, &ra, &dec, &d);
    EXPECT_TRUE(holds(c.pa, pa)) << std::setprecision(17) << c.ra0 << " " << c.dec0 << " "
                                 << c.ra << " " << c.dec << ": angle " << pa << ", " << c.pa;
    EXPECT_TRUE(holds(c.d, d)) << std::setprecision(17) << c.ra0 << " " << c.dec0 << " "
                               << c.ra << " " << c.dec << ": distance " << d << ", " << c.d;
  }
}

// The formula as it was written before the centre's sine and cosine were
// kept per query: every call computes all of them.
double reference(double ra0, double dec0, double ra, double dec, double *dist) {
  const double rad = 57.29577951308232;
  double a0 = ra0 / rad, d0 = dec0 / rad, a = ra / rad, d = dec / rad;
  auto clamp = [](double x) { return x > 1 ? 1 : x < -1 ? -1 : x; };
  double c = clamp(std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(a - a0));
  double r = std::acos(c);
  double pa = 0;
  if (r > 4e-7) {
    double sr = std::sin(r);
    double cp = (std::sin(d) * std::cos(d0) - std::cos(a - a0) * std::sin(d0) * std::cos(d)) / sr;
    pa = std::acos(clamp(cp)) * rad;
    if (std::cos(d) * std::sin(a - a0) / sr < 0) pa = 360 - pa;
  }
  *dist = r * rad * 60;
  if (dec0 == 90) pa = 180;
  else if (dec0 == -90) pa = 0;
  return pa;
}

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// One centre for many stars gives the bits of the full formula: stars
// near the centre (the searches), anywhere on the sky, on the centre,
// and centres on the poles and the wrap.
TEST(Dispos, CentreKeptPerQueryGivesTheSameBits) {
  std::mt19937_64 rng(14);
  std::uniform_real_distribution<double> ra_u(0, 360), dec_u(-90, 90), near(-0.5, 0.5);
  int differ = 0;
  for (int q = 0; q < 20000; q++) {
    double ra0 = ra_u(rng), dec0 = dec_u(rng);
    if (q % 100 == 0) dec0 = q % 200 ? 90 : -90;
    if (q % 100 == 1) ra0 = 0;
    tavctr c;
    set_centre(&c, &ra0, &dec0);
    for (int i = 0; i < 50; i++) {
      double ra, dec;
      if (i == 0) ra = ra0, dec = dec0;
      else if (i % 2) ra = ra_u(rng), dec = dec_u(rng);
      else ra = std::fmod(ra0 + near(rng) + 360, 360), dec = std::fmax(-90, std::fmin(90, dec0 + near(rng)));
      double d1, d2, d3;
      double p1 = dispos_from(&c, &ra, &dec, &d1);
      double p2 = reference(ra0, dec0, ra, dec, &d2);
      double p3 = dispos(&ra0, &dec0, &ra, &dec, &d3);
      if (!same_bits(p1, p2) || !same_bits(d1, d2) || !same_bits(p3, p2) || !same_bits(d3, d2)) {
        if (differ++ < 5) ADD_FAILURE() << std::hexfloat << ra0 << " " << dec0 << " " << ra << " " << dec;
      }
    }
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
