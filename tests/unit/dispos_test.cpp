// Distance and position angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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

TEST(Dispos, BelowThresholdTheAngleIsZero) {
  double ra0 = 10, dec0 = 20, ra = 10, dec = 20.00001, d;
  EXPECT_EQ(dispos(&ra0, &dec0, &ra, &dec, &d), 0);
  EXPECT_NEAR(d, 0.0006, 1e-4);
}

TEST(Dispos, IdenticalPositionsGiveZero) {
  // Positions whose cosine rounds above 1 must still give a number, and
  // one that prints as 0.
  const double pts[][2] = {{10, 20}, {123.456789, -33.3333}, {0.1, 89.9}, {359.9999, -0.0001},
                           {45, 45}, {300.25, 12.5}};
  for (auto &p : pts) {
    double a = p[0], b = p[1], d = -1;
    double pa = dispos(&a, &b, &a, &b, &d);
    EXPECT_FALSE(std::isnan(d)) << a << " " << b;
    EXPECT_LT(d, 0.001) << a << " " << b;
    EXPECT_EQ(pa, 0);
  }
}

TEST(Dispos, PoleRulesOnlyOnTheExactDeclination) {
  double ra0 = 10, dec0 = 89.99999, ra = 10, dec = 89.9, d;
  EXPECT_NE(dispos(&ra0, &dec0, &ra, &dec, &d), 180);
  ra = 190;
  dec = 89.99;
  double pa = dispos(&ra0, &dec0, &ra, &dec, &d);
  EXPECT_NEAR(pa, 0, 1e-3);  // across the pole: north, not the pole rule
}

TEST(Dispos, ClampKeepsStraightSouthDefined) {
  double ra0 = 33.3, dec0 = -47.1, ra = 33.3, dec = -47.3, d;
  double pa = dispos(&ra0, &dec0, &ra, &dec, &d);
  EXPECT_FALSE(std::isnan(pa));
  EXPECT_NEAR(pa, 180, 1e-6);
}

}  // namespace
