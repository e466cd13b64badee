// Tangent-plane projection: orientation, scale, RA 0 and the poles.
#include <gtest/gtest.h>

#include <cmath>

#include "chart.h"

namespace {

struct pt {
  double x, y;
};

pt proj(double ra0, double dec0, double ra, double dec) {
  pt p{NAN, NAN};
  EXPECT_TRUE(tproj(ra0, dec0, ra, dec, &p.x, &p.y)) << ra << " " << dec;
  return p;
}

TEST(Proj, CentreAtOriginAndOneArcminIsOneUnit) {
  chview v;
  v.cx = 300;
  v.cy = 280;
  v.scale = 7.5;
  for (double dec0 : {0.0, 40.85, -67.5}) {
    pt c = proj(155.125, dec0, 155.125, dec0);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    double px, py;
    to_page(&v, c.x, c.y, &px, &py);
    EXPECT_EQ(px, 300);
    EXPECT_EQ(py, 280);

    // 1' north: one scale unit straight up the page.
    pt n = proj(155.125, dec0, 155.125, dec0 + 1.0 / 60);
    EXPECT_NEAR(n.x, 0, 1e-12);
    EXPECT_NEAR(n.y, 1, 1e-7);
    to_page(&v, n.x, n.y, &px, &py);
    EXPECT_NEAR(px, 300, 1e-9);
    EXPECT_NEAR(py, 280 - 7.5, 1e-6);
  }
}

TEST(Proj, EastIsLeftUnlessFlipped) {
  double dec0 = 40.85, ra0 = 155.125;
  pt e = proj(ra0, dec0, ra0 + 1.0 / 60 / std::cos(dec0 / deg_rad), dec0);
  EXPECT_NEAR(e.x, 1, 1e-4);  // 1' east along the parallel, nearly a great circle
  chview v;
  v.cx = 100;
  v.cy = 100;
  v.scale = 10;
  double px, py;
  to_page(&v, e.x, e.y, &px, &py);
  EXPECT_LT(px, 100 - 9.9);
  v.flip = 1;
  to_page(&v, e.x, e.y, &px, &py);
  EXPECT_GT(px, 100 + 9.9);
  // North stays up when flipped.
  pt n = proj(ra0, dec0, ra0, dec0 + 0.1);
  to_page(&v, n.x, n.y, &px, &py);
  EXPECT_LT(py, 100);
}

TEST(Proj, SymmetricAcrossRaZero) {
  // Centres on and beside RA 0, stars the same step east and west of them.
  struct {
    double ra0, dec0;
  } cases[] = {{0, 0}, {0, 45}, {359.999, -30}, {0.004, 60}, {359.9999, 88}};
  for (auto c : cases) {
    for (double step : {0.002, 0.01, 0.2}) {
      double e = std::fmod(c.ra0 + step, 360), w = std::fmod(c.ra0 - step + 360, 360);
      pt pe = proj(c.ra0, c.dec0, e, c.dec0 + 0.01);
      pt pw = proj(c.ra0, c.dec0, w, c.dec0 + 0.01);
      EXPECT_GT(pe.x, 0);
      EXPECT_NEAR(pe.x, -pw.x, 1e-9 * std::fabs(pe.x) + 1e-9) << c.ra0 << " " << step;
      EXPECT_NEAR(pe.y, pw.y, 1e-9);
    }
  }
}

TEST(Proj, ProjectedDistanceIsTangentOfSeparation) {
  // Holds everywhere, at and around the poles included: stars all round a
  // centre near or on either pole lie on circles, none blows up.
  for (double dec0 : {90.0, 89.9999, 89.99, -89.995, -90.0, 12.0}) {
    for (double ra = 0; ra < 360; ra += 30) {
      double dec = dec0 > 0 ? 89.95 : dec0 < -89 ? -89.95 : 12.3;
      pt p = proj(200, dec0, ra, dec);
      double s = sep_amin(200, dec0, ra, dec);
      EXPECT_NEAR(std::hypot(p.x, p.y), proj_radius(s), 1e-7 * proj_radius(s) + 1e-9)
          << dec0 << " " << ra;
    }
  }
}

TEST(Proj, AtThePoles) {
  // At the north pole the centre's meridian runs straight down, and the
  // meridian 6 hours east of it to the left; at the south pole straight up.
  pt s = proj(10, 90, 10, 89.9);
  EXPECT_NEAR(s.x, 0, 1e-9);
  EXPECT_NEAR(s.y, -proj_radius(6), 1e-6);
  pt e = proj(10, 90, 100, 89.9);
  EXPECT_NEAR(e.x, proj_radius(6), 1e-6);
  EXPECT_NEAR(e.y, 0, 1e-6);
  pt n = proj(10, -90, 10, -89.9);
  EXPECT_NEAR(n.x, 0, 1e-9);
  EXPECT_NEAR(n.y, proj_radius(6), 1e-6);
}

TEST(Proj, NoImageAtNinetyDegreesOrMore) {
  double x = 7, y = 7;
  EXPECT_FALSE(tproj(0, 0, 90, 0, &x, &y));
  EXPECT_FALSE(tproj(0, 0, 180, 0, &x, &y));
  EXPECT_FALSE(tproj(0, 90, 0, -10, &x, &y));
  EXPECT_EQ(x, 7);
  EXPECT_TRUE(tproj(0, 0, 89, 0, &x, &y));
}

TEST(Proj, Separation) {
  struct {
    double ra0, dec0, ra, dec, amin;
  } cases[] = {
      {10, 20, 10, 20 + 1.0 / 60, 1.0},
      {359.99, 0, 0.01, 0, 1.2},
      {0.01, 0, 359.99, 0, 1.2},
      {10, 90, 50, 89.9, 6.0},
      {0, 0, 90, 0, 5400},
      {0, 0, 180, 0, 10800},
      {155.125, 40.85, 155.125, 40.85, 0},
      {10, 20, 10, 20.00001, 0.0006},
  };
  for (auto c : cases)
    EXPECT_NEAR(sep_amin(c.ra0, c.dec0, c.ra, c.dec), c.amin, 1e-9 + 1e-10 * c.amin)
        << c.ra0 << " " << c.dec0 << " " << c.ra << " " << c.dec;
}

}  // namespace

namespace {

TEST(Proj, InverseTakesThePlaneBackToTheSky) {
  struct {
    double ra0, dec0, ra, dec;
  } cases[] = {{155.125, 40.85, 155.3, 40.6}, {0.01, -30, 359.9, -29.8}, {10, 89.9, 190, 89.95},
               {200, -90, 20, -89.5}, {90, 20, 150, 40}};
  for (auto c : cases) {
    double x, y, ra, dec;
    ASSERT_TRUE(tproj(c.ra0, c.dec0, c.ra, c.dec, &x, &y));
    tunproj(c.ra0, c.dec0, x, y, &ra, &dec);
    EXPECT_NEAR(sep_amin(ra, dec, c.ra, c.dec), 0, 1e-7) << c.ra << " " << c.dec;
    EXPECT_GE(ra, 0);
    EXPECT_LT(ra, 360);
  }
}

}  // namespace
