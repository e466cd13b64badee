// The region scan of one query: the regions of regions.bin that meet the
// window (or the identifier's region alone), their packed records tested
// on their packed bits, the survivors unpacked and filtered.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "tav/api.h"

namespace {

// The packed window of one region file.
struct packwin {
  int pra_lo, pra_hi, pdec_lo, pdec_hi;
};

int packed_bound(double deg, double off, double scale) {
  return dbl_to_int((deg - off) * scale + 0.5);
}

// The pre-filter of a position query, on the packed bits alone.  The four
// bounds are combined before a single branch: most records fail, and a
// branch per bound is mispredicted whenever one range passes.
inline int in_window(const unsigned char *p, const packwin *pw) {
  int pr = packed_ra(p), pd = packed_dec(p);
  return (pr >= pw->pra_lo) & (pr <= pw->pra_hi) & (pd >= pw->pdec_lo) &
         (pd <= pw->pdec_hi);
}

void warn(tav_query *q, int kind, const char *path, const std::string &msg) {
  q->n_damaged++;
  if (q->warn) q->warn(q->warn_user, kind, path, msg.c_str());
}

const double deg_rad = 0.017453292519943295;

// A lower bound of the haversine of x radians, |x| <= pi: sin(y) >= y -
// y^3/6 gives sin(y)^2 >= y^2 (1 - y^2/3) for y = x/2.
inline double hav_below(double x) {
  double y = 0.25 * x * x;
  // A factor above 1/3 in place of a division: the bound only gets lower.
  return y * (1 - y * 0.33333333333333337);
}

// The haversine of the distance is hav(ddec) + cos(dec0) cos(dec)
// hav(dra): with lower bounds of each term, a star whose bound lies above
// the outer radius's haversine and its margin is outside, whatever the
// rounding of the exact test.
void set_quick(tavquick *k, const tavparams &P, const tavwin &w) {
  k->dec0 = P.dec;
  k->ra0 = P.ra;
  // The window's stars lie within rad_hi of the centre in declination
  // but for the rounding of their packed bounds: one beyond far is left
  // to the exact test.
  double dec_far = std::fabs(P.dec) + w.r_deg + 1e-6;
  k->dec_far = dec_far;
  double c_lo = dec_far >= 90 ? 0 : std::cos(dec_far * deg_rad) * (1 - 1e-15);
  k->k_ra = c_lo * std::cos(P.dec * deg_rad) * (1 - 1e-15);
  if (!(k->k_ra > 0)) k->k_ra = 0;
  double h = std::sin(0.5 * P.rad_hi / 60 * deg_rad);
  // The exact test compares an arc cosine: its rounding in the cosine is
  // a few units of 1e-16, in the haversine half of that.
  k->hav_out = h * h * (1 + 1e-12) + 1e-14;
  const int all = P.compat == TAV_COMPAT_TAV;
  k->need_dist = all || P.sort_col == TAV_COL_DIST || (P.columns & TAV_COLUMN(TAV_COL_DIST));
  k->need_pa = all || P.sort_col == TAV_COL_PA || (P.columns & TAV_COLUMN(TAV_COL_PA));
}

// Bounds lo <= cos(x) <= hi, x >= 0: below half a radian from the series,
// whose terms alternate (no call of the C library for the cones of a
// cross-match), else from the C library's cosine, good to an ulp.
void cos_bounds(double x, double *lo, double *hi) {
  if (x < 0.5) {
    double x2 = x * x;
    *hi = 1 - x2 * 0.5 + x2 * x2 * (1.0 / 24);
    *lo = *hi - x2 * x2 * x2 * (1.0 / 720);
  } else {
    double c = std::cos(x);
    *lo = c - 1e-16;
    *hi = c + 1e-16;
  }
}

// The edges of a cone that hands on no distance (tavquick's z_ and h_),
// from its centre c.
void set_edges(tavquick *k, const tavparams &P, const tavctr &c) {
  // The arc cosine is good to an ulp or so and the bounds here to one:
  // a thousandth of a millionth of the angle and 2e-15 of the cosine hold
  // more than both.  Beyond pi a cosine turns back up: no bound.
  const double pi = 3.141592653589793, eps = 1e-12, m = 2e-15;
  auto theta = [](double arcmin) { return arcmin / 60 * deg_rad; };
  double hi = theta(P.rad_hi), lo = theta(P.rad_lo), below, above;
  cos_bounds(hi * (1 - eps), &below, &above);
  k->z_in = above + m;
  cos_bounds(hi * (1 + eps), &below, &above);
  k->z_out = hi * (1 + eps) < pi ? below - m : -INFINITY;
  if (P.rad_lo > 0) {
    cos_bounds(lo * (1 + eps), &below, &above);
    k->z_keep = lo * (1 + eps) < pi ? below - m : -INFINITY;
    cos_bounds(lo * (1 - eps), &below, &above);
    k->z_drop = above + m;
  } else {
    // An arc cosine is never below 0.
    k->z_keep = k->z_drop = INFINITY;
  }
  // The haversine is (1 - cos) / 2; the bounds of the haversine and the
  // cosine the exact test takes differ from the true ones by a few units
  // of 1e-16, which 1e-14 holds.
  const double hm = 1e-14;
  k->h_in = (1 - k->z_in) / 2 - hm;
  k->h_out = (1 - k->z_out) / 2 + hm;
  k->h_keep = (1 - k->z_keep) / 2 + hm;
  k->h_drop = (1 - k->z_drop) / 2 - hm;
  k->cos_dec0 = c.cos_d0;
  k->sin_dec0 = c.sin_d0;
  k->edges = 1;
}

// Which side of the cone's edges a cosine of the distance z puts a star:
// 1 kept, 0 not, -1 too near an edge for anything but the exact test.
// m: how far z may lie from the cosine dist_of would take.
inline int z_side(const tavquick *k, double z, double m) {
  if (z <= k->z_out - m || z >= k->z_drop + m) return 0;
  if (z >= k->z_in + m && z <= k->z_keep - m) return 1;
  return -1;
}

// The side of the edges by bounds of the haversine of the distance,
// hav(ddec) + cos(dec0) cos(dec) hav(dra), from the star's degrees with
// no call of the C library: hav(x) lies between x^2/4 (1 - x^2/12) and
// x^2/4, and cos(dec) = cos(dec0) cos(ddec) - sin(dec0) sin(ddec) within
// cos(dec0) ddec^4/24 + |sin(dec0)| |ddec|^5/120 of the terms of its
// series up to ddec^3.  1 kept, 0 not, -1 left to the exact test.
inline int hav_side(const tavquick *k, double ra, double dec) {
  double x = (dec - k->dec0) * deg_rad;
  double da = ra - k->ra0;
  if (da > 180) da -= 360;
  if (da < -180) da += 360;
  da *= deg_rad;
  double x2 = x * x, a2 = da * da;
  double c = k->cos_dec0, sn = k->sin_dec0, ax = std::fabs(x);
  double cd = c * (1 - 0.5 * x2) - sn * x * (1 - x2 * (1.0 / 6));
  double e = c * x2 * x2 * (1.0 / 24) + std::fabs(sn) * ax * x2 * x2 * (1.0 / 120) + 1e-15;
  double cd_hi = cd + e, cd_lo = cd - e > 0 ? cd - e : 0;
  double h_hi = 0.25 * x2 + c * cd_hi * 0.25 * a2;
  double h_lo = hav_below(x) + c * cd_lo * hav_below(da);
  if (h_lo >= k->h_out || h_hi <= k->h_drop) return 0;
  if (h_hi <= k->h_in && h_lo >= k->h_keep) return 1;
  return -1;
}

inline int surely_out(const tavquick *k, double ra, double dec) {
  if (std::fabs(dec) > k->dec_far) return 0;
  double dd = (dec - k->dec0) * deg_rad;
  double da = ra - k->ra0;
  if (da > 180) da -= 360;
  if (da < -180) da += 360;
  da *= deg_rad;
  return hav_below(dd) + k->k_ra * hav_below(da) > k->hav_out;
}

// 1 once the unsorted limit is passed: the scan ends there.
inline int over(const tav_query *q) {
  return q->p.sort_col == 0 && q->p.limit > 0 && q->n_found > q->p.limit;
}

// A record that passed the pre-filter: unpacked, then held to the distance
// and magnitude limits.  Returns 1 when the scan must stop (the sink said
// so).
// full: the region's complete memo (a cached region), else q->memo fills.
// pre: the record's position decoded already (a region's view), or nullptr;
// quick 0: no quick bound first (the region lies inside the cone).
int test_record(tav_query *q, const unsigned char *p, const tavhdr *h, const tavmemo *full,
                const tavview::pos *pre = nullptr, int quick = 1) {
  tav_star star;
  const tavparams &P = q->p;
  double pa = 0, d = 0, ra = 0, dec = 0;
  int side = 1;  // without distances: 1 kept, -1 left to the exact test
  if (!P.id_mode) {
    if (pre) {
      ra = pre->ra;
      dec = pre->dec;
    } else {
      decode_pos(p, h, &ra, &dec);
    }
    if (q->quick.need_dist) {
      if (quick && surely_out(&q->quick, ra, dec)) return 0;
    } else {
      // No distance to hand on: bounds of its haversine decide most stars
      // before the magnitude's division.  Set at the first star that gets
      // this far: most cones of a cross-match have none.
      if (!q->quick.edges) set_edges(&q->quick, P, q->ctr);
      side = hav_side(&q->quick, ra, dec);
      if (!side) return 0;
    }
  }
  // Magnitudes are compared as stored, in single precision.
  double mag = decode_mag(p, h), m = (float)mag;
  if (m < P.mag_lo || m > P.mag_hi) return 0;
  if (!P.id_mode) {
    tavsep t;
    const tavquick &k = q->quick;
    // The star's part of the exact arithmetic, from its view when it has one.
    auto parts = [&] {
      if (pre) sep_parts_of(&q->ctr, pre->a, pre->sd, pre->cd, &t);
      else sep_parts(&q->ctr, &ra, &dec, &t);
    };
    if (P.compat == TAV_COMPAT_TAV) {
      d = dist_from(&q->ctr, &ra, &dec, &t);
      if (d < P.rad_lo || d > P.rad_hi) return 0;
      pa = pa_from(&q->ctr, &t);
    } else if (k.need_dist) {
      parts();
      d = dist_of(&q->ctr, &t);
      if (d < P.rad_lo || d > P.rad_hi) return 0;
      pa = k.need_pa ? pa_exact(&q->ctr, &t) : NAN;
    } else {
      // Near an edge the cosine of the distance decides, and the arc
      // cosine only within rounding of it.
      int have = 0;
      if (side < 0) {
        parts();
        have = 1;
        side = z_side(&k, cos_dist_of(&q->ctr, &t), 0);
        if (side < 0) {
          double e = dist_of(&q->ctr, &t);
          side = !(e < P.rad_lo || e > P.rad_hi);
        }
      }
      if (!side) return 0;
      d = NAN;
      pa = NAN;
      if (k.need_pa) {
        if (!have) parts();
        pa = pa_exact(&q->ctr, &t);
      }
    }
  }
  // The rest is unpacked only for a star that passed; a cached region
  // has every plate and epoch decoded, a file being read fills its memo.
  if (!full) {
    int k = p[11] & 0x0f;
    if (!(q->memo.known >> k & 1)) {
      tav_star one;
      decode_star(p, h, &q->memo, &one);
    }
    full = &q->memo;
  }
  decode_rest(p, h, full, &star);
  if (P.id_mode) decode_pos(p, h, &ra, &dec);
  star.ra = ra;
  star.dec = dec;
  star.mag = mag;
  star.pa = pa;
  star.dist = d;
  if (q->sources) star.source_id = sources_find(q->sources, star.region, star.number);
  q->n_found++;
  if (P.sort_col) {
    sort_offer(q, star);
    return 0;
  }
  if (P.limit > 0 && q->n_found > P.limit) {
    q->complete = 0;
    return 0;
  }
  if (q->sink && q->sink(q->sink_user, &star)) {
    q->sink_status = TAV_STOPPED;
    return 1;
  }
  return 0;
}

// The packed records of one region, with its header h.
int scan_records(tav_query *q, const unsigned char *b, const unsigned char *end,
                 const tavhdr *h, const packwin *pw, const tavmemo *full = nullptr) {
  const int id_mode = q->p.id_mode, num = q->p.num;
  // n_found moves only when a record is accepted, so the limit is looked
  // at after each accepted record rather than before every one.
  for (; b < end; b += rec_size) {
    if (id_mode ? num != 0 && packed_num(b) != num : !in_window(b, pw)) continue;
    if (test_record(q, b, h, full)) return 1;
    if (over(q)) return 1;
  }
  return 0;
}

packwin packed_window(const tav_query *q, const tavhdr &h, double ra_lo, double ra_hi) {
  packwin pw = {0, 0, 0, 0};
  if (!q->p.id_mode) {
    pw.pra_lo = packed_bound(ra_lo, h.ra_off, h.ra_scale);
    pw.pra_hi = packed_bound(ra_hi, h.ra_off, h.ra_scale);
    pw.pdec_lo = packed_bound(q->win.dec_lo, h.dec_off, h.dec_scale);
    pw.pdec_hi = packed_bound(q->win.dec_hi, h.dec_off, h.dec_scale);
  }
  return pw;
}

int path_too_long(tav_query *q, int rnum) {
  char text[64];
  std::snprintf(text, sizeof text, "Path too long for region %d", rnum);
  warn(q, TAV_WARN_PATH, "", text);
  return TAV_OK;
}

// A region file whose header counts more stars than it holds.
void check_count(tav_query *q, const char *path, const tavhdr &h, long held) {
  if (h.num1 > 0 && held < h.num1) {
    char text[96];
    std::snprintf(text, sizeof text, ": %ld of the %d records its header counts", held, h.num1);
    warn(q, TAV_WARN_SHORT, path, path + std::string(text));
  }
}

// The place in the file of the record j (at p) of a cached region.
inline uint32_t file_place(const tavregion *r, const unsigned char *p, size_t j) {
  return r->by_number ? (uint32_t)packed_num(p) - 1 : r->place[j];
}

// The strips of a cached region that can hold records in the packed
// window pw: 1 with the first and the last in *s0 and *s1, 0 when none can.
inline int strips_of(const tavregion *r, const packwin &pw, long *s0, long *s1) {
  if (pw.pdec_lo > pw.pdec_hi || pw.pra_lo > pw.pra_hi) return 0;
  long ns = (long)r->start.size() - 1;
  if (ns < 1 || pw.pdec_hi < r->dec_min) return 0;
  long a = ((long)pw.pdec_lo - r->dec_min) >> r->strip_shift;
  long b = ((long)pw.pdec_hi - r->dec_min) >> r->strip_shift;
  if (a >= ns) return 0;
  *s0 = a < 0 ? 0 : a;
  *s1 = b >= ns ? ns - 1 : b;
  return 1;
}

// The view of a cached region (rnum its number in the cache), built by
// the first scan that asks while the cache has room for it; nullptr while
// there is none.
const tavview *region_view(tav_query *q, const tavregion *r, int rnum, long n) {
  int st = r->view_state.load(std::memory_order_acquire);
  if (st == 2) return r->view.get();
  if (st != 0 || !r->view_state.compare_exchange_strong(st, 1, std::memory_order_acquire))
    return nullptr;
  size_t more = sizeof(tavview) + (size_t)n * (rec_size + sizeof(tavview::pos));
  if (!cache_reserve(q->cat->cache, rnum, r, more)) {
    r->view_state.store(0, std::memory_order_relaxed);
    return nullptr;
  }
  try {
    std::unique_ptr<tavview> v(new tavview);
    v->recs.resize((size_t)n * rec_size);
    v->at.resize((size_t)n);
    const unsigned char *b = r->recs.data();
    for (size_t j = 0; j < (size_t)n; j++) {
      const unsigned char *p = b + rec_size * j;
      uint32_t f = file_place(r, p, j);
      std::memcpy(&v->recs[rec_size * (size_t)f], p, rec_size);
      tavview::pos &o = v->at[f];
      decode_pos(p, &r->h, &o.ra, &o.dec);
      sep_star(&o.ra, &o.dec, &o.a, &o.sd, &o.cd);
      if (j == 0 || o.ra < v->ra_lo) v->ra_lo = o.ra;
      if (j == 0 || o.ra > v->ra_hi) v->ra_hi = o.ra;
      if (j == 0 || o.dec < v->dec_lo) v->dec_lo = o.dec;
      if (j == 0 || o.dec > v->dec_hi) v->dec_hi = o.dec;
    }
    r->view = std::move(v);
  } catch (const std::bad_alloc &) {
    // Counted and never built: the entry is given up in its turn.
    r->view_state.store(3, std::memory_order_relaxed);
    return nullptr;
  }
  r->view_state.store(2, std::memory_order_release);
  return r->view.get();
}

// 1 when every record of a view lies well inside the outer radius, so
// that the quick bound would pass them all: away from the poles, the
// farthest point of a box of declination and right ascension (a span
// below 90 degrees) is one of its corners.  Only a saving: the exact
// test decides all the same.
int surely_in(const tav_query *q, const tavview *v) {
  if (q->p.compat == TAV_COMPAT_TAV || !(v->ra_hi - v->ra_lo < 90)) return 0;
  double reach = 0;
  for (double ra : {v->ra_lo, v->ra_hi})
    for (double dec : {v->dec_lo, v->dec_hi}) {
      double sep, pa;
      sep_pa(q->p.ra, q->p.dec, ra, dec, &sep, &pa);
      reach = sep > reach ? sep : reach;
    }
  return reach * 60 < q->p.rad_hi * (1 - 1e-6);
}

// A region whose records in the window are at least 1 in view_part of
// them is scanned through its view.
constexpr size_t view_part = 4;

// The records of a cached region in the packed window pw: the strips of
// the declination band found by a shift, their records compared without a
// branch, the survivors then tested in file order, as
// a scan of the file takes them.  *read becomes the records a read of the
// file would have taken when the scan stops inside it.
void scan_band(tav_query *q, const tavregion *r, int rnum, long n, const packwin &pw, long *read) {
  const unsigned char *b = r->recs.data();
  long s0, s1;
  if (!strips_of(r, pw, &s0, &s1)) return;
  size_t i0 = r->start[(size_t)s0], i1 = r->start[(size_t)s1 + 1];
  if (i1 <= i0) return;
  // The band's lines asked for at once, not one miss after another.
  for (size_t x = rec_size * i0; x < rec_size * i1; x += 64) __builtin_prefetch(b + x);
  if (q->cand.size() < i1 - i0) q->cand.resize(i1 - i0);
  uint32_t *cand = q->cand.data();
  // In the window when p - lo <= hi - lo, both taken modulo 2^32; the
  // declination too, for the edge strips.
  const uint32_t lo = (uint32_t)pw.pra_lo, span = (uint32_t)pw.pra_hi - lo;
  const uint32_t dlo = (uint32_t)pw.pdec_lo, dspan = (uint32_t)pw.pdec_hi - dlo;
  size_t k = 0;
  for (size_t i = i0; i < i1; i++) {
    const unsigned char *p = b + rec_size * i;
    cand[k] = (uint32_t)i;
    k += ((uint32_t)packed_ra(p) - lo <= span) & ((uint32_t)packed_dec(p) - dlo <= dspan);
  }
  if (k == 0) return;
  auto stop_at = [&](uint32_t f) {
    long end = ((long)f / block_recs + 1) * block_recs;
    *read = end < n ? end : n;
  };
  if (k * view_part >= (size_t)n) {
    // Most of the region: its view in file order, straight through.
    if (const tavview *v = region_view(q, r, rnum, n)) {
      const unsigned char *vb = v->recs.data();
      const tavview::pos *at = v->at.data();
      const int quick = !surely_in(q, v);
      for (uint32_t f = 0; f < (uint32_t)n; f++) {
        const unsigned char *p = vb + rec_size * (size_t)f;
        if (((uint32_t)packed_ra(p) - lo <= span) & ((uint32_t)packed_dec(p) - dlo <= dspan))
          if (test_record(q, p, &r->h, &r->memo, at + f, quick) || over(q)) {
            stop_at(f);
            return;
          }
      }
      return;
    }
  }
  if (k <= 24) {
    // A few: put in file order by insertion.
    uint64_t c[24];
    for (size_t i = 0; i < k; i++) {
      uint64_t v = (uint64_t)file_place(r, b + rec_size * cand[i], cand[i]) << 32 | cand[i];
      size_t j = i;
      for (; j > 0 && c[j - 1] > v; j--) c[j] = c[j - 1];
      c[j] = v;
    }
    for (size_t i = 0; i < k; i++)
      if (test_record(q, b + rec_size * (size_t)(uint32_t)c[i], &r->h, &r->memo) || over(q)) {
        stop_at((uint32_t)(c[i] >> 32));
        return;
      }
    return;
  }
  // Many: marked in a bitmap of file places, then taken word by word.
  size_t words = ((size_t)n + 63) / 64;
  if (q->marks.size() < words) q->marks.resize(words, 0);
  if (q->at_place.size() < (size_t)n) q->at_place.resize((size_t)n);
  uint64_t *m = q->marks.data();
  uint32_t *at = q->at_place.data();
  uint32_t first = file_place(r, b + rec_size * cand[0], cand[0]), last = first;
  for (size_t i = 0; i < k; i++) {
    uint32_t f = file_place(r, b + rec_size * cand[i], cand[i]);
    at[f] = cand[i];
    m[f >> 6] |= (uint64_t)1 << (f & 63);
    first = f < first ? f : first;
    last = f > last ? f : last;
  }
  size_t w0 = first >> 6, w1 = last >> 6;
  for (size_t w = w0; w <= w1; w++) {
    uint64_t bits = m[w];
    m[w] = 0;
    while (bits) {
      uint32_t f = (uint32_t)(w * 64 + (size_t)__builtin_ctzll(bits));
      bits &= bits - 1;
      if (test_record(q, b + rec_size * (size_t)at[f], &r->h, &r->memo) || over(q)) {
        stop_at(f);
        for (size_t x = w + 1; x <= w1; x++) m[x] = 0;
        return;
      }
    }
  }
}

// One region file from the cache; pinned: its entry when the walk found
// it already (a hit).
int visit_cached(tav_query *q, int rnum, double ra_lo, double ra_hi, tavregion_ptr pinned) {
  int hit = 1;
  tavregion_ptr r = std::move(pinned);
  if (r) cache_hit(q->cat->cache, rnum);
  else r = cache_get(q->cat->cache, rnum, q->cat->dat_dir.c_str(), &hit);
  // The path only for a message: a hit needs none.
  char path[path_max];
  if (!r) {
    if (!find_reg(path, q->cat->dat_dir.c_str(), rnum)) return path_too_long(q, rnum);
    q->msg = "Not enough memory";
    return TAV_NOMEM;
  }
  long held = (long)(r->recs.size() / rec_size);
  if (q->trace || !r->ok || r->warn_kind || !r->io_msg.empty() ||
      (r->header_read && r->h.num1 > 0 && held < r->h.num1))
    find_reg(path, q->cat->dat_dir.c_str(), rnum);
  if (!r->io_msg.empty()) {
    q->msg = r->io_msg;
    return TAV_IO;
  }
  if (!r->ok) {
    warn(q, TAV_WARN_OPEN, path, r->warn_msg);
    return TAV_OK;
  }
  // A file read for the cache is a file opened; one from memory is marked.
  if (q->trace) {
    if (hit) q->trace(q->trace_user, TAV_TRACE_CACHED, path, (long)r->recs.size(), (int)held);
    else q->trace(q->trace_user, TAV_TRACE_FILE, path, 0, 0);
  }
  q->n_regions++;
  if (r->warn_kind == TAV_WARN_HEADER) {
    warn(q, TAV_WARN_HEADER, path, r->warn_msg);
    return TAV_OK;
  }
  long n = held;
  if (r->header_read) check_count(q, path, r->h, n);
  if (!r->header_read || n == 0) return TAV_OK;
  packwin pw = packed_window(q, r->h, ra_lo, ra_hi);
  const unsigned char *b = r->recs.data();
  if (q->p.id_mode) {
    // In file order, counted a block at a time as the file is read without
    // the cache, so that a search its limit stops counts the same records
    // either way.
    if (q->at_place.size() < (size_t)n) q->at_place.resize((size_t)n);
    uint32_t *at = q->at_place.data();
    for (long j = 0; j < n; j++) at[file_place(r.get(), b + rec_size * (size_t)j, (size_t)j)] = (uint32_t)j;
    const int num = q->p.num;
    for (long a = 0; a < n; a += block_recs) {
      long e = n - a < block_recs ? n : a + block_recs;
      q->n_tested = sat_add(q->n_tested, (int)(e - a));
      for (long f = a; f < e; f++) {
        const unsigned char *p = b + rec_size * (size_t)at[f];
        if (num != 0 && packed_num(p) != num) continue;
        if (test_record(q, p, &r->h, &r->memo) || over(q)) return TAV_OK;
      }
    }
    return TAV_OK;
  }
  long read = n;  // the records a read of the file would take
  scan_band(q, r.get(), rnum, n, pw, &read);
  q->n_tested = sat_add(q->n_tested, read > INT32_MAX ? INT32_MAX : (int)read);
  return TAV_OK;
}

// One region file; returns TAV_OK, or TAV_IO after a failed read.
int visit(tav_query *q, int rnum, double ra_lo, double ra_hi, tavregion_ptr pinned = nullptr) {
  if (q->cat->cache) return visit_cached(q, rnum, ra_lo, ra_hi, std::move(pinned));
  char path[path_max];
  if (!find_reg(path, q->cat->dat_dir.c_str(), rnum)) return path_too_long(q, rnum);
  std::string why;
  int64_t size = 0;
  int fd = open_data(path, &why, &size);
  if (fd < 0) {
    warn(q, TAV_WARN_OPEN, path, why);
    return TAV_OK;
  }
  if (q->trace) q->trace(q->trace_user, TAV_TRACE_FILE, path, 0, 0);
  q->n_regions++;
  tavhdr h;
  if (!get_header(fd, &h, &q->hbuf) && q->hbuf.fault) {
    warn(q, TAV_WARN_HEADER, path, path + std::string(": ") + q->hbuf.fault);
    close_data(fd);
    return TAV_OK;
  }
  // A file cut inside its header holds no record (not a negative count).
  if (h.hlen) check_count(q, path, h, size > h.hlen ? (long)((size - h.hlen) / rec_size) : 0);
  q->memo.known = 0;
  packwin pw = packed_window(q, h, ra_lo, ra_hi);
  for (;;) {
    long got = read_data(fd, q->rec_buf, rec_size * block_recs);
    if (got < 0) {
      q->msg = sys_message(path, errno);
      close_data(fd);
      return TAV_IO;
    }
    int k = (int)(got / rec_size);
    q->n_tested = sat_add(q->n_tested, k);
    if (q->trace) q->trace(q->trace_user, TAV_TRACE_READ, path, got, k);
    if (k == 0) break;
    if (scan_records(q, q->rec_buf, q->rec_buf + rec_size * k, &h, &pw)) break;
  }
  close_data(fd);
  return TAV_OK;
}

// The deadline, looked at before each region file.
inline int late(const tav_query *q) {
  return q->has_deadline && std::chrono::steady_clock::now() >= q->until;
}

int timeout(tav_query *q) {
  q->msg = "the search took longer than its time limit";
  return TAV_TIMEOUT;
}

// Where the window meets the region r of the walk: 1 with the window's
// right ascension bounds in the region file's range, else 0.
int meet(const tav_query *q, const tavreg *r, double *lo, double *hi) {
  if (!q->win.wrap && r->ra_max <= full_circle) {
    // A window that does not wrap and a region that does not cross 0:
    // region_window's answer is the plain overlap of the two intervals.
    if (q->win.ira_hi < r->ra_min || q->win.ira_lo > r->ra_max) return 0;
    *lo = q->win.ira_lo / (double)units_deg;
    *hi = q->win.ira_hi / (double)units_deg;
    return 1;
  }
  return region_window(&q->win, r, lo, hi);
}

// The visit of one region that meets the window.  Returns -1 to go on,
// else the status the run ends with.
int go(tav_query *q, int rnum, double lo, double hi, tavregion_ptr pinned = nullptr) {
  if (late(q)) return timeout(q);
  if (int st = visit(q, rnum, lo, hi, std::move(pinned))) return st;
  if (q->sink_status) return q->sink_status;
  if (over(q)) return TAV_OK;
  return -1;
}

// One region of the walk, visited when it meets the window.  Returns -1
// to go on, else the status the run ends with.
int take(tav_query *q, const tavreg *r) {
  double lo, hi;
  if (!meet(q, r, &lo, &hi)) return -1;
  return go(q, r->rnum, lo, hi);
}

// Regions of the walk that meet the window, held before their visits.
struct ahead {
  int rnum;
  double lo, hi;
  tavregion_ptr r;
};
constexpr int ahead_max = 8;

// The visits of a[0 .. n), in order, their memory asked for first: a
// visit waits on the region's entry, then on its strip table, then on
// its band's records, one after the other, so the walk asks for each
// level of every region held before it waits on any.  Only entries the
// cache holds already: a region to be read is read at its turn.
// Returns -1 to go on, else the status the run ends with.
int visit_ahead(tav_query *q, ahead *a, int n) {
  // One region alone (a small cone, the cross-match's) has nothing to
  // overlap its waits with.
  if (n == 1) return go(q, a[0].rnum, a[0].lo, a[0].hi);
  tavcache *c = q->cat->cache;
  for (int i = 0; i < n; i++)
    if (const char *p = static_cast<const char *>(cache_peek(c, a[i].rnum)))
      for (int x = -64; x < 256; x += 64) __builtin_prefetch(p + x);
  for (int i = 0; i < n; i++) a[i].r = cache_find(c, a[i].rnum);
  size_t band[ahead_max][2] = {};
  for (int i = 0; i < n; i++) {
    const tavregion *r = a[i].r.get();
    if (!r || !r->header_read || r->start.size() < 2) continue;
    packwin pw = packed_window(q, r->h, a[i].lo, a[i].hi);
    long s0, s1;
    if (!strips_of(r, pw, &s0, &s1)) continue;
    band[i][0] = (size_t)s0 + 1;
    band[i][1] = (size_t)s1 + 1;
    __builtin_prefetch(&r->start[(size_t)s0]);
    __builtin_prefetch(&r->start[(size_t)s1 + 1]);
  }
  for (int i = 0; i < n; i++) {
    if (!band[i][0]) continue;
    const tavregion *r = a[i].r.get();
    size_t i0 = r->start[band[i][0] - 1], i1 = r->start[band[i][1]];
    // The first lines of the band: its scan asks for the rest.
    for (size_t x = rec_size * i0, e = rec_size * i1; x < e && x < rec_size * i0 + 512; x += 64)
      __builtin_prefetch(r->recs.data() + x);
  }
  int st = -1;
  for (int i = 0; i < n; i++) {
    if (st < 0) st = go(q, a[i].rnum, a[i].lo, a[i].hi, std::move(a[i].r));
    a[i].r.reset();
  }
  return st;
}

// The deadline as a point of the clock; 0 when there is none, or when it
// lies beyond what the clock can count (INFINITY, 1e12 s, ...).
int set_deadline(tav_query *q) {
  const double d = q->p.deadline;
  if (!(d >= 0)) return 0;
  using clock = std::chrono::steady_clock;
  clock::time_point now = clock::now();
  // What is left of the clock's range, less a second for the rounding of
  // the conversion: a later deadline is none.
  double room = std::chrono::duration<double>(clock::time_point::max() - now).count() - 1;
  if (!(d < room)) return 0;
  q->until = now + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(d));
  return 1;
}

// The stars of a source identifier, each an identifier query, in one run.
int scan_stars(tav_query *q) {
  const int reg = q->p.reg, num = q->p.num;
  int st = TAV_OK;
  for (const auto &s : q->p.stars) {
    if (late(q)) {
      st = timeout(q);
      break;
    }
    q->p.reg = s.first;
    q->p.num = s.second;
    st = visit(q, s.first, 0, 0);
    if (!st) st = q->sink_status;
    if (st || over(q)) break;
  }
  q->p.reg = reg;
  q->p.num = num;
  return st;
}

}  // namespace

int scan_run(tav_query *q) {
  q->has_deadline = set_deadline(q);
  if (late(q)) return timeout(q);
  if (q->p.id_mode && !q->p.stars.empty()) return scan_stars(q);
  if (q->p.id_mode) {
    int st = visit(q, q->p.reg, 0, 0);
    return st ? st : q->sink_status;
  }
  // The scan ends at the first record above the window (the records are
  // in order of dec_min) or once the unsorted limit is passed; n_found
  // moves only in visit, so it is looked at after each visit.
  set_window(&q->win, q->p.ra, q->p.dec, q->p.rad_hi);
  const int dec_lo = q->win.idec_lo, dec_hi = q->win.idec_hi;
  set_centre(&q->ctr, &q->p.ra, &q->p.dec);
  set_quick(&q->quick, q->p, q->win);
  q->quick.edges = 0;
  // The mark starts below every dec_min: a window below it reads no chunk.
  if (dec_hi < -full_circle) return TAV_OK;
  tavtables *t = &q->cat->tables;
  // The whole table in memory (read at once when the catalogue keeps a
  // cache, else once the scans have read it all): its runs of regions
  // bisected, in the same order as the chunks would give them.
  if (t->flat_ready.load(std::memory_order_acquire) || tables_flatten(t, q->cat->cache == nullptr)) {
    const std::vector<tavrun> &runs = t->runs;
    auto from = std::lower_bound(runs.begin(), runs.end(), dec_lo,
                                 [](const tavrun &u, int v) { return u.reach < v; });
    // With the cache, the regions that meet the window are held a few at
    // a time and visited through visit_ahead.
    ahead held[ahead_max];
    int n_held = 0;
    auto add = [&](const tavreg *r) {
      if (!q->cat->cache) return take(q, r);
      ahead &a = held[n_held];
      if (!meet(q, r, &a.lo, &a.hi)) return -1;
      a.rnum = r->rnum;
      if (++n_held < ahead_max) return -1;
      n_held = 0;
      return visit_ahead(q, held, ahead_max);
    };
    auto done = [&] {
      int st = n_held ? visit_ahead(q, held, n_held) : -1;
      return st < 0 ? TAV_OK : st;
    };
    for (auto u = from; u != runs.end(); ++u) {
      if (u->dec_min > dec_hi) return done();
      if (u->dec_max < dec_lo) continue;
      const tavreg *r = t->cache + u->first, *end = r + u->count;
      if (u->sorted && !q->win.wrap) {
        // The regions that meet the window: ra_max >= ira_lo from the
        // first found by bisection, up to the last with ra_min <= ira_hi.
        r = std::lower_bound(r, end, q->win.ira_lo,
                             [](const tavreg &a, int v) { return a.ra_max < v; });
        for (; r < end && r->ra_min <= q->win.ira_hi; r++)
          if (int st = add(r); st >= 0) return st;
      } else {
        for (; r < end; r++)
          if (int st = add(r); st >= 0) return st;
      }
    }
    return done();
  }
  // The scan starts at the first chunk that can hold a record reaching
  // the window; records before it would all be passed over.
  // A chunk the scan is the first to take is converted into the query's
  // scratch: a one-search process then touches no page of the cache.
  q->cursor.own = 1;
  q->cursor.next = chunk_start(t, dec_lo, dec_hi, &q->cursor);
  for (;;) {
    const tavreg *chunk;
    int c = q->cursor.next;
    int k = next_chunk(t, &q->cursor, &chunk);
    if (k < 1) return TAV_OK;
    // A chunk kept in memory whose records all end below the window (and
    // all start below its top) is passed over whole.
    if (chunk == t->cache + (size_t)chunk_recs * c && t->reach_lo[c] < dec_lo &&
        t->reach_hi[c] <= dec_hi)
      continue;
    for (const tavreg *r = chunk, *end = chunk + k; r < end; r++) {
      if (r->dec_min > dec_hi) return TAV_OK;
      if (r->dec_max < dec_lo) continue;
      if (int st = take(q, r); st >= 0) return st;
    }
  }
}
