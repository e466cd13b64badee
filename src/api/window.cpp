// The search window of a position query: a declination band and a right
// ascension interval in units of 1/3600000 degree around the circle of
// radius rad_hi (arcmin), with a flag for an interval that crosses 0; and
// where that window meets one region of regions.bin.
#include <cmath>
#include <cstdint>

#include "tav/api.h"

static int clamp_int(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int)v;
}

void set_window(tavwin *w, double ra, double dec, double rad_hi) {
  const double d2r = 0.017453292519943295;
  const double r2d = 57.29577951308232;
  w->ra_c = dbl_to_int(ra * units_deg);
  w->cos_dc = std::cos(dec * d2r);
  w->r_deg = rad_hi / 60;
  w->dec_lo = dec - w->r_deg;
  w->dec_hi = dec + w->r_deg;
  if (!(w->dec_lo >= -90)) w->dec_lo = -90;
  if (w->dec_hi > 90) w->dec_hi = 90;
  w->idec_lo = dbl_to_int((w->dec_lo + 90) * units_deg);
  w->idec_hi = dbl_to_int((w->dec_hi + 90) * units_deg);

  double s = std::fabs(dec) + w->r_deg;
  if (s == 90) {
    w->ira_lo = dbl_to_int(w->ra_c - (double)quarter_circle);
    w->ira_hi = dbl_to_int(w->ra_c + (double)quarter_circle);
  } else if (s >= 90) {
    w->ira_lo = 0;
    w->ira_hi = full_circle;
  } else {
    // Just below the pole, rounding can push the sine ratio to 1 or past
    // it; the half-width is then 90 degrees, as in the exact case.
    double x = std::sin(w->r_deg * d2r) / w->cos_dc;
    double h;
    if (x >= 1) h = quarter_circle;
    else if (x <= -1) h = -(double)quarter_circle;
    else h = std::asin(x) * r2d * units_deg;
    w->ira_lo = dbl_to_int(w->ra_c - h);
    w->ira_hi = dbl_to_int(w->ra_c + h);
  }

  w->wrap = 0;
  if (w->ira_hi > full_circle) {
    w->ira_lo = clamp_int((int64_t)w->ira_lo - full_circle);
    w->ira_hi = clamp_int((int64_t)w->ira_hi - full_circle);
    w->wrap = 1;
  }
  if (w->ira_lo < 0) w->wrap = 1;
}

static int meets(int64_t wl, int64_t wh, int64_t rl, int64_t rh) {
  return !(wh < rl || wl > rh);
}

int region_window(const tavwin *w, const tavreg *r, double *lo, double *hi) {
  if (r->dec_min > w->idec_hi || r->dec_max < w->idec_lo) return 0;
  const int64_t F = full_circle;
  int64_t wl = w->ira_lo, wh = w->ira_hi, rl = r->ra_min, rh = r->ra_max;
  if (rh > F || (wl < 0 && rh > half_circle)) {
    rl -= F;
    rh -= F;
    if (!w->wrap) {
      wl -= F;
      wh -= F;
    }
  }
  int found = 0;
  if (meets(wl, wh, rl, rh)) {
    *lo = wl / (double)units_deg;
    *hi = wh / (double)units_deg;
    if (wl < 0 && r->ra_max > half_circle) {
      *lo += 360;
      *hi += 360;
    }
    found = 1;
  }
  // The move above compares a region that crosses 0 with one copy of the
  // window only; the other copy can meet it too, and must not be lost.
  double l2, h2;
  int other = 0;
  if (r->ra_max > F && !w->wrap) {
    if (meets(w->ira_lo + F, w->ira_hi + F, r->ra_min, r->ra_max)) {
      l2 = w->ira_lo / (double)units_deg + 360;
      h2 = w->ira_hi / (double)units_deg + 360;
      other = 1;
    }
  } else if (r->ra_max > half_circle && r->ra_max <= F && w->wrap) {
    if (meets(w->ira_lo, w->ira_hi, r->ra_min, r->ra_max)) {
      l2 = w->ira_lo / (double)units_deg;
      h2 = w->ira_hi / (double)units_deg;
      other = 1;
    }
  }
  if (other) {
    if (!found || l2 < *lo) *lo = l2;
    if (!found || h2 > *hi) *hi = h2;
    found = 1;
  }
  return found;
}
