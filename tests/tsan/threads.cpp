// Many threads searching one shared catalogue handle must see exactly
// what one thread sees: random cones (near the poles and RA 0 too,
// annuli, magnitude limits, sorted and limited) and identifier look-ups,
// run first on one thread, then on THREADS threads at once on a freshly
// opened handle (so the region table is read while they race), once
// without the region cache, once with one small enough to evict and once
// with one that holds the sky (where the first large cones of a region
// race to build its view).
// With a source map beside the catalogue, source look-ups too.  Every
// answer is compared: status, message, counts, warnings and each row
// bit for bit.  Then the cross-match on THREADS threads against one
// thread, and stopped by its sink.  Built with -fsanitize=thread by .ci/steps/25-tsan.sh.
//
//   threads CATDIR THREADS QUERIES_PER_THREAD
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tav/tav.h"

namespace {

struct ask {
  int lookup;  // 1: region, number; 2: the source identifier s<region>-<number>; 0: a cone
  double ra, dec, radius, inner;
  int region, number;
  double mag_lo, mag_hi;
  int sort_col, descending;
  long limit;
};

// Everything a run hands back, flattened to bytes so that two answers
// compare bit for bit.
struct answer {
  int status = -1;
  std::string msg;
  tav_counts counts{};
  std::string warnings;
  std::vector<std::string> rows;
};

uint64_t next(uint64_t &s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
double u01(uint64_t &s) { return (double)(next(s) >> 11) * 0x1.0p-53; }

ask random_ask(uint64_t &s, long regions, int sources) {
  ask a{};
  a.mag_lo = -INFINITY;
  a.mag_hi = INFINITY;
  if (sources && u01(s) < 0.05) {
    a.lookup = 2;
    a.region = 1 + (int)(u01(s) * regions);
    a.number = 1 + (int)(u01(s) * 3);  // the map has s<region>-1 and -2 (two stars)
    return a;
  }
  if (u01(s) < 0.15) {
    a.lookup = 1;
    // A few regions past the catalogue's last: a warning, no rows.
    a.region = 1 + (int)(u01(s) * (regions + 20));
    a.number = u01(s) < 0.4 ? 0 : 1 + (int)(u01(s) * 400);
  } else {
    double w = u01(s);
    if (w < 0.15) {  // near a pole
      a.dec = (u01(s) < 0.5 ? 1 : -1) * (89.0 + u01(s));
      a.ra = 360 * u01(s);
    } else if (w < 0.3) {  // across RA 0
      a.ra = u01(s) * 0.5;
      if (u01(s) < 0.5) a.ra = 360 - a.ra;
      if (a.ra >= 360) a.ra = 0;
      a.dec = 180 / M_PI * std::asin(2 * u01(s) - 1);
    } else {
      a.ra = 360 * u01(s);
      a.dec = 180 / M_PI * std::asin(2 * u01(s) - 1);
    }
    a.radius = 60 * u01(s);
    if (u01(s) < 0.2) a.inner = a.radius * u01(s);
  }
  if (u01(s) < 0.3) {
    a.mag_lo = 8 + 6 * u01(s);
    a.mag_hi = a.mag_lo + 6 * u01(s);
  }
  double k = u01(s);
  if (k < 0.35) {
    a.sort_col = 1 + (int)(u01(s) * 13);
    a.descending = u01(s) < 0.5;
    if (u01(s) < 0.5) a.limit = 1 + (long)(u01(s) * 50);
  } else if (k < 0.5) {
    a.limit = 1 + (long)(u01(s) * 20);
  }
  return a;
}

template <typename T> void put(std::string &b, const T &v) {
  b.append(reinterpret_cast<const char *>(&v), sizeof v);
}

int keep_row(void *user, const tav_star *s) {
  std::string b;
  put(b, s->region);
  put(b, s->number);
  for (double v : {s->ra, s->dec, s->pos_err, s->mag, s->mag_err, s->epoch, s->dist, s->pa})
    put(b, v);
  put(b, s->band);
  put(b, s->cls);
  b.append(s->plate, sizeof s->plate);
  b += s->multiple;
  b += s->source_id ? s->source_id : "(none)";
  static_cast<answer *>(user)->rows.push_back(b);
  return 0;
}

void keep_warning(void *user, int kind, const char *path, const char *message) {
  std::string &w = static_cast<answer *>(user)->warnings;
  w += std::to_string(kind) + " " + path + " " + message + "\n";
}

answer run(tav_query *q, const ask &a) {
  answer out;
  tav_query_reset(q);
  tav_set_warnings(q, keep_warning, &out);
  if (a.lookup == 2) {
    std::string id = "s" + std::to_string(a.region) + "-" + std::to_string(a.number);
    out.status = tav_find_source(q, id.c_str(), keep_row, &out);
    out.msg = tav_errmsg(q);
    tav_query_counts(q, &out.counts);
    return out;
  }
  int st = a.lookup ? tav_set_star(q, a.region, a.number) : tav_set_cone(q, a.ra, a.dec, a.radius);
  if (!st && !a.lookup) st = tav_set_inner(q, a.inner);
  if (!st) st = tav_set_mag(q, a.mag_lo, a.mag_hi);
  if (!st) st = tav_set_sort(q, a.sort_col, a.descending);
  if (!st) st = tav_set_limit(q, a.limit);
  out.status = st ? 100 + st : tav_run(q, keep_row, &out);
  out.msg = tav_errmsg(q);
  tav_query_counts(q, &out.counts);
  return out;
}

std::string describe(const ask &a) {
  char b[256];
  if (a.lookup)
    std::snprintf(b, sizeof b, "%s %d-%d", a.lookup == 2 ? "source" : "lookup", a.region, a.number);
  else
    std::snprintf(b, sizeof b, "cone %.17g %+.17g r %.17g inner %.17g", a.ra, a.dec, a.radius,
                  a.inner);
  std::string s = b;
  std::snprintf(b, sizeof b, ", mag %g..%g, sort %d%s, limit %ld", a.mag_lo, a.mag_hi,
                a.sort_col, a.descending ? " desc" : "", a.limit);
  return s + b;
}

// The first difference of two answers, "" when there is none.
std::string differs(const answer &x, const answer &y) {
  if (x.status != y.status) return "status " + std::to_string(x.status) + " against " + std::to_string(y.status);
  if (x.msg != y.msg) return "message \"" + x.msg + "\" against \"" + y.msg + "\"";
  if (std::memcmp(&x.counts, &y.counts, sizeof x.counts) != 0) {
    char b[200];
    std::snprintf(b, sizeof b, "counts %ld/%ld/%ld/%d/%d against %ld/%ld/%ld/%d/%d",
                  x.counts.regions, x.counts.tested, x.counts.found, x.counts.complete,
                  x.counts.damaged, y.counts.regions, y.counts.tested, y.counts.found,
                  y.counts.complete, y.counts.damaged);
    return b;
  }
  if (x.warnings != y.warnings) return "warnings\n" + x.warnings + "against\n" + y.warnings;
  if (x.rows.size() != y.rows.size())
    return std::to_string(x.rows.size()) + " rows against " + std::to_string(y.rows.size());
  for (size_t i = 0; i < x.rows.size(); i++)
    if (x.rows[i] != y.rows[i]) return "row " + std::to_string(i);
  return "";
}

int open_cat(const char *dir, size_t cache, tav_catalogue **cat) {
  tav_options o;
  tav_options_init(&o);
  o.cache_bytes = cache;
  int st = tav_open(dir, &o, cat);
  if (st) std::fprintf(stderr, "threads: %s\n", tav_catalogue_errmsg(*cat));
  return st;
}

// The queries on nthreads threads of one fresh handle, each thread taking
// the next query not yet taken.
int parallel(const char *dir, size_t cache, int nthreads, const std::vector<ask> &asks,
             const std::vector<answer> &want) {
  tav_catalogue *cat;
  if (open_cat(dir, cache, &cat)) return 1;
  std::vector<answer> got(asks.size());
  std::atomic<size_t> next_ask{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < nthreads; t++)
    pool.emplace_back([&] {
      tav_query *q = tav_query_new(cat);
      if (!q) return;
      for (size_t i; (i = next_ask.fetch_add(1)) < asks.size();) got[i] = run(q, asks[i]);
      tav_query_free(q);
    });
  for (auto &t : pool) t.join();
  int bad = 0;
  for (size_t i = 0; i < asks.size(); i++) {
    std::string d = differs(got[i], want[i]);
    if (d.empty()) continue;
    if (bad++ < 10)
      std::fprintf(stderr, "threads: cache %zu bytes, query %zu (%s): %s\n", cache, i,
                   describe(asks[i]).c_str(), d.c_str());
  }
  tav_cache_stats cs;
  tav_cache_info(cat, &cs);
  if (cache && (cs.bytes > cs.budget || cs.hits == 0)) {
    std::fprintf(stderr, "threads: cache of %zu bytes holds %zu after %llu hits\n", cs.budget,
                 cs.bytes, (unsigned long long)cs.hits);
    bad++;
  }
  std::printf("threads: %d threads, cache %zu bytes: %zu queries, %d differ (%llu hits, %llu misses)\n",
              nthreads, cache, asks.size(), bad, (unsigned long long)cs.hits,
              (unsigned long long)cs.misses);
  tav_close(cat);
  return bad != 0;
}

// The cross-match on nthreads threads of one handle: every answer as on
// one thread, and a sink that stops while the next piece of rows is at
// work (the threads are then waited for, not raced).
int crossmatch(const char *dir, size_t cache, int nthreads) {
  tav_catalogue *cat;
  if (open_cat(dir, cache, &cat)) return 1;
  uint64_t seed = 977;
  // A little more than one piece of the cross-match (65536 rows): the
  // threads finish the short second piece while the sink, slow on its
  // first row, hands on the first, then stops.
  const size_t n = 65536 + 64;
  std::vector<double> ra(n), dec(n);
  for (size_t i = 0; i < n; i++) {
    ra[i] = 360 * u01(seed);
    dec[i] = 180 / M_PI * std::asin(2 * u01(seed) - 1);
  }
  struct kept {
    std::vector<std::string> rows;
    size_t stop_at;
  };
  auto sink = [](void *u, const tav_match *m) -> int {
    kept *k = static_cast<kept *>(u);
    char id[12];
    std::string r = std::to_string(m->index) + " " + tav_star_id(&m->star, id);
    r.append(reinterpret_cast<const char *>(&m->sep_arcsec), sizeof m->sep_arcsec);
    k->rows.push_back(r);
    if (k->stop_at != (size_t)-1 && k->rows.size() == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return k->rows.size() >= k->stop_at;
  };
  int bad = 0;
  kept one{{}, (size_t)-1}, many{{}, (size_t)-1}, stopped{{}, 50};
  for (kept *k : {&one, &many, &stopped}) {
    tav_query *q = tav_query_new(cat);
    tav_match_options o;
    tav_match_options_init(&o);
    o.radius_arcsec = 120;
    o.threads = k == &one ? 1 : nthreads;
    int st = tav_crossmatch(q, ra.data(), dec.data(), n, &o, sink, k);
    if (st != (k == &stopped ? TAV_STOPPED : TAV_OK)) {
      std::fprintf(stderr, "threads: cross-match: %s\n", tav_errmsg(q));
      bad++;
    }
    tav_query_free(q);
  }
  if (many.rows != one.rows || stopped.rows.size() != 50 ||
      !std::equal(stopped.rows.begin(), stopped.rows.end(), one.rows.begin())) {
    std::fprintf(stderr, "threads: cross-match on %d threads differs from one thread\n", nthreads);
    bad++;
  }
  std::printf("threads: cross-match of %zu rows on %d threads, cache %zu bytes: %zu matches, %s\n",
              n, nthreads, cache, one.rows.size(), bad ? "differ" : "as on one thread");
  tav_close(cat);
  return bad != 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: threads CATDIR THREADS QUERIES_PER_THREAD\n");
    return 2;
  }
  const char *dir = argv[1];
  int nthreads = std::atoi(argv[2]);
  long per = std::atol(argv[3]);
  if (nthreads < 1 || nthreads > 256 || per < 1 || per > 1000000) {
    std::fprintf(stderr, "threads: 1 to 256 threads and 1 to 1000000 queries each\n");
    return 2;
  }
  tav_catalogue *cat;
  if (open_cat(dir, 0, &cat)) return 1;
  uint64_t seed = 20261231;
  std::vector<ask> asks;
  // A source map beside the catalogue (DIR/ids.tsv): source look-ups too.
  int sources = tav_has_source_ids(cat);
  for (long i = 0; i < nthreads * per; i++)
    asks.push_back(random_ask(seed, tav_region_count(cat), sources));
  std::vector<answer> want;
  tav_query *q = tav_query_new(cat);
  if (!q) return 1;
  long rows = 0;
  for (const ask &a : asks) {
    want.push_back(run(q, a));
    rows += (long)want.back().rows.size();
  }
  tav_query_free(q);
  tav_close(cat);
  std::printf("threads: %zu queries on one thread, %ld rows\n", asks.size(), rows);
  // Small enough that the threads evict each other's regions all the time.
  const size_t cache = 4u << 20;
  int bad = parallel(dir, 0, nthreads, asks, want);
  bad |= parallel(dir, cache, nthreads, asks, want);
  bad |= parallel(dir, (size_t)1 << 30, nthreads, asks, want);
  bad |= crossmatch(dir, cache, nthreads);
  return bad ? 1 : 0;
}
