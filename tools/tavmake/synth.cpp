// `tavmake synth`: a synthetic whole sky, reproducible from its seed.
//
// Star density rises towards the galactic plane and the galactic centre.
// The star count of each region is its share of the total by weight
// (area times density, rounded to integers so the counts are exact integer
// arithmetic), capped at 16383 with the excess spread over the others.
// Each region draws from its own generator (splitmix64 seeded by the seed
// and the region number), so regions are independent of each other.
#include "tavmake.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

// Every cell gets a star count first, then the regions are drawn, packed and written one at a
// time, so only one region's stars are in memory at once. Within a region the plates are drawn
// before the stars, which take their band from them. One generator state runs through all these
// draws, so adding, dropping or moving a draw changes everything after it in that region, but no
// other region.
struct rng {
  uint64_t s;
};

static uint64_t next(rng &g) {
  uint64_t z = (g.s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits fill a double's precision exactly; the result can be 0 but never 1, which keeps
// log(1 - u01(g)) finite.
static double u01(rng &g) { return (double)(next(g) >> 11) * 0x1.0p-53; }

constexpr double deg = 0.017453292519943295;

// Relative star density at a position: a galactic band and a bulge.
static double density(double ra, double dec) {
  const double ra_g = 192.85948 * deg, dec_g = 27.12825 * deg;
  const double l_ncp = 122.93192;
  double a = ra * deg, d = dec * deg;
  double sb = sin(d) * sin(dec_g) + cos(d) * cos(dec_g) * cos(a - ra_g);
  // Rounding can carry sb just past 1, where asin would give NaN.
  double b = asin(sb > 1 ? 1 : sb < -1 ? -1 : sb) / deg;
  double y = cos(d) * sin(a - ra_g);
  double x = sin(d) * cos(dec_g) - cos(d) * sin(dec_g) * cos(a - ra_g);
  double l = l_ncp - atan2(y, x) / deg;
  // Brings the longitude into -180..180, so that the bulge term sees distance from the centre: 350
  // becomes -10.
  l = fmod(l + 540.0, 360.0) - 180.0;
  return 1 + 7 * exp(-(b / 10) * (b / 10)) +
         10 * exp(-(l * l + b * b) / (25.0 * 25.0));
}

static std::vector<int> share_stars(long long total) {
  std::vector<int64_t> w(n_regions);
  std::vector<double> raw(n_regions);
  double top = 0;
  for (int r = 0; r < n_regions; r++) {
    const cell &c = cells[r];
    double lo = c.dec_min / (double)units_deg - 90;
    double hi = c.dec_max / (double)units_deg - 90;
    double area = (sin(hi * deg) - sin(lo * deg)) * (c.ra_max - c.ra_min);
    // The region crossing RA 0 has its ra_max above 360 degrees, so its middle may need wrapping.
    double ra = fmod(((double)c.ra_min + c.ra_max) / 2 / units_deg, 360.0);
    raw[r] = area * density(ra, (lo + hi) / 2);
    top = std::max(top, raw[r]);
  }
  for (int r = 0; r < n_regions; r++)
    w[r] = std::max<int64_t>(1, std::llround(raw[r] / top * 1e9));

  // Water-filling: regions whose share passes the cap get the cap.
  std::vector<int> count(n_regions, 0);
  std::vector<char> capped(n_regions, 0);
  int64_t left = total, wsum = 0;
  // Capping a region raises the share of the rest, so the test repeats until a pass caps none.
  // With 40000 stars and weights 3, 1, 1 the first share is 24000 and is capped at 16383; the
  // others then split 23617.
  for (;;) {
    left = total;
    wsum = 0;
    for (int r = 0; r < n_regions; r++) {
      if (capped[r])
        left -= max_stars;
      else
        wsum += w[r];
    }
    int more = 0;
    for (int r = 0; r < n_regions; r++) {
      // Compares the share left * w / wsum with the cap without dividing, so no remainder is lost.
      if (!capped[r] && left * w[r] > (int64_t)max_stars * wsum) {
        capped[r] = 1;
        more = 1;
      }
    }
    if (!more) break;
  }
  std::vector<std::pair<int64_t, int>> frac;
  int64_t given = 0;
  for (int r = 0; r < n_regions; r++) {
    if (capped[r]) {
      count[r] = max_stars;
      continue;
    }
    count[r] = (int)(left * w[r] / wsum);
    given += count[r];
    frac.push_back({(left * w[r]) % wsum, r});
  }
  // Largest remainder first. The tie on region number makes the order total, so the result does
  // not depend on how std::sort treats equals. In the example above both get 11808 and the odd
  // star goes to the lower region.
  std::sort(frac.begin(), frac.end(), [](const auto &a, const auto &b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (int64_t i = 0; i < left - given; i++) count[frac[(size_t)i].second]++;
  return count;
}

static const signed char band_pick[13] = {0, 1, 6, 8, 10, 11, 12,
                                          13, 14, 18, 4, 3, 16};
// The weights must add up to 100: make_plates walks them with a number from 0 to 99 and has no
// other bound on its index. For 60, 30 and 25 are taken off, and the 5 left falls in the third
// entry.
static const int band_weight[13] = {30, 25, 8, 10, 4, 8, 2, 2, 2, 3, 2, 2, 2};

static void make_plates(rng &g, std::vector<plate_ent> &p,
                        std::vector<signed char> &pband) {
  static const char first[] = "+0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
  int n = u01(g) < 0.05 ? max_plates : 2 + (int)(next(g) % 9);
  p.resize(n);
  pband.resize(n);
  for (int i = 0; i < n; i++) {
    snprintf(p[i].code, sizeof p[i].code, "%c%03d",
             first[next(g) % (sizeof first - 1)], (int)(next(g) % 1000));
    double e = u01(g);
    if (e < 0.005)
      snprintf(p[i].epoch, sizeof p[i].epoch, "2000.000");
    else if (e < 0.06)
      snprintf(p[i].epoch, sizeof p[i].epoch, "--------");
    else if (e < 0.09)
      snprintf(p[i].epoch, sizeof p[i].epoch, "        ");
    else
      snprintf(p[i].epoch, sizeof p[i].epoch, "%08.3f", 1950 + 45.99 * u01(g));
    int k = (int)(next(g) % 100), b = 0;
    while (k >= band_weight[b]) k -= band_weight[b++];
    pband[i] = band_pick[b];
  }
}

static void make_star(rng &g, const cell &c, int nplates,
                      const std::vector<signed char> &pband, star &s) {
  double u = c.ra_min + u01(g) * (c.ra_max - c.ra_min);
  s.ra = u / units_deg;
  if (s.ra >= 360) s.ra -= 360;
  double lo = c.dec_min / (double)units_deg - 90;
  double hi = c.dec_max / (double)units_deg - 90;
  // Uniform in the sine of the declination means uniform over the sphere's area; uniform degrees
  // would crowd stars towards the poles.
  double sl = sin(lo * deg), sh = sin(hi * deg);
  s.dec = asin(sl + u01(g) * (sh - sl)) / deg;
  // Rounding in asin can step just outside the region.
  s.dec = std::min(hi, std::max(lo, s.dec));

  // Counts grow towards faint magnitudes up to the plate limit near 16,
  // with a fainter tail and a handful of stars beyond 0..25.
  double r = u01(g), m;
  // These rare outliers make build_region choose a coarser scale: magnitudes from 2 to 27 need
  // 2500 steps at 100 per magnitude, more than the 2047 that fit, so it falls to 50.
  if (r < 3e-6)
    m = -1.5 + 1.4 * u01(g);
  else if (r < 6e-6)
    m = 25.1 + 2 * u01(g);
  else if (r < 0.1)
    m = 16.2 - 0.9 * log(1 - u01(g));
  else {
    m = 16.2 + 2.9 * log(1 - u01(g));
    if (m < 2) m = 2 + 6 * u01(g);  // no pile-up at the bright end
  }
  s.mag = (float)m;
  s.cls = u01(g) < 0.12 ? 3 : 0;
  s.mu = u01(g) < 0.06 ? 'T' : 'F';
  double e = 0.04 + 0.01 * std::max(0.0, m - 8) + 0.1 * std::max(0.0, m - 16) +
             0.03 * u01(g);
  // The ceilings of 1.0 here and 5.0 for the position error fit their packed fields at scale 100:
  // 100 of 127 and 500 of 511.
  s.mag_e = (float)std::min(1.0, e);
  double pe = 0.12 + 0.03 * std::max(0.0, m - 10) + 0.3 * (m < 6) +
              0.05 * u01(g);
  if (s.cls == 3) pe *= 2;
  s.pos_e = (float)std::min(5.0, pe);
  s.plate = (unsigned char)(next(g) % (uint64_t)nplates);
  s.band = pband[s.plate];
}

int synth(const std::string &dir, long long nstars, uint64_t seed,
          const opts &op) {
  if (nstars < 0 || nstars > (long long)n_regions * max_stars) {
    fprintf(stderr, "tavmake: --stars must lie between 0 and %lld\n",
            (long long)n_regions * max_stars);
    return 1;
  }
  outdir o;
  if (out_prepare(o, dir, op)) return 1;
  make_layout();
  std::vector<int> count = share_stars(nstars);
  if (out_begin(o)) return 1;
  int tty = isatty(2) && !op.quiet;
  std::vector<star> stars;
  std::vector<plate_ent> plates;
  std::vector<signed char> pband;
  std::vector<unsigned char> buf;
  long long done = 0;
  for (int r = 0; r < n_regions; r++) {
    const cell &c = cells[r];
    rng g{seed};
    // The multiplier is odd, so different region numbers always give different starting states for
    // one seed.
    g.s = next(g) ^ (0xD1B54A32D192ED03ull * (uint64_t)c.rnum);
    make_plates(g, plates, pband);
    stars.resize(count[r]);
    for (star &s : stars) make_star(g, c, (int)plates.size(), pband, s);
    std::string err;
    // build_region appends to the buffer, so the previous region must be cleared out first.
    buf.clear();
    if (build_region(c, plates.data(), (int)plates.size(), stars.data(),
                     (int)stars.size(), buf, err, nullptr, 0)) {
      fprintf(stderr, "tavmake: %s\n", err.c_str());
      out_abort(o);
      return 1;
    }
    if (out_region(o, c, buf, (int)stars.size())) {
      out_abort(o);
      return 1;
    }
    done += count[r];
    if (tty && (r % 97 == 0 || r == n_regions - 1))
      fprintf(stderr, "\rtavmake: %d/%d regions, %lld stars", r + 1, n_regions,
              done);
  }
  if (tty) fputc('\n', stderr);
  if (tty && op.truth) fprintf(stderr, "tavmake: writing %s\n", op.truth);
  return out_finish(o) ? 1 : 0;
}
