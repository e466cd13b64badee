// Tangent-plane (gnomonic) projection and angular distance.
#include <cmath>

#include "chart.h"
#include "tav/coords.h"

namespace {

// Right-ascension difference folded into -180..180 degrees before it
// becomes radians, so that stars on both sides of RA 0 are mirror images.
double delta_ra(double ra0, double ra) {
  double d = ra - ra0;
  return d - 360.0 * std::floor((d + 180.0) / 360.0);
}

}  // namespace

int tproj(double ra0, double dec0, double ra, double dec, double *x, double *y) {
  double da = delta_ra(ra0, ra) / deg_rad;
  double d0 = dec0 / deg_rad, d = dec / deg_rad;
  double cc = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(da);
  if (!(cc > 1e-9)) return 0;
  *x = std::cos(d) * std::sin(da) / cc * amin_rad;
  *y = (std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(da)) / cc *
       amin_rad;
  return 1;
}

double sep_amin(double ra0, double dec0, double ra, double dec) {
  double sep, pa;
  sep_pa(ra0, dec0, ra, dec, &sep, &pa);
  return sep * 60;
}

double proj_radius(double r) { return std::tan(r / amin_rad) * amin_rad; }

void to_page(const chview *v, double x, double y, double *px, double *py) {
  *px = v->cx + (v->flip ? x : -x) * v->scale;
  *py = v->cy - y * v->scale;
}

void tunproj(double ra0, double dec0, double x, double y, double *ra, double *dec) {
  double xi = x / amin_rad, eta = y / amin_rad, d0 = dec0 / deg_rad;
  // The point (xi, eta, 1) of the tangent plane, turned back to the sky.
  double den = std::cos(d0) - eta * std::sin(d0);
  double a = std::atan2(xi, den);
  double d = std::atan2(std::sin(d0) + eta * std::cos(d0), std::hypot(xi, den));
  double r = ra0 + a * deg_rad;
  *ra = r - 360.0 * std::floor(r / 360.0);
  *dec = d * deg_rad;
}
