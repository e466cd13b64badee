// The search window of a position query.
#include <gtest/gtest.h>

#include "tav.h"

namespace {

tavwin win(double ra, double dec, double rad) {
  static int32_t idx[3] = {0, 0, 0};
  reg_index = idx;
  reg_n = 3;
  tavwin w;
  set_window(&w, ra, dec, rad);
  return w;
}

TEST(Window, PoleInsideTheCircle) {
  tavwin w = win(10, 89.9, 10);
  EXPECT_EQ(w.dec_hi, 90);
  EXPECT_EQ(w.ira_lo, 0);
  EXPECT_EQ(w.ira_hi, full_circle);
  EXPECT_EQ(w.wrap, 0);
}

TEST(Window, CircleTouchingThePole) {
  tavwin w = win(10, 89.5, 30);
  EXPECT_EQ(w.ira_lo, -288000000);
  EXPECT_EQ(w.ira_hi, 360000000);
  EXPECT_EQ(w.wrap, 1);
}

TEST(Window, SouthPoleClamp) {
  tavwin w = win(100, -89.95, 6);
  EXPECT_EQ(w.dec_lo, -90);
  EXPECT_EQ(w.idec_lo, 0);
  EXPECT_EQ(w.ira_lo, 0);
  EXPECT_EQ(w.ira_hi, full_circle);
}

TEST(Window, WrapAtBothEnds) {
  tavwin hi = win(359.99, 0, 1);
  EXPECT_EQ(hi.wrap, 1);
  EXPECT_LT(hi.ira_lo, 0);
  EXPECT_GE(hi.ira_hi, 0);
  EXPECT_LT(hi.ira_hi, 1000000);
  tavwin lo = win(0.005, 0, 1);
  EXPECT_EQ(lo.wrap, 1);
  EXPECT_LT(lo.ira_lo, 0);
  EXPECT_NEAR(lo.ira_hi, 18000 + 60000, 1);
}

TEST(Window, ZeroRadius) {
  tavwin w = win(12.5, -33.25, 0);
  EXPECT_EQ(w.dec_lo, -33.25);
  EXPECT_EQ(w.dec_hi, -33.25);
  EXPECT_EQ(w.ira_lo, 45000000);
  EXPECT_EQ(w.ira_hi, 45000000);
  EXPECT_EQ(w.idec_lo, (int)((-33.25 + 90) * 3600000));
}

TEST(Window, WidensWithDeclination) {
  tavwin w = win(100, 60, 60);
  double half = (w.ira_hi - w.ira_lo) / 2.0 / units_deg;
  EXPECT_GT(half, 2.0);
  EXPECT_LT(half, 2.01);
}

TEST(Window, RoundingAtTheArcSineLimitGivesNinetyDegrees) {
  // s just below 90 where sin(r)/cos(dec) reaches 1 or beyond.
  tavwin w = win(50, 89.0, 60 * (1 - 1e-15));
  EXPECT_LE(w.ira_hi - w.ira_lo, 2 * quarter_circle + 2);
  EXPECT_GT(w.ira_hi - w.ira_lo, 0);
}

TEST(Window, HostileValuesStayDefined) {
  const double v[][3] = {{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}, {0, 0, -5}};
  for (auto &c : v) {
    tavwin w = win(c[0], c[1], c[2]);
    EXPECT_GE(w.idec_lo, 0);
  }
}

}  // namespace
