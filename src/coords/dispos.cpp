// Distance (arcmin) and position angle (degrees, north through east) of a
// star seen from a centre.  All positions are in degrees.
#include <cmath>

#include "tav/coords.h"

static double clamp1(double x) {
  if (x > 1) return 1;
  if (x < -1) return -1;
  return x;
}

void set_centre(tavctr *c, const double *ra0, const double *dec0) {
  const double rad = 57.29577951308232;
  double d0 = *dec0 / rad;
  c->ra = *ra0;
  c->dec = *dec0;
  c->a0 = *ra0 / rad;
  c->sin_d0 = std::sin(d0);
  c->cos_d0 = std::cos(d0);
}

double dispos_from(const tavctr *c, const double *ra, const double *dec, double *dist) {
  const double rad = 57.29577951308232;
  double a = *ra / rad, d = *dec / rad;
  double sd = std::sin(d), cd = std::cos(d), ca = std::cos(a - c->a0);

  // Rounding can carry the cosine past 1 for identical positions; the
  // clamp gives them a distance of 0 instead of a NaN.
  double r = std::acos(clamp1(c->sin_d0 * sd + c->cos_d0 * cd * ca));
  double pa = 0;
  if (r > 4e-7) {
    double sr = std::sin(r);
    double cp = (sd * c->cos_d0 - ca * c->sin_d0 * cd) / sr;
    pa = std::acos(clamp1(cp)) * rad;
    if (cd * std::sin(a - c->a0) / sr < 0) pa = 360 - pa;
  }
  *dist = r * rad * 60;
  if (c->dec == 90) pa = 180;
  else if (c->dec == -90) pa = 0;
  return pa;
}

double dispos(const double *ra0, const double *dec0, const double *ra,
              const double *dec, double *dist) {
  tavctr c;
  set_centre(&c, ra0, dec0);
  return dispos_from(&c, ra, dec, dist);
}
