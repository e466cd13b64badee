// tav_crossmatch of N random positions (uniform on the sphere, seed 4) at
// a radius of RADIUS_ARCSEC (default 2"), on THREADS threads, with a region cache of CACHE_BYTES
// (0: tav_default_cache_bytes): the wall time, the rows per second and the
// CPU time per row of the call alone, and the cache's reads.
//
//   bench_crossmatch CATDIR N THREADS CACHE_BYTES [RADIUS_ARCSEC]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tav/tav.h"

namespace {

double cpu_seconds() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

int count(void *user, const tav_match *) {
  ++*static_cast<long *>(user);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: bench_crossmatch CATDIR N THREADS CACHE_BYTES [RADIUS_ARCSEC]\n");
    return 2;
  }
  size_t n = std::strtoull(argv[2], nullptr, 10);
  int threads = std::atoi(argv[3]);
  size_t cache = std::strtoull(argv[4], nullptr, 10);
  if (!cache && tav_default_cache_bytes(argv[1], nullptr, &cache) != TAV_OK) return 1;
  std::mt19937_64 g(4);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> ra(n), dec(n);
  for (size_t i = 0; i < n; i++) {
    ra[i] = 360 * u(g);
    dec[i] = std::asin(2 * u(g) - 1) * 180 / M_PI;
  }
  tav_options o;
  tav_options_init(&o);
  o.cache_bytes = cache;
  tav_catalogue *cat = nullptr;
  if (tav_open(argv[1], &o, &cat) != TAV_OK) {
    std::fprintf(stderr, "%s\n", cat ? tav_catalogue_errmsg(cat) : "out of memory");
    return 1;
  }
  tav_query *q = tav_query_new(cat);
  tav_match_options mo;
  tav_match_options_init(&mo);
  mo.radius_arcsec = argc == 6 ? std::atof(argv[5]) : 2;
  mo.threads = threads;
  long got = 0;
  double c0 = cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  int st = tav_crossmatch(q, ra.data(), dec.data(), n, &mo, count, &got);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = cpu_seconds() - c0;
  tav_cache_stats cs;
  tav_cache_info(cat, &cs);
  std::printf("{\"threads\": %d, \"cache\": %zu, \"status\": %d, \"matches\": %ld, \"wall_s\": %.3f, "
              "\"rows_per_s\": %.0f, \"cpu_us_per_row\": %.3f, \"region_reads\": %llu}\n",
              threads, cache, st, got, wall, double(n) / wall, cpu / double(n) * 1e6,
              static_cast<unsigned long long>(cs.misses));
  tav_query_free(q);
  tav_close(cat);
  return st == TAV_OK ? 0 : 1;
}
