// One region file: the fixed-point frame of the region, the text header
// and the 12-byte records.
//
// Frame: right ascension and declination offsets are multiples of 1/1024
// degree and their scales powers of two, so that every decoded position
// p / scale + offset is exact in double and the search's conversion back
// into packed units lands on p itself. Magnitude and position-error scales
// are decimal (100, 50, 20, ...) so that decoded values print as written.
// Every number is written with 17 significant digits: the search reads the
// same doubles.
//
// Header numbers the search does not use: 1 the number of stars, 3 the band
// index, 5 the right ascension width and 7 the declination width of the
// region, in degrees.
#include "tavmake.h"

#include <cmath>
#include <cstring>

int band_index(int code) {
  for (int i = 0; i < 13; i++)
    if (band_tab[i] == code) return i;
  return -1;
}

struct frame {
  double ra_off, dec_off, mag_off;
  double ra_scale, dec_scale, pose_scale, mag_scale;
};

constexpr int ra_top = 4194303, dec_top = 524287;
constexpr int pose_top = 511, mag_top = 2047, mage_top = 127;

// The largest power of two by which a span of width degrees from the
// offset still fits top packed units, with one unit to spare.
static double pow2_scale(double width, int top) {
  double s = 4194304.0 * 64;
  while (s > 1.0 / 1024 && width * s > top - 1) s /= 2;
  return s;
}

static const double decimal_steps[] = {100, 50, 20, 10, 5, 2, 1, 0.5, 0.25, 0.125};

static double decimal_scale(double top_value, int top) {
  for (double s : decimal_steps)
    if (std::llround(top_value * s) <= top) return s;
  return 0.125;
}

// Magnitudes and their errors share one scale. The offset is the lowest
// magnitude rounded down to a whole magnitude, as every catalogue built so
// far has it, wherever that keeps 0.01; otherwise rounded down to a step of
// the scale, so that a span of up to 20.47 mag keeps 0.01 wherever it lies.
static void mag_frame(frame &f, double mlo, double mhi, double emax) {
  double whole = std::floor(mlo);
  double ms = decimal_scale(mhi - whole, mag_top), es = decimal_scale(emax, mage_top);
  if ((ms < es ? ms : es) >= decimal_steps[0]) {
    f.mag_off = whole;
    f.mag_scale = decimal_steps[0];
    return;
  }
  for (double s : decimal_steps) {
    double off = std::floor(mlo * s) / s;
    if (std::llround((mhi - off) * s) <= mag_top &&
        std::llround(emax * s) <= mage_top) {
      f.mag_off = off;
      f.mag_scale = s;
      return;
    }
  }
  f.mag_off = std::floor(mlo);
  f.mag_scale = 0.125;
}

static frame choose_frame(const cell &c, const star *s, int n, int fine) {
  frame f;
  double lo = c.ra_min / (double)units_deg, hi = c.ra_max / (double)units_deg;
  f.ra_off = std::floor(lo * 1024) / 1024;
  f.ra_scale = pow2_scale(hi - f.ra_off, ra_top);
  lo = c.dec_min / (double)units_deg - 90;
  hi = c.dec_max / (double)units_deg - 90;
  f.dec_off = std::floor(lo * 1024) / 1024;
  f.dec_scale = pow2_scale(hi - f.dec_off, dec_top);

  double mlo = 0, mhi = 0, emax = 0, pmax = 0;
  for (int i = 0; i < n; i++) {
    if (i == 0 || s[i].mag < mlo) mlo = s[i].mag;
    if (i == 0 || s[i].mag > mhi) mhi = s[i].mag;
    if (s[i].mag_e > emax) emax = s[i].mag_e;
    if (s[i].pos_e > pmax) pmax = s[i].pos_e;
  }
  if (fine) {
    mag_frame(f, mlo, mhi, emax);
  } else {
    f.mag_off = std::floor(mlo);
    double ms = decimal_scale(mhi - f.mag_off, mag_top);
    double es = decimal_scale(emax, mage_top);
    f.mag_scale = ms < es ? ms : es;
  }
  f.pose_scale = decimal_scale(pmax, pose_top);
  return f;
}

// A value kept at a scale coarser than 100 per unit, counted when it
// decodes to other hundredths than the value itself rounds to.
static void count_loss(loss *lost, int kind, double scale, double value,
                       double decoded) {
  if (!lost || scale >= 100) return;
  if (std::llround(value * 100) == std::llround(decoded * 100)) return;
  lost->stars[kind]++;
  if (lost->step[kind] < 1 / scale) lost->step[kind] = 1 / scale;
}

static int clampi(long long v, int top) {
  return v < 0 ? 0 : v > top ? top : (int)v;
}

// Packed value of x, nudged so that the decoded value stays within the
// region bounds lo..hi (table units; to_units maps a decoded value there).
static int pack_pos(double x, double off, double scale, int top, double lo,
                    double hi, double shift) {
  int p = clampi(std::llround((x - off) * scale), top);
  for (int k = 0; k < 4; k++) {
    double u = (p / scale + off + shift) * units_deg;
    if (u < lo && p < top)
      p++;
    else if (u > hi && p > 0)
      p--;
    else
      break;
  }
  return p;
}

static void put_record(unsigned char *b, int num, int ra, int dec, int pose,
                       int mage, int mag, int band, int mu, int cls,
                       int plate) {
  b[0] = (unsigned char)((num >> 7) & 0x7f);
  b[1] = (unsigned char)(((num & 0x7f) << 1) | (ra >> 21));
  b[2] = (unsigned char)(ra >> 13);
  b[3] = (unsigned char)(ra >> 5);
  b[4] = (unsigned char)(((ra & 0x1f) << 3) | (dec >> 16));
  b[5] = (unsigned char)(dec >> 8);
  b[6] = (unsigned char)dec;
  b[7] = (unsigned char)(pose >> 1);
  b[8] = (unsigned char)(((pose & 1) << 7) | mage);
  b[9] = (unsigned char)(mag >> 3);
  b[10] = (unsigned char)(((mag & 7) << 5) | (band << 1) | mu);
  b[11] = (unsigned char)((cls << 4) | plate);
}

int build_region(const cell &c, const plate_ent *plates, int nplates,
                 const star *stars, int n, std::vector<unsigned char> &out,
                 std::string &err, loss *lost, int fine) {
  char msg[160];
  if (lost) *lost = loss();
  if (n > max_stars || nplates > max_plates) {
    snprintf(msg, sizeof msg, "region %d: %d stars and %d plates do not fit",
             c.rnum, n, nplates);
    err = msg;
    return -1;
  }
  frame f = choose_frame(c, stars, n, fine);
  char text[hdr_max * 2];
  int len = snprintf(text, sizeof text,
                     "%d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g "
                     "%.17g %.17g %d ",
                     n, c.rnum, c.band, f.ra_off,
                     (c.ra_max - c.ra_min) / (double)units_deg, f.dec_off,
                     (c.dec_max - c.dec_min) / (double)units_deg, f.mag_off,
                     f.ra_scale, f.dec_scale, f.pose_scale, f.mag_scale,
                     nplates);
  for (int i = 0; i < nplates && len < (int)sizeof text; i++)
    len += snprintf(text + len, sizeof text - len, "%-4.4s ", plates[i].code);
  for (int i = 0; i < nplates && len < (int)sizeof text; i++)
    len += snprintf(text + len, sizeof text - len, "%-8.8s ", plates[i].epoch);
  if (len + 4 > hdr_max - 1) {
    snprintf(msg, sizeof msg, "region %d: header of %d bytes is too long",
             c.rnum, len + 4);
    err = msg;
    return -1;
  }
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%04d", len + 4);
  size_t at = out.size();
  out.resize(at + 4 + len + (size_t)n * rec_size);
  memcpy(&out[at], prefix, 4);
  memcpy(&out[at + 4], text, (size_t)len);
  unsigned char *b = &out[at + 4 + len];

  double ra_lo = c.ra_min, ra_hi = c.ra_max;
  double dec_lo = c.dec_min, dec_hi = c.dec_max;
  int wraps = c.ra_max > full_circle;
  for (int i = 0; i < n; i++, b += rec_size) {
    const star &s = stars[i];
    // In the region crossing RA 0, stars past 0 are stored above 360.
    double ra = s.ra;
    if (wraps && ra * units_deg < c.ra_min) ra += 360;
    int pra = pack_pos(ra, f.ra_off, f.ra_scale, ra_top, ra_lo, ra_hi, 0);
    int pdec = pack_pos(s.dec, f.dec_off, f.dec_scale, dec_top, dec_lo,
                        dec_hi, 90);
    int pose = clampi(std::llround(s.pos_e * f.pose_scale), pose_top);
    int mage = clampi(std::llround(s.mag_e * f.mag_scale), mage_top);
    int mag = clampi(std::llround((s.mag - f.mag_off) * f.mag_scale), mag_top);
    count_loss(lost, loss_mag, f.mag_scale, s.mag,
               (float)(mag / f.mag_scale + f.mag_off));
    count_loss(lost, loss_mag_e, f.mag_scale, s.mag_e,
               (float)(mage / f.mag_scale));
    count_loss(lost, loss_pos_e, f.pose_scale, s.pos_e,
               (float)(pose / f.pose_scale));
    int band = band_index(s.band);
    if (band < 0 || s.cls < 0 || s.cls > 7 || s.plate >= nplates) {
      snprintf(msg, sizeof msg, "region %d: star %d has no valid band, class "
               "or plate", c.rnum, i + 1);
      err = msg;
      out.resize(at);
      return -1;
    }
    put_record(b, i + 1, pra, pdec, pose, mage, mag, band, s.mu == 'T',
               s.cls, s.plate);
  }
  return 0;
}
