// tav_crossmatch: many positions against one catalogue, on several threads.
//
// The rows are taken in windows of a bounded size.  The rows of a window
// are sorted by the region that holds them (order.cpp), so that the
// cones of one region come one after another and each region file is read
// once for the window, whatever the size of the cache and the order the
// rows came in.  The sorted rows are cut into runs of whole regions, which
// the threads take from a shared counter, each through its own query on
// the shared catalogue.  The answers of a window wait in the threads'
// stores and are then handed to the sink from the calling thread in input
// order, while the threads work the next window.  Separations come from
// the decoded double positions (the library's arcminute distance is an
// acos, too coarse near 0): each cone is a little wider than the radius,
// and a star is kept when its own separation is within the radius.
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

// Rows of a window: enough that a window of random rows gives each region
// of a whole-sky catalogue dozens of rows, few enough that two windows and
// their answers stay well below the memory of the positions themselves.
constexpr size_t window_rows = size_t(1) << 19;
// Answers a window is meant to hold: after one that held more (many stars
// per row), the next is made smaller in proportion.
constexpr size_t window_answers = size_t(1) << 20;
constexpr size_t min_window_rows = 4096;
constexpr double max_radius_arcsec = 180.0 * 3600.0;

int valid_pos(double ra, double dec) {
  return std::isfinite(ra) && std::isfinite(dec) && ra >= 0 && ra <= 360 && dec >= -90 &&
         dec <= 90;
}

// Where a window row's answers wait: in the store of thread `at >> 48`,
// from place `at & (2^48 - 1)`, `count` of them; n the stars within the
// radius, -1 while the row is not worked.
struct slot {
  uint64_t at;
  uint32_t count;
  int32_t n;
};
constexpr int slot_shift = 48;

// One window of rows: their sky order and, once worked, their answers.
// The source identifiers are taken again when handed on (tav_source_id:
// valid while the catalogue is open).
struct window {
  size_t base = 0, m = 0;             // input index of the first row, rows
  tavorder order;
  std::vector<slot> slots;            // per window row
  std::vector<std::vector<tav_match>> store;  // per thread, answers nearest first per row
  std::atomic<size_t> next{0};        // the next run of order to take
  int left = 0;                       // threads that have not finished it
  int status = TAV_OK;
  size_t fail_row = 0;                // window row of the first failure
  std::string msg;
  size_t answers() const {
    size_t a = 0;
    for (const auto &v : store) a += v.size();
    return a;
  }
};

// What the threads of one cross-match share.  The threads work one window
// while the calling thread hands the one before to the sink.
struct shared {
  const double *ra, *dec;
  const tav_match_options *opt;
  std::mutex mu;                      // guards what follows
  std::condition_variable work, done;
  window *cur = nullptr;              // the window to work
  uint64_t gen = 0;                   // counts the windows given out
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
  std::vector<tav_match> *dst;
  int n;
};

int on_star(void *user, const tav_star *st) {
  gather *g = static_cast<gather *>(user);
  double sep, pa;
  sep_pa(g->ra, g->dec, st->ra, st->dec, &sep, &pa);
  sep *= 3600;
  if (!(sep <= g->radius)) return 0;
  g->n++;
  tav_match h;
  std::memset(&h, 0, sizeof h);
  h.valid = 1;
  h.sep_arcsec = sep;
  h.pa = pa;
  h.star = *st;
  // The cone asks for no distance of its own: the star's are the match's.
  h.star.dist = sep / 60;
  h.star.pa = pa;
  h.star.source_id = nullptr;
  g->dst->push_back(h);
  return 0;
}

bool nearer(const tav_match &a, const tav_match &b) {
  if (a.sep_arcsec != b.sep_arcsec) return a.sep_arcsec < b.sep_arcsec;
  if (a.star.region != b.star.region) return a.star.region < b.star.region;
  return a.star.number < b.star.number;
}

void fail(shared *s, window *p, size_t row, int status, const std::string &msg) {
  std::lock_guard<std::mutex> lk(s->mu);
  if (p->status == TAV_OK || row < p->fail_row) {
    p->status = status;
    p->fail_row = row;
    p->msg = msg;
  }
}

// The runs of window p that thread t takes, through its query q; tmp
// holds one row's stars as they are found.
void work_window(shared *s, window *p, int t, tav_query *q, std::vector<tav_match> *tmp) {
  const tav_match_options *opt = s->opt;
  const tavorder &o = p->order;
  std::vector<tav_match> &out = p->store[static_cast<size_t>(t)];
  const size_t runs = o.cuts.size() - 1;
  for (;;) {
    size_t k = p->next.fetch_add(1);
    if (k >= runs || s->abandon) return;
    for (size_t j = o.cuts[k], e = o.cuts[k + 1]; j < e; j++) {
      size_t r = o.rows[j];
#if defined(__GNUC__) || defined(__clang__)
      // The rows are in sky order, their positions in input order: ask for
      // those of a row a few ahead before they are needed.
      if (j + 8 < e) {
        size_t ahead = p->base + o.rows[j + 8];
        __builtin_prefetch(s->ra + ahead);
        __builtin_prefetch(s->dec + ahead);
        __builtin_prefetch(&p->slots[o.rows[j + 8]], 1);
      }
#endif
      size_t i = p->base + r;
      double radius = opt->radii_arcsec ? opt->radii_arcsec[i] : opt->radius_arcsec;
      double ra = s->ra[i] == 360.0 ? 0.0 : s->ra[i];
      // Wider than the radius by more than the error of the library's own
      // distance test, an acos (about 0.003" near 0).
      double cone = std::min((radius * 1.000001 + 0.1) / 60.0, 10800.0);
      tmp->clear();
      gather g{s->ra[i], s->dec[i], radius, tmp, 0};
      int st;
      try {
        st = tav_cone(q, ra, s->dec[i], cone, on_star, &g);
        if (st == TAV_OK) {
          std::sort(tmp->begin(), tmp->end(), nearer);
          if (opt->best && tmp->size() > 1) tmp->resize(1);
          slot &sl = p->slots[r];
          sl.at = static_cast<uint64_t>(t) << slot_shift | out.size();
          sl.count = static_cast<uint32_t>(tmp->size());
          out.insert(out.end(), tmp->begin(), tmp->end());
          sl.n = g.n;
        }
      } catch (const std::bad_alloc &) {
        st = TAV_NOMEM;
      }
      if (st != TAV_OK) {
        fail(s, p, r, st, st == TAV_NOMEM ? "out of memory" : tav_errmsg(q));
        s->abandon = 1;
        return;
      }
    }
  }
}

void worker(shared *s, int t, tav_query *q) {
  uint64_t seen = 0;
  std::vector<tav_match> tmp;
  std::unique_lock<std::mutex> lk(s->mu);
  for (;;) {
    s->work.wait(lk, [&] { return s->quit || s->gen != seen; });
    if (s->quit) return;
    seen = s->gen;
    window *p = s->cur;
    lk.unlock();
    work_window(s, p, t, q, &tmp);
    lk.lock();
    if (--p->left == 0) s->done.notify_all();
  }
}

// Sets window p up for the rows base .. base + m: their sky order, and
// the rows off the sky worked already (no answer).
void prepare(shared *s, const tav_catalogue *cat, window *p, size_t base, size_t m, int nt) {
  p->base = base;
  p->m = m;
  sky_order(cat, s->ra + base, s->dec + base, m, nt, &p->order);
  p->slots.assign(m, slot{0, 0, 0});
  for (uint32_t r : p->order.rows) p->slots[r].n = -1;
  p->store.resize(static_cast<size_t>(nt));
  for (auto &v : p->store) v.clear();
  p->next = 0;
  p->left = nt;
  p->status = TAV_OK;
  p->fail_row = 0;
  p->msg.clear();
}

// A size as the warning gives it: bytes, or KiB to TiB with a tenth when
// it is not whole ("256 MiB", "3.2 GiB"), whatever the locale.
std::string size_text(uint64_t b) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  uint64_t scale = 1;
  while (u < 4 && b >= scale * 1024) {
    scale *= 1024;
    u++;
  }
  uint64_t tenths = (b * 10 + scale / 2) / scale;  // b below 2^60: no overflow
  if (b >= (uint64_t(1) << 60)) tenths = b / scale * 10;
  std::string t = std::to_string(tenths / 10);
  if (tenths % 10) t += "." + std::to_string(tenths % 10);
  return t + " " + units[u];
}

// Says once, through the caller's warning callback, that the region files
// the rows fall in take more than the catalogue's cache holds.
void cache_warning(tav_query *q, shared *s, const std::vector<unsigned char> &touched) {
  if (!s->warn) return;
  tav_cache_stats cs;
  tav_cache_info(q->cat, &cs);
  // A cache with room to spare has given nothing up, so holds every
  // region the rows read: no file needs looking at.
  if (cs.budget == 0 || cs.bytes + (size_t(1) << 20) + cs.budget / 64 < cs.budget) return;
  uint64_t bytes = region_files_bytes(q->cat, touched);
  if (bytes <= cs.budget) return;
  std::string msg = "the rows touch " + size_text(bytes) + " of region files, more than the " +
                    size_text(cs.budget) + " cache: regions will be read more than once";
  s->warn(s->warn_user, TAV_WARN_CACHE, q->cat->dat_dir.c_str(), msg.c_str());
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
  // Two windows: the threads work one while this thread hands the other
  // on.  They outlive the threads, which pool_end joins.
  window windows[2];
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
      // Each star's exact separation is taken here (on_star), so the cones
      // leave out the distance and the angle that they would work out.
      tav_set_columns(w, TAV_COLUMNS_ALL & ~(TAV_COLUMN(TAV_COL_DIST) | TAV_COLUMN(TAV_COL_PA)));
      tav_set_warnings(w, on_warning, &s);
    }
    for (int t = 0; t < nt; t++) th.emplace_back(worker, &s, t, qs[t]);
    auto give = [&](window *p) {
      std::lock_guard<std::mutex> lk(s.mu);
      s.cur = p;
      s.gen++;
      s.work.notify_all();
    };
    auto wait_done = [&](window *p) {
      std::unique_lock<std::mutex> lk(s.mu);
      s.done.wait(lk, [&] { return p->left == 0; });
    };
    // The regions the rows fall in, for the warning of a cache too small.
    std::vector<unsigned char> touched;
    auto note_regions = [&](const window &p) {
      for (uint32_t r : p.order.regions) {
        if (r >= touched.size()) touched.resize(r + 1, 0);
        touched[r] = 1;
      }
    };
    size_t rows = std::min(window_rows, n);
    if (n) {
      prepare(&s, cat, &windows[0], 0, rows, nt);
      note_regions(windows[0]);
      give(&windows[0]);
    }
    for (size_t base = 0, k = 0; base < n && status == TAV_OK; k ^= 1) {
      window *p = &windows[k];
      wait_done(p);
      size_t next_base = base + p->m;
      if (next_base < n && p->status == TAV_OK) {
        // Fewer rows when this window held many answers a row.
        size_t a = p->answers();
        if (a > window_answers)
          rows = std::max(min_window_rows, static_cast<size_t>(double(p->m) * window_answers / a));
        else
          rows = window_rows;
        prepare(&s, cat, &windows[k ^ 1], next_base, std::min(rows, n - next_base), nt);
        note_regions(windows[k ^ 1]);
        give(&windows[k ^ 1]);
      }
      // Hand on the rows before the first failure (or the first row left
      // unworked by it), in input order.
      const int sids = tav_has_source_ids(cat);
      size_t end = p->status == TAV_OK ? p->m : p->fail_row;
      for (size_t r = 0; r < end && status == TAV_OK; r++) {
        size_t i = base + r;
        const slot &sl = p->slots[r];
        if (sl.n < 0) break;
        if (sl.count == 0) {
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
        tav_match *h = p->store[sl.at >> slot_shift].data() +
                       (sl.at & ((uint64_t(1) << slot_shift) - 1));
        for (uint32_t j = 0; j < sl.count; j++, h++) {
          h->index = i;
          h->n_matches = sl.n;
          if (sids) h->star.source_id = tav_source_id(cat, h->star.region, h->star.number);
          if (sink(user, h)) {
            status = TAV_STOPPED;
            break;
          }
        }
      }
      base = next_base;
      if (status == TAV_STOPPED) {
        s.abandon = 1;
        api_set_error(q, TAV_STOPPED, "the match sink asked to stop");
      } else if (p->status != TAV_OK) {
        status = p->status;
        api_set_error(q, status, p->msg);
      }
      if (status != TAV_OK) {
        // The next window may be at work: wait for it before it goes.
        // (wait_done reads its count under the lock: the workers change it.)
        if (next_base < n) wait_done(&windows[k ^ 1]);
        return status;
      }
    }
    cache_warning(q, &s, touched);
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
