// The search window of a position query: a declination band and a right
// ascension interval in units of 1/3600000 degree around the circle of
// radius rad_hi (arcmin), with a flag for an interval that crosses 0.
#include <cmath>
#include <cstdint>

#include "tav/driver.h"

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

  // The scan starts at the first chunk that can hold a record reaching the
  // window; records before it would all be passed over.
  seek_chunk(chunk_start(w->idec_lo, w->idec_hi));
}
