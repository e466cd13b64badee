// The source map's cost: the open of a catalogue with one, and look-ups
// both ways (star to source identifier, source identifier to stars).
//   bench_sources DIR [LOOKUPS [SEED]]
// Prints the open's wall and CPU seconds and the resident size after it,
// then each look-up's mean time, twice (the second pass finds in memory
// what the first read), a digest of the answers (equal answers, equal
// digest) and the resident size at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tav/tav.h"

static double cpu_now() { return (double)std::clock() / CLOCKS_PER_SEC; }
static double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident size now, KiB (/proc/self/statm).
static long rss_kib() {
  FILE *f = std::fopen("/proc/self/statm", "r");
  long pages = 0, res = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &res) != 2) res = 0;
    std::fclose(f);
  }
  return res * 4;
}

static uint64_t mix(uint64_t h, const char *s) {
  for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
  return (h ^ 0xff) * 1099511628211ull;
}

static int count_row(void *u, const tav_star *s) {
  auto *h = static_cast<uint64_t *>(u);
  char id[12];
  *h = mix(*h, tav_star_id(s, id));
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_sources DIR [LOOKUPS [SEED]]\n");
    return 2;
  }
  long n = argc > 2 ? std::atol(argv[2]) : 100000;
  unsigned seed = argc > 3 ? (unsigned)std::atol(argv[3]) : 1;
  double w0 = wall_now(), c0 = cpu_now();
  tav_catalogue *cat = nullptr;
  // A region cache, so that the second pass of identifier look-ups
  // reads no region file and shows the source map's own cost.
  tav_options opt;
  tav_options_init(&opt);
  opt.cache_bytes = (size_t)1 << 30;
  if (tav_open(argv[1], &opt, &cat) != TAV_OK) {
    std::fprintf(stderr, "bench_sources: %s\n", tav_catalogue_errmsg(cat));
    return 1;
  }
  double w1 = wall_now(), c1 = cpu_now();
  std::printf("open: %.3f s wall, %.3f s cpu, rss %ld KiB, source ids %s, width %zu\n", w1 - w0,
              c1 - c0, rss_kib(), tav_has_source_ids(cat) ? "yes" : "no", tav_source_id_width(cat));
  std::vector<std::string> ids;
  for (int pass = 1; pass <= 2; pass++) {
    // The same look-ups twice: the first pays what the map reads on
    // demand, the second finds it in memory.
    std::mt19937 rng(seed);
    uint64_t h = 14695981039346656037ull;
    long hits = 0;
    double t0 = wall_now();
    for (long i = 0; i < n; i++) {
      int region = 1 + (int)(rng() % 9537), number = 1 + (int)(rng() % 600);
      const char *s = tav_source_id(cat, region, number);
      if (!s) continue;
      hits++;
      h = mix(h, s);
      if (pass == 1) ids.push_back(s);
    }
    double t1 = wall_now();
    std::printf("star -> id, pass %d: %ld look-ups, %ld found, %.3f us each, digest %016llx\n", pass, n,
                hits, 1e6 * (t1 - t0) / (double)n, (unsigned long long)h);
  }
  // The other way, through the query: the first pass reads each star's
  // region file into the cache, the second takes it from there.
  tav_query *q = tav_query_new(cat);
  for (int pass = 1; pass <= 2; pass++) {
    uint64_t h2 = 14695981039346656037ull;
    double t0 = wall_now();
    for (const std::string &s : ids) tav_find_source(q, s.c_str(), count_row, &h2);
    double t1 = wall_now();
    std::printf("id -> stars, pass %d: %zu look-ups, %.3f us each, digest %016llx\n", pass, ids.size(),
                ids.empty() ? 0.0 : 1e6 * (t1 - t0) / (double)ids.size(), (unsigned long long)h2);
  }
  tav_query_free(q);
  std::printf("end: rss %ld KiB\n", rss_kib());
  tav_close(cat);
  return 0;
}
