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

double dist_from(const tavctr *c, const double *ra, const double *dec, tavsep *t) {
  const double rad = 57.29577951308232;
  double a = *ra / rad, d = *dec / rad;
  t->a = a;
  t->sd = std::sin(d);
  t->cd = std::cos(d);
  t->ca = std::cos(a - c->a0);
  return dist_of(c, t);
}

double cos_dist_of(const tavctr *c, const tavsep *t) {
  return c->sin_d0 * t->sd + c->cos_d0 * t->cd * t->ca;
}

double dist_of(const tavctr *c, tavsep *t) {
  const double rad = 57.29577951308232;
  // Rounding can carry the cosine past 1 for identical positions; the
  // clamp gives them a distance of 0 instead of a NaN.
  t->r = std::acos(clamp1(cos_dist_of(c, t)));
  return t->r * rad * 60;
}

double pa_from(const tavctr *c, const tavsep *t) {
  const double rad = 57.29577951308232;
  double pa = 0;
  if (t->r > 4e-7) {
    double sr = std::sin(t->r);
    double cp = (t->sd * c->cos_d0 - t->ca * c->sin_d0 * t->cd) / sr;
    pa = std::acos(clamp1(cp)) * rad;
    if (t->cd * std::sin(t->a - c->a0) / sr < 0) pa = 360 - pa;
  }
  if (c->dec == 90) pa = 180;
  else if (c->dec == -90) pa = 0;
  return pa;
}

double dispos_from(const tavctr *c, const double *ra, const double *dec, double *dist) {
  tavsep t;
  *dist = dist_from(c, ra, dec, &t);
  return pa_from(c, &t);
}

double dispos(const double *ra0, const double *dec0, const double *ra,
              const double *dec, double *dist) {
  tavctr c;
  set_centre(&c, ra0, dec0);
  return dispos_from(&c, ra, dec, dist);
}
