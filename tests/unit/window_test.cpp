// The search window of a position query, and where it meets a region.
#include <gtest/gtest.h>

#include <climits>
#include <iomanip>

#include "cond.h"
#include "tav.h"
#include "tav/api.h"

namespace {

tavwin win(double ra, double dec, double rad) {
  tavwin w;
  set_window(&w, ra, dec, rad);
  return w;
}

enum field { dec_lo, dec_hi, idec_lo, ira_lo, ira_hi, wrap, half_deg, width };

double value(const tavwin &w, field f) {
  switch (f) {
    case dec_lo: return w.dec_lo;
    case dec_hi: return w.dec_hi;
    case idec_lo: return w.idec_lo;
    case ira_lo: return w.ira_lo;
    case ira_hi: return w.ira_hi;
    case wrap: return w.wrap;
    case half_deg: return (w.ira_hi - w.ira_lo) / 2.0 / units_deg;
    case width: return (double)w.ira_hi - w.ira_lo;
  }
  return 0;
}

// Each row: the asked position and radius (arcmin), one field of the
// window and what it must satisfy.
TEST(Window, Table) {
  const double F = full_circle, Q = quarter_circle;
  const struct {
    double ra, dec, rad;
    field f;
    cond want;
  } cases[] = {
      // The pole inside the circle: the whole circle, no wrap.
      {10, 89.9, 10, dec_hi, {"==", 90, 0}},
      {10, 89.9, 10, ira_lo, {"==", 0, 0}},
      {10, 89.9, 10, ira_hi, {"==", F, 0}},
      {10, 89.9, 10, wrap, {"==", 0, 0}},
      // The circle just touching the pole: 90 degrees each way, wrapped.
      {10, 89.5, 30, ira_lo, {"==", -288000000, 0}},
      {10, 89.5, 30, ira_hi, {"==", 360000000, 0}},
      {10, 89.5, 30, wrap, {"==", 1, 0}},
      // The south pole: the band clamped, the whole circle.
      {100, -89.95, 6, dec_lo, {"==", -90, 0}},
      {100, -89.95, 6, idec_lo, {"==", 0, 0}},
      {100, -89.95, 6, ira_lo, {"==", 0, 0}},
      {100, -89.95, 6, ira_hi, {"==", F, 0}},
      // Past 360: both bounds move down, the lower one below 0.
      {359.99, 0, 1, wrap, {"==", 1, 0}},
      {359.99, 0, 1, ira_lo, {"<", 0, 0}},
      {359.99, 0, 1, ira_hi, {">=", 0, 0}},
      {359.99, 0, 1, ira_hi, {"<", 1000000, 0}},
      // Below 0: no move, the lower bound negative.
      {0.005, 0, 1, wrap, {"==", 1, 0}},
      {0.005, 0, 1, ira_lo, {"<", 0, 0}},
      {0.005, 0, 1, ira_hi, {"~", 18000 + 60000, 1}},
      // A radius of 0 shrinks the window to the asked position.
      {12.5, -33.25, 0, dec_lo, {"==", -33.25, 0}},
      {12.5, -33.25, 0, dec_hi, {"==", -33.25, 0}},
      {12.5, -33.25, 0, ira_lo, {"==", 45000000, 0}},
      {12.5, -33.25, 0, ira_hi, {"==", 45000000, 0}},
      {12.5, -33.25, 0, idec_lo, {"==", (double)(int)((-33.25 + 90) * 3600000), 0}},
      // The interval widens with declination: asin(sin 1 / cos 60), not 1.
      {100, 60, 60, half_deg, {">", 2.0, 0}},
      {100, 60, 60, half_deg, {"<", 2.01, 0}},
      // s just below 90, where sin(r)/cos(dec) rounds to 1 or beyond.
      {50, 89.0, 60 * (1 - 1e-15), width, {"<=", 2 * Q + 2, 0}},
      {50, 89.0, 60 * (1 - 1e-15), width, {">", 0, 0}},
      // Hostile values stay defined.
      {1e300, 1e300, 1e300, idec_lo, {">=", 0, 0}},
      {-1e300, -1e300, -1e300, idec_lo, {">=", 0, 0}},
      {0, 0, -5, idec_lo, {">=", 0, 0}},
  };
  for (const auto &c : cases) {
    double got = value(win(c.ra, c.dec, c.rad), c.f);
    EXPECT_TRUE(holds(c.want, got)) << std::setprecision(17) << c.ra << " " << c.dec << " "
                                    << c.rad << " field " << c.f << ": " << got << ", "
                                    << c.want;
  }
}

// Each row: a window (right ascension in units, wrap flag) and a region
// (its stored bounds, a region crossing 0 stored up to 370 degrees),
// both within the declination band given in the row, the window's band
// being always 100 to 110 degrees from the south pole; then whether they
// meet and the degree bounds the region file is read with.
TEST(RegionWindow, Table) {
  const int D = units_deg;
  const int B0 = 100 * D, B1 = 110 * D;  // the window's declination band
  const struct {
    const char *what;
    int wl, wh, wrap;
    int rl, rh, dl, dh;
    int found;
    double lo, hi;
  } cases[] = {
      // A window that does not wrap.
      {"first half, inside", 10 * D, 20 * D, 0, 15 * D, 30 * D, B0, B1, 1, 10, 20},
      {"first half, apart", 10 * D, 20 * D, 0, 21 * D, 30 * D, B0, B1, 0, 0, 0},
      {"first half, one unit apart", 10 * D, 20 * D, 0, 20 * D + 1, 30 * D, B0, B1, 0, 0, 0},
      {"first half, touching above", 10 * D, 20 * D, 0, 20 * D, 30 * D, B0, B1, 1, 10, 20},
      {"first half, touching below", 10 * D, 20 * D, 0, 0, 10 * D, B0, B1, 1, 10, 20},
      {"second half, inside", 190 * D, 200 * D, 0, 195 * D, 210 * D, B0, B1, 1, 190, 200},
      {"second half, apart", 190 * D, 200 * D, 0, 100 * D, 150 * D, B0, B1, 0, 0, 0},
      {"whole circle, first half", 0, 360 * D, 0, 10 * D, 20 * D, B0, B1, 1, 0, 360},
      {"whole circle, polar cap", 0, 360 * D, 0, 0, 360 * D, B0, B1, 1, 0, 360},
      {"across 0, window below 360", 355 * D, 358 * D, 0, 350 * D, 370 * D, B0, B1, 1, 355, 358},
      {"across 0, touching its start", 340 * D, 350 * D, 0, 350 * D, 370 * D, B0, B1, 1, 340, 350},
      {"across 0, below its start", 340 * D, 349 * D, 0, 350 * D, 370 * D, B0, B1, 0, 0, 0},
      {"across 0, window past 0", 2 * D, 8 * D, 0, 350 * D, 370 * D, B0, B1, 1, 362, 368},
      {"across 0, touching its end", 10 * D, 20 * D, 0, 350 * D, 370 * D, B0, B1, 1, 370, 380},
      {"across 0, past its end", 12 * D, 20 * D, 0, 350 * D, 370 * D, B0, B1, 0, 0, 0},
      {"across 0, both copies", 5 * D, 355 * D, 0, 350 * D, 370 * D, B0, B1, 1, 5, 715},
      {"across 0, whole circle", 0, 360 * D, 0, 350 * D, 370 * D, B0, B1, 1, 0, 720},
      // A window that wraps: 355 to 360 and 0 to 5.
      {"wrapped, first half", -5 * D, 5 * D, 1, 3 * D, 10 * D, B0, B1, 1, -5, 5},
      {"wrapped, first half touching", -5 * D, 5 * D, 1, 5 * D, 10 * D, B0, B1, 1, -5, 5},
      {"wrapped, first half apart", -5 * D, 5 * D, 1, 6 * D, 10 * D, B0, B1, 0, 0, 0},
      {"wrapped, second half", -5 * D, 5 * D, 1, 350 * D, 358 * D, B0, B1, 1, 355, 365},
      {"wrapped, second half touching", -5 * D, 5 * D, 1, 340 * D, 355 * D, B0, B1, 1, 355, 365},
      {"wrapped, second half apart", -5 * D, 5 * D, 1, 340 * D, 354 * D, B0, B1, 0, 0, 0},
      {"wrapped, across 0", -5 * D, 5 * D, 1, 350 * D, 370 * D, B0, B1, 1, 355, 365},
      {"wrapped, across 0 near its end", -5 * D, 5 * D, 1, 358 * D, 361 * D, B0, B1, 1, 355, 365},
      // A circle touching the pole at 10 degrees: -80 to 100.
      {"pole, second half by its upper end", -80 * D, 100 * D, 1, 90 * D, 270 * D, B0, B1, 1, -80,
       100},
      {"pole, second half out of reach", -80 * D, 100 * D, 1, 110 * D, 270 * D, B0, B1, 0, 0, 0},
      {"pole, polar cap, both copies", -80 * D, 100 * D, 1, 0, 360 * D, B0, B1, 1, -80, 460},
      // The declination band, the right ascension meeting in every row.
      {"band, region above", 10 * D, 20 * D, 0, 15 * D, 30 * D, B1 + 1, 120 * D, 0, 0, 0},
      {"band, touching above", 10 * D, 20 * D, 0, 15 * D, 30 * D, B1, 120 * D, 1, 10, 20},
      {"band, region below", 10 * D, 20 * D, 0, 15 * D, 30 * D, 90 * D, B0 - 1, 0, 0, 0},
      {"band, touching below", 10 * D, 20 * D, 0, 15 * D, 30 * D, 90 * D, B0, 1, 10, 20},
      {"band, region around it", 10 * D, 20 * D, 0, 15 * D, 30 * D, 50 * D, 150 * D, 1, 10, 20},
      {"band, above, both copies", 0, 360 * D, 0, 350 * D, 370 * D, B1 + 1, 120 * D, 0, 0, 0},
      {"band, below, pole", -80 * D, 100 * D, 1, 0, 360 * D, 0, B0 - 1, 0, 0, 0},
  };
  for (const auto &c : cases) {
    tavwin w = {};
    w.idec_lo = B0;
    w.idec_hi = B1;
    w.ira_lo = c.wl;
    w.ira_hi = c.wh;
    w.wrap = c.wrap;
    tavreg r = {1, 0, c.rl, c.rh, c.dl, c.dh};
    double lo = -999, hi = -999;
    EXPECT_EQ(region_window(&w, &r, &lo, &hi), c.found) << c.what;
    EXPECT_EQ(lo, c.found ? c.lo : -999) << c.what;
    EXPECT_EQ(hi, c.found ? c.hi : -999) << c.what;
  }
}

}  // namespace
