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
#include <condition_variable>
#include <cstdint>
#include <cstddef>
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
// Height of the declination strips of the order: the bands of the region
// files, so that the cones of one region come one after another and a
// small region cache holds what the threads are reading.
constexpr double strip_deg = 7.5;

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

// One piece of rows: their sky order and, once worked, their answers.
struct piece {
  size_t base = 0, m = 0;             // input index of the first row, rows
  std::vector<size_t> order;          // piece rows (from 0) on the sky, in sky order
  std::vector<std::vector<held>> out; // per piece row, nearest first
  std::vector<int> nm;                // stars within the radius, per piece row
  std::atomic<size_t> next{0};        // the next run of order to take
  size_t run = 16;                    // rows a thread takes at a time
  int left = 0;                       // threads that have not finished it
  int status = TAV_OK;
  size_t fail_row = 0;                // piece row of the first failure
  std::string msg;
};

// What the threads of one cross-match share.  The threads work one piece
// while the calling thread hands the one before to the sink.
struct shared {
  const double *ra, *dec;
  const tav_match_options *opt;
  std::mutex mu;                      // guards what follows
  std::condition_variable work, done;
  piece *cur = nullptr;               // the piece to work
  uint64_t gen = 0;                   // counts the pieces given out
  int quit = 0;
  std::atomic<int> abandon{0};        // stop taking runs (the sink stopped)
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
  sep *= 3600;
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

void fail(shared *s, piece *p, size_t row, int status, const std::string &msg) {
  std::lock_guard<std::mutex> lk(s->mu);
  if (p->status == TAV_OK || row < p->fail_row) {
    p->status = status;
    p->fail_row = row;
    p->msg = msg;
  }
}

// The runs of piece p that this thread takes, through its query q.
void work_piece(shared *s, piece *p, tav_query *q) {
  const tav_match_options *opt = s->opt;
  for (;;) {
    size_t from = p->next.fetch_add(p->run);
    if (from >= p->order.size() || s->abandon) return;
    size_t to = std::min(from + p->run, p->order.size());
    for (size_t k = from; k < to; k++) {
      size_t r = p->order[k];
      size_t i = p->base + r;
      double radius = opt->radii_arcsec ? opt->radii_arcsec[i] : opt->radius_arcsec;
      double ra = s->ra[i] == 360.0 ? 0.0 : s->ra[i];
      // Wider than the radius by more than the error of the library's own
      // distance test, an acos (about 0.003" near 0).
      double cone = std::min((radius * 1.000001 + 0.1) / 60.0, 10800.0);
      gather g{s->ra[i], s->dec[i], radius, &p->out[r], 0};
      int st;
      try {
        st = tav_cone(q, ra, s->dec[i], cone, on_star, &g);
        std::vector<held> &v = p->out[r];
        std::sort(v.begin(), v.end(), nearer);
        if (opt->best && v.size() > 1) v.resize(1);
      } catch (const std::bad_alloc &) {
        st = TAV_NOMEM;
      }
      if (st != TAV_OK) {
        fail(s, p, r, st, st == TAV_NOMEM ? "out of memory" : tav_errmsg(q));
        s->abandon = 1;
        return;
      }
      p->nm[r] = g.n;
    }
  }
}

void worker(shared *s, tav_query *q) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lk(s->mu);
  for (;;) {
    s->work.wait(lk, [&] { return s->quit || s->gen != seen; });
    if (s->quit) return;
    seen = s->gen;
    piece *p = s->cur;
    lk.unlock();
    work_piece(s, p, q);
    lk.lock();
    if (--p->left == 0) s->done.notify_all();
  }
}

// Sets piece p up for the rows base .. base + m: the rows on the sky in
// an order that keeps neighbours together (declination band, then right
// ascension), so that consecutive cones read the same region files.
void prepare(shared *s, piece *p, size_t base, size_t m, int nt, std::vector<double> *key) {
  p->base = base;
  p->m = m;
  p->order.clear();
  p->out.assign(m, {});
  p->nm.assign(m, 0);
  key->assign(m, 0);
  for (size_t r = 0; r < m; r++) {
    double a = s->ra[base + r], d = s->dec[base + r];
    if (!valid_pos(a, d)) continue;
    p->order.push_back(r);
    (*key)[r] = std::floor((d + 90.0) / strip_deg) * 1000.0 + (a == 360.0 ? 0.0 : a);
  }
  const std::vector<double> &k = *key;
  std::sort(p->order.begin(), p->order.end(),
            [&](size_t x, size_t y) { return k[x] != k[y] ? k[x] < k[y] : x < y; });
  p->next = 0;
  p->run = std::max<size_t>(16, std::min<size_t>(512, p->order.size() / (size_t(nt) * 8) + 1));
  p->left = nt;
  p->status = TAV_OK;
  p->fail_row = 0;
  p->msg.clear();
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

void tav_match_options_init_size(tav_match_options *opt, size_t size) {
  tav_match_options o;
  std::memset(&o, 0, sizeof o);
  o.size = size;
  o.radius_arcsec = 1.0;
  o.radii_arcsec = nullptr;
  o.best = 1;
  o.unmatched = 0;
  o.mag_lo = -INFINITY;
  o.mag_hi = INFINITY;
  o.threads = 0;
  std::memcpy(opt, &o, size < sizeof o ? size : sizeof o);
  if (size > sizeof o) std::memset(reinterpret_cast<char *>(opt) + sizeof o, 0, size - sizeof o);
}

namespace {

// The caller's options as this library knows them (as take_options of
// tav_open): an older struct keeps the defaults of what it lacks, a newer
// one may only leave zero what this library does not know.
int take_match_options(const tav_match_options *opt, tav_match_options *o, std::string *why) {
  tav_match_options_init_size(o, sizeof *o);
  int r = take_sized(opt, opt->size, offsetof(tav_match_options, threads) + sizeof opt->threads, o,
                     sizeof *o);
  o->size = sizeof *o;
  if (r == 0) *why = "tav_crossmatch: the options were not set up by tav_match_options_init";
  if (r < 0)
    *why = "tav_crossmatch: the options ask for more than this libtav " TAV_VERSION_STRING " knows";
  return r == 1;
}

}  // namespace

int tav_crossmatch(tav_query *q, const double *ra, const double *dec, size_t n,
                   const tav_match_options *given, tav_match_fn sink, void *user) {
  if (!q) return TAV_ERROR;
  std::string why;
  if (!given || !sink || (n && (!ra || !dec))) {
    api_set_error(q, TAV_ERROR, "tav_crossmatch: no options, sink or positions");
    return TAV_ERROR;
  }
  tav_match_options own;
  if (!take_match_options(given, &own, &why)) {
    api_set_error(q, TAV_RANGE, why);
    return TAV_RANGE;
  }
  const tav_match_options *opt = &own;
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
  shared s;
  s.ra = ra;
  s.dec = dec;
  s.opt = opt;
  s.warn = q->warn;
  s.warn_user = q->warn_user;
  // Two pieces: the threads work one while this thread hands the other on.
  // They outlive the threads, which pool_end joins.
  piece pieces[2];
  std::vector<double> key;
  std::vector<tav_query *> qs;
  std::vector<std::thread> th;
  // Ends the threads and frees their queries on every way out.
  struct pool_end {
    shared *s;
    std::vector<std::thread> *th;
    std::vector<tav_query *> *qs;
    ~pool_end() {
      {
        std::lock_guard<std::mutex> lk(s->mu);
        s->quit = 1;
      }
      s->work.notify_all();
      for (std::thread &t : *th) t.join();
      for (tav_query *x : *qs) tav_query_free(x);
    }
  } ending{&s, &th, &qs};
  int status = TAV_OK;
  try {
    // One query per thread, set as the options say for the magnitude.
    for (int t = 0; t < nt; t++) {
      tav_query *w = tav_query_new(cat);
      if (!w) throw std::bad_alloc();
      qs.push_back(w);
      tav_set_mag(w, opt->mag_lo, opt->mag_hi);
      tav_set_warnings(w, on_warning, &s);
    }
    for (int t = 0; t < nt; t++) th.emplace_back(worker, &s, qs[t]);
    auto give = [&](piece *p) {
      std::lock_guard<std::mutex> lk(s.mu);
      s.cur = p;
      s.gen++;
      s.work.notify_all();
    };
    auto wait_done = [&](piece *p) {
      std::unique_lock<std::mutex> lk(s.mu);
      s.done.wait(lk, [&] { return p->left == 0; });
    };
    if (n) {
      prepare(&s, &pieces[0], 0, std::min(piece_rows, n), nt, &key);
      give(&pieces[0]);
    }
    for (size_t base = 0, k = 0; base < n && status == TAV_OK; base += piece_rows, k ^= 1) {
      piece *p = &pieces[k];
      wait_done(p);
      size_t next_base = base + piece_rows;
      if (next_base < n && p->status == TAV_OK) {
        prepare(&s, &pieces[k ^ 1], next_base, std::min(piece_rows, n - next_base), nt, &key);
        give(&pieces[k ^ 1]);
      }
      // Hand on the rows before the first failure, in input order.
      size_t end = p->status == TAV_OK ? p->m : p->fail_row;
      for (size_t r = 0; r < end && status == TAV_OK; r++) {
        size_t i = base + r;
        std::vector<held> &v = p->out[r];
        if (v.empty()) {
          if (!opt->unmatched) continue;
          tav_match z;
          std::memset(&z, 0, sizeof z);
          z.index = i;
          z.valid = valid_pos(ra[i], dec[i]);
          z.sep_arcsec = NAN;
          z.pa = NAN;
          if (sink(user, &z)) status = TAV_STOPPED;
          continue;
        }
        for (held &h : v) {
          h.m.index = i;
          h.m.n_matches = p->nm[r];
          h.m.star.source_id = h.has_sid ? h.sid.c_str() : nullptr;
          if (sink(user, &h.m)) {
            status = TAV_STOPPED;
            break;
          }
        }
      }
      if (status == TAV_STOPPED) {
        s.abandon = 1;
        api_set_error(q, TAV_STOPPED, "the match sink asked to stop");
      } else if (p->status != TAV_OK) {
        status = p->status;
        api_set_error(q, status, p->msg);
      }
      if (status != TAV_OK) {
        // The next piece may be at work: wait for it before it goes.
        // (wait_done reads its count under the lock: the workers change it.)
        if (next_base < n) wait_done(&pieces[k ^ 1]);
        return status;
      }
    }
  } catch (const std::bad_alloc &) {
    s.abandon = 1;
    api_set_error(q, TAV_NOMEM, "out of memory");
    return TAV_NOMEM;
  } catch (const std::system_error &e) {
    s.abandon = 1;
    api_set_error(q, TAV_ERROR, std::string("cannot start a thread: ") + e.what());
    return TAV_ERROR;
  }
  api_set_error(q, TAV_OK, "");
  return TAV_OK;
}
