// The exact separation and position angle, for every door that hands
// them on at full precision: Vincenty's formula with atan2, good to the
// last bits for tiny angles, near 180 degrees and on the poles alike.
// (tav's printed columns keep their own arithmetic, dispos.cpp.)
#include <cmath>

#include "tav/coords.h"

namespace {
const double rad = 57.29577951308232;
}

void sep_star(const double *ra, const double *dec, double *a, double *sd, double *cd) {
  double d = *dec / rad;
  *a = *ra / rad;
  *sd = std::sin(d);
  *cd = std::cos(d);
}

void sep_parts_of(const tavctr *c, double a, double sd, double cd, tavsep *t) {
  t->a = a;
  t->sd = sd;
  t->cd = cd;
  // One argument: the C library gives sine and cosine together, and the
  // cosine is the one dist_from takes.
  t->ca = std::cos(a - c->a0);
  t->sa = std::sin(a - c->a0);
}

void sep_parts(const tavctr *c, const double *ra, const double *dec, tavsep *t) {
  double a, sd, cd;
  sep_star(ra, dec, &a, &sd, &cd);
  sep_parts_of(c, a, sd, cd, t);
}

double pa_exact(const tavctr *c, const tavsep *t) {
  // On a pole the centre's sine and cosine are those of its rounded
  // declination, so the angle is the limit along the centre's meridian.
  double pa = std::atan2(t->cd * t->sa, c->cos_d0 * t->sd - c->sin_d0 * t->cd * t->ca) * rad;
  if (pa < 0) pa += 360;
  if (pa >= 360) pa -= 360;
  return pa;
}

double sep_exact(const tavctr *c, const tavsep *t) {
  double e = t->cd * t->sa;
  double n = c->cos_d0 * t->sd - c->sin_d0 * t->cd * t->ca;
  double z = c->sin_d0 * t->sd + c->cos_d0 * t->cd * t->ca;
  return std::atan2(std::sqrt(e * e + n * n), z) * rad;
}

void sep_pa(double ra0, double dec0, double ra, double dec, double *sep, double *pa) {
  tavctr c;
  set_centre(&c, &ra0, &dec0);
  tavsep t;
  sep_parts(&c, &ra, &dec, &t);
  *sep = sep_exact(&c, &t);
  *pa = pa_exact(&c, &t);
}
