// A batch of cones through libtav: THREADS threads on one catalogue
// handle, each with its own query, taking the next cones not yet taken.
// The whole batch runs twice: the first pass fills the region cache (and
// the page cache), the second is the one timed.  Magnitudes 0 to 25 are
// kept, as tav keeps by default, so the counts are tav's.
//
//   bench_libbatch [--positions] CATDIR QUERYFILE RADIUS_ARCMIN THREADS CACHE_BYTES [COUNTSFILE]
//
// --positions: the sink reads no distance and no position angle
// (tav_set_columns), as a caller that wants the stars of the cone only.
//
// Prints one JSON object: the seconds of each pass, the stars found, the
// cache's figures and the peak resident size; COUNTSFILE gets the stars of
// each cone, one a line.
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tav/tav.h"

namespace {

// Peak resident KiB of this program alone (getrusage would count the
// parent's size at the fork).
long peak_kib() {
  FILE *f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  if (f) std::fclose(f);
  return kib;
}

int count_row(void *user, const tav_star *) {
  ++*static_cast<long *>(user);
  return 0;
}

// CPU seconds of the process so far: on a loaded machine the wall time
// of one thread counts the others' turns too.
double cpu_s() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// One pass over every cone; returns its seconds, or -1 after a failed run;
// its CPU seconds in *cpu.
double pass(const tav_catalogue *cat, const std::vector<double> &pos, double radius, int nthreads,
            unsigned columns, std::vector<long> &counts, double *cpu) {
  double c0 = cpu_s();
  const size_t n = pos.size() / 2, grab = 64;
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < nthreads; t++)
    pool.emplace_back([&] {
      tav_query *q = tav_query_new(cat);
      if (!q || tav_set_mag(q, 0, 25) || tav_set_columns(q, columns)) {
        failed = 1;
        tav_query_free(q);
        return;
      }
      for (size_t a; (a = next.fetch_add(grab)) < n;) {
        for (size_t i = a; i < a + grab && i < n; i++) {
          long c = 0;
          int st = tav_cone(q, pos[2 * i], pos[2 * i + 1], radius, count_row, &c);
          if (st) {
            std::fprintf(stderr, "bench_libbatch: cone %zu: %s\n", i, tav_errmsg(q));
            failed = 1;
          }
          counts[i] = c;
        }
      }
      tav_query_free(q);
    });
  for (auto &t : pool) t.join();
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  *cpu = cpu_s() - c0;
  return failed ? -1 : d.count();
}

}  // namespace

int main(int argc, char **argv) {
  unsigned columns = TAV_COLUMNS_ALL;
  if (argc > 1 && std::string(argv[1]) == "--positions") {
    columns = TAV_COLUMN(TAV_COL_ID) | TAV_COLUMN(TAV_COL_RA) | TAV_COLUMN(TAV_COL_DEC);
    argv++;
    argc--;
  }
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: bench_libbatch [--positions] CATDIR QUERYFILE RADIUS_ARCMIN THREADS "
                         "CACHE_BYTES [COUNTSFILE]\n");
    return 2;
  }
  double radius = std::atof(argv[3]);
  int nthreads = std::atoi(argv[4]);
  size_t cache = (size_t)std::strtoull(argv[5], nullptr, 10);
  if (nthreads < 1 || nthreads > 256) {
    std::fprintf(stderr, "bench_libbatch: 1 to 256 threads\n");
    return 2;
  }
  std::vector<double> pos;
  FILE *f = std::fopen(argv[2], "r");
  if (!f) {
    std::perror(argv[2]);
    return 1;
  }
  double ra, dec;
  while (std::fscanf(f, "%lf %lf", &ra, &dec) == 2) {
    pos.push_back(ra);
    pos.push_back(dec);
  }
  std::fclose(f);

  tav_options o;
  tav_options_init(&o);
  o.cache_bytes = cache;
  tav_catalogue *cat;
  if (tav_open(argv[1], &o, &cat)) {
    std::fprintf(stderr, "bench_libbatch: %s\n", tav_catalogue_errmsg(cat));
    tav_close(cat);
    return 1;
  }
  std::vector<long> counts(pos.size() / 2);
  double first_cpu = 0, warm_cpu = 0;
  double first = pass(cat, pos, radius, nthreads, columns, counts, &first_cpu);
  double second = first < 0 ? -1 : pass(cat, pos, radius, nthreads, columns, counts, &warm_cpu);
  if (second < 0) {
    tav_close(cat);
    return 1;
  }
  long stars = 0;
  for (long c : counts) stars += c;
  tav_cache_stats cs;
  tav_cache_info(cat, &cs);
  std::printf("{\"cones\": %zu, \"threads\": %d, \"cache_budget\": %zu, \"first_s\": %.6f, "
              "\"warm_s\": %.6f, \"warm_cpu_s\": %.6f, \"stars\": %ld, \"cache_bytes\": %zu, \"hits\": %llu, "
              "\"misses\": %llu, \"rss_kib\": %ld}\n",
              counts.size(), nthreads, cache, first, second, warm_cpu, stars, cs.bytes,
              (unsigned long long)cs.hits, (unsigned long long)cs.misses, peak_kib());
  tav_close(cat);
  if (argc == 7) {
    FILE *out = std::fopen(argv[6], "w");
    if (!out) {
      std::perror(argv[6]);
      return 1;
    }
    for (long c : counts) std::fprintf(out, "%ld\n", c);
    if (std::fclose(out) != 0) {
      std::perror(argv[6]);
      return 1;
    }
  }
  return 0;
}
