// Distance (arcmin) and position angle (degrees, north through east) of a
// star seen from a centre.  All positions are in degrees.
#include <cmath>

#include "tav.h"

static double clamp1(double x) {
  if (x > 1) return 1;
  if (x < -1) return -1;
  return x;
}

double dispos(const double *ra0, const double *dec0, const double *ra,
              const double *dec, double *dist) {
  const double rad = 57.29577951308232;
  double a0 = *ra0 / rad, d0 = *dec0 / rad;
  double a = *ra / rad, d = *dec / rad;

  // Rounding can carry the cosine past 1 for identical positions; the
  // clamp gives them a distance of 0 instead of a NaN.
  double c = clamp1(std::sin(d0) * std::sin(d) +
                    std::cos(d0) * std::cos(d) * std::cos(a - a0));
  double r = std::acos(c);
  double pa = 0;
  if (r > 4e-7) {
    double sr = std::sin(r);
    double cp = (std::sin(d) * std::cos(d0) -
                 std::cos(a - a0) * std::sin(d0) * std::cos(d)) / sr;
    pa = std::acos(clamp1(cp)) * rad;
    if (std::cos(d) * std::sin(a - a0) / sr < 0) pa = 360 - pa;
  }
  *dist = r * rad * 60;
  if (*dec0 == 90) pa = 180;
  else if (*dec0 == -90) pa = 0;
  return pa;
}
