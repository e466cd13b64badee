// The sky layout: 24 declination bands of 7°30', each cut into regions of
// equal right ascension width. The cuts of a band are shifted by half a
// region, so that the first region of every band straddles RA 0: it is
// stored from 360 - w/2 to 360 + w/2, with ra_max above the full circle.
#include "tavmake.h"

#include <cmath>

cell cells[n_regions];

static int band_count(int b) {
  return (b < 23 ? band_first[b + 1] : n_regions + 1) - band_first[b];
}

// Cut j of a band of n regions: (2j - 1) / 2n of the circle, rounded down.
static int32_t cut(int j, int n) {
  return (int32_t)(((int64_t)(2 * j - 1) * full_circle) / (2 * n));
}

void make_layout() {
  for (int b = 0; b < 24; b++) {
    int n = band_count(b);
    int32_t lo, hi;
    if (b < 12) {
      lo = quarter_circle + b * band_units;
    } else {
      lo = quarter_circle - (b - 11) * band_units;
    }
    hi = lo + band_units;
    for (int j = 0; j < n; j++) {
      cell &c = cells[band_first[b] + j - 1];
      c.rnum = band_first[b] + j;
      c.band = b;
      c.dec_min = lo;
      c.dec_max = hi;
      if (j == 0) {
        c.ra_min = cut(n, n);
        c.ra_max = full_circle + cut(1, n);
      } else {
        c.ra_min = cut(j, n);
        c.ra_max = cut(j + 1, n);
      }
    }
  }
}

// Lower bounds belong to the region, upper bounds to the next one; the
// north pole belongs to the last northern band.
static int holds(const cell &c, double u) {
  if (c.ra_max > full_circle) return u >= c.ra_min || u < c.ra_max - full_circle;
  return u >= c.ra_min && u < c.ra_max;
}

int locate(double ra, double dec) {
  double ud = (dec + 90) * units_deg;
  int k = (int)std::floor(ud / band_units);
  if (k < 0) k = 0;
  if (k > 23) k = 23;
  int b = k >= 12 ? k - 12 : 23 - k;
  int n = band_count(b);
  double u = ra * units_deg;
  int j = (int)std::floor(u * n / full_circle + 0.5);
  for (int d : {0, -1, 1}) {
    int t = ((j + d) % n + n) % n;
    if (holds(cells[band_first[b] + t - 1], u)) return band_first[b] + t;
  }
  return band_first[b];  // not reached for 0 <= ra < 360
}
