// tav_crossmatch: many positions against one catalogue, on several threads.
//
// The rows are taken in pieces of a bounded size.  The valid rows of a
// piece are put in an order that keeps neighbours on the sky together
// (declination strip, then right ascension), so that consecutive cones
// read the same region files, and the threads take short contiguous runs
// of that order from a shared counter, each through its own query on the
// shared catalogue.  The answers of a piece are then handed to the sink
// from the calling thread in input order.  Separations come from the
// decoded double positions (the library's arcminute distance is an acos,
// too coarse near 0): each cone is a little wider than the radius, and a
// star is kept when its own separation is within the radius.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tav/api.h"
#include "tav/tav.h"

namespace {

constexpr size_t piece_rows = 65536;
constexpr double max_radius_arcsec = 180.0 * 3600.0;
constexpr double strip_deg = 0.5;  // height of the declination strips of the order

const double d2r = M_PI / 180.0;

// Vincenty's formula with atan2: full precision at every angle.  Degrees
// in, arcseconds out; (ra1, dec1) is the input row, (ra2, dec2) the star.
void sep_pa(double ra1, double dec1, double ra2, double dec2, double *sep, double *pa) {
  double l1 = ra1 * d2r, b1 = dec1 * d2r, l2 = ra2 * d2r, b2 = dec2 * d2r;
  double dl = l2 - l1;
  double sdl = std::sin(dl), cdl = std::cos(dl);
  double sb1 = std::sin(b1), cb1 = std::cos(b1), sb2 = std::sin(b2), cb2 = std::cos(b2);
  double n1 = cb2 * sdl;
  double n2 = cb1 * sb2 - sb1 * cb2 * cdl;
  double den = sb1 * sb2 + cb1 * cb2 * cdl;
  *sep = std::atan2(std::hypot(n1, n2), den) / d2r * 3600.0;
  double p = std::atan2(n1, n2) / d2r;
  if (p < 0) p += 360.0;
  if (p >= 360.0) p -= 360.0;
  *pa = p;
}

int valid_pos(double ra, double dec) {
  return std::isfinite(ra) && std::isfinite(dec) && ra >= 0 && ra <= 360 && dec >= -90 &&
         dec <= 90;
}

// One answer as it waits for its turn; the source identifier is copied,
// since the star's pointer lives for the sink call only.
struct held {
  tav_match m;
  std::string sid;
  int has_sid;
};

// What the threads of one cross-match share.
struct shared {
  const double *ra, *dec;
  const tav_match_options *opt;
  size_t base;                        // input index of the piece's first row
  std::vector<size_t> order;          // piece rows (from 0) in sky order
  std::vector<std::vector<held>> out; // per piece row
  std::vector<int> nm;                // stars within the radius, per piece row
  std::atomic<size_t> next{0};
  size_t run;                         // rows a thread takes at a time
  std::mutex mu;                      // guards what follows
  int status = TAV_OK;
  size_t fail_row = 0;                // piece row of the first failure
  std::string msg;
  // The warning callback of the caller's query, each region once.
  tav_warning_fn warn = nullptr;
  void *warn_user = nullptr;
  std::set<std::string> warned;
};

void on_warning(void *user, int kind, const char *path, const char *message) {
  shared *s = static_cast<shared *>(user);
  std::lock_guard<std::mutex> lk(s->mu);
  if (!s->warn || !s->warned.insert(path ? path : "").second) return;
  s->warn(s->warn_user, kind, path, message);
}

// The stars of one cone, gathered for one row.
struct gather {
  double ra, dec, radius;
  std::vector<held> *dst;
  int n;
};

int on_star(void *user, const tav_star *st) {
  gather *g = static_cast<gather *>(user);
  double sep, pa;
  sep_pa(g->ra, g->dec, st->ra, st->dec, &sep, &pa);
  if (!(sep <= g->radius)) return 0;
  g->n++;
  held h;
  std::memset(&h.m, 0, sizeof h.m);
  h.m.valid = 1;
  h.m.sep_arcsec = sep;
  h.m.pa = pa;
  h.m.star = *st;
  h.has_sid = st->source_id != nullptr;
  if (h.has_sid) h.sid = st->source_id;
  g->dst->push_back(std::move(h));
  return 0;
}

bool nearer(const held &a, const held &b) {
  if (a.m.sep_arcsec != b.m.sep_arcsec) return a.m.sep_arcsec < b.m.sep_arcsec;
  if (a.m.star.region != b.m.star.region) return a.m.star.region < b.m.star.region;
  return a.m.star.number < b.m.star.number;
}

void fail(shared *s, size_t row, int status, const std::string &msg) {
  std::lock_guard<std::mutex> lk(s->mu);
  if (s->status == TAV_OK || row < s->fail_row) {
    s->status = status;
    s->fail_row = row;
    s->msg = msg;
  }
}

void worker(shared *s, tav_query *q) {
  const tav_match_options *opt = s->opt;
  for (;;) {
    size_t from = s->next.fetch_add(s->run);
    if (from >= s->order.size()) return;
    size_t to = std::min(from + s->run, s->order.size());
    for (size_t k = from; k < to; k++) {
      size_t r = s->order[k];
      size_t i = s->base + r;
      double radius = opt->radii_arcsec ? opt->radii_arcsec[i] : opt->radius_arcsec;
      double ra = s->ra[i] == 360.0 ? 0.0 : s->ra[i];
      // Wider than the radius by more than the error of the library's own
      // distance test, an acos (about 0.003" near 0).
      double cone = std::min((radius * 1.000001 + 0.1) / 60.0, 10800.0);
      gather g{s->ra[i], s->dec[i], radius, &s->out[r], 0};
      int st = tav_cone(q, ra, s->dec[i], cone, on_star, &g);
      if (st != TAV_OK) {
        fail(s, r, st, tav_errmsg(q));
        return;
      }
      std::vector<held> &v = s->out[r];
      std::sort(v.begin(), v.end(), nearer);
      if (opt->best && v.size() > 1) v.resize(1);
      s->nm[r] = g.n;
    }
    std::lock_guard<std::mutex> lk(s->mu);
    if (s->status != TAV_OK) return;
  }
}

int check_options(const tav_match_options *opt, const double *radii, size_t n, std::string *why) {
  if (opt->threads < 0 || opt->threads > 1024) {
    *why = "threads must be 0 (one per core) to 1024";
    return 0;
  }
  if (std::isnan(opt->mag_lo) || std::isnan(opt->mag_hi) || opt->mag_lo > opt->mag_hi) {
    *why = "the magnitude limits must be numbers, the lower first";
    return 0;
  }
  auto ok = [](double r) { return std::isfinite(r) && r >= 0 && r <= max_radius_arcsec; };
  if (!radii && !ok(opt->radius_arcsec)) {
    *why = "the radius must be 0 to 648000 arcsec";
    return 0;
  }
  if (radii)
    for (size_t i = 0; i < n; i++)
      if (!ok(radii[i])) {
        *why = "the radius of row " + std::to_string(i) + " is not 0 to 648000 arcsec";
        return 0;
      }
  return 1;
}

// The searching goes through the public calls; only the caller's query is
// reached into, for its catalogue, its warning callback and its message.
void api_set_error(tav_query *q, int, const std::string &m) { q->msg = m; }

}  // namespace

extern "C" void tav_match_options_init(tav_match_options *opt) {
  opt->radius_arcsec = 1.0;
  opt->radii_arcsec = nullptr;
  opt->best = 1;
  opt->unmatched = 0;
  opt->mag_lo = -INFINITY;
  opt->mag_hi = INFINITY;
  opt->threads = 0;
}

extern "C" int tav_crossmatch(tav_query *q, const double *ra, const double *dec, size_t n,
                              const tav_match_options *opt, tav_match_fn sink, void *user) {
  if (!q) return TAV_ERROR;
  std::string why;
  if (!opt || !sink || (n && (!ra || !dec))) {
    api_set_error(q, TAV_ERROR, "tav_crossmatch: no options, sink or positions");
    return TAV_ERROR;
  }
  if (!check_options(opt, opt->radii_arcsec, n, &why)) {
    api_set_error(q, TAV_RANGE, why);
    return TAV_RANGE;
  }
  const tav_catalogue *cat = q->cat;
  if (tav_catalogue_status(cat) != TAV_OK) {
    api_set_error(q, TAV_ERROR, tav_catalogue_errmsg(cat));
    return TAV_ERROR;
  }
  int nt = opt->threads;
  if (nt == 0) nt = std::max(1u, std::thread::hardware_concurrency());
  try {
    shared s;
    s.ra = ra;
    s.dec = dec;
    s.opt = opt;
    s.warn = q->warn;
    s.warn_user = q->warn_user;
    // One query per thread, set as the caller's is for the magnitude.
    std::vector<tav_query *> qs;
    struct freer {
      std::vector<tav_query *> *v;
      ~freer() {
        for (tav_query *x : *v) tav_query_free(x);
      }
    } free_all{&qs};
    for (int t = 0; t < nt; t++) {
      tav_query *w = tav_query_new(cat);
      if (!w) throw std::bad_alloc();
      qs.push_back(w);
      tav_set_mag(w, opt->mag_lo, opt->mag_hi);
      tav_set_warnings(w, on_warning, &s);
    }
    std::vector<double> key;
    for (size_t base = 0; base < n; base += piece_rows) {
      size_t m = std::min(piece_rows, n - base);
      s.base = base;
      s.order.clear();
      s.out.assign(m, {});
      s.nm.assign(m, 0);
      key.assign(m, 0);
      for (size_t r = 0; r < m; r++) {
        double a = ra[base + r], d = dec[base + r];
        if (!valid_pos(a, d)) continue;
        s.order.push_back(r);
        key[r] = std::floor((d + 90.0) / strip_deg) * 1000.0 + (a == 360.0 ? 0.0 : a);
      }
      std::sort(s.order.begin(), s.order.end(), [&](size_t x, size_t y) {
        return key[x] != key[y] ? key[x] < key[y] : x < y;
      });
      s.next = 0;
      s.run = std::max<size_t>(16, std::min<size_t>(512, s.order.size() / (size_t(nt) * 8) + 1));
      size_t want = std::min<size_t>(nt, (s.order.size() + s.run - 1) / s.run);
      std::vector<std::thread> th;
      for (size_t t = 1; t < want; t++) th.emplace_back(worker, &s, qs[t]);
      if (want) worker(&s, qs[0]);
      for (std::thread &t : th) t.join();
      // Hand on the rows before the first failure, in input order.
      size_t end = s.status == TAV_OK ? m : s.fail_row;
      for (size_t r = 0; r < end; r++) {
        size_t i = base + r;
        int valid = valid_pos(ra[i], dec[i]);
        std::vector<held> &v = s.out[r];
        if (v.empty()) {
          if (!opt->unmatched) continue;
          tav_match z;
          std::memset(&z, 0, sizeof z);
          z.index = i;
          z.valid = valid;
          z.sep_arcsec = NAN;
          z.pa = NAN;
          if (sink(user, &z)) {
            api_set_error(q, TAV_STOPPED, "the match sink asked to stop");
            return TAV_STOPPED;
          }
          continue;
        }
        for (held &h : v) {
          h.m.index = i;
          h.m.n_matches = s.nm[r];
          h.m.star.source_id = h.has_sid ? h.sid.c_str() : nullptr;
          if (sink(user, &h.m)) {
            api_set_error(q, TAV_STOPPED, "the match sink asked to stop");
            return TAV_STOPPED;
          }
        }
      }
      if (s.status != TAV_OK) {
        api_set_error(q, s.status, s.msg);
        return s.status;
      }
    }
  } catch (const std::bad_alloc &) {
    api_set_error(q, TAV_NOMEM, "out of memory");
    return TAV_NOMEM;
  } catch (const std::system_error &e) {
    api_set_error(q, TAV_ERROR, std::string("cannot start a thread: ") + e.what());
    return TAV_ERROR;
  }
  api_set_error(q, TAV_OK, "");
  return TAV_OK;
}
