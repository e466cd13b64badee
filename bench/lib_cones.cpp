// The C++ side of the Python benchmark: the same cones through the library
// directly, so that the figure of `cat.cone` shows what Python adds.
//   bench_lib_cones DIR CONES RADIUS REPEATS CACHE_BYTES
// CONES holds "ra dec" lines; prints the time per cone of the best of
// REPEATS passes in microseconds, and the stars found per pass.
#include <tav/tav.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
int count(void *user, const tav_star *) {
  ++*static_cast<long *>(user);
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench_lib_cones DIR CONES RADIUS REPEATS CACHE_BYTES\n");
    return 2;
  }
  std::vector<double> ra, dec;
  std::FILE *f = std::fopen(argv[2], "r");
  if (!f) {
    std::perror(argv[2]);
    return 1;
  }
  double a, d;
  while (std::fscanf(f, "%lf %lf", &a, &d) == 2) {
    ra.push_back(a);
    dec.push_back(d);
  }
  std::fclose(f);
  double radius = std::atof(argv[3]);
  int repeats = std::atoi(argv[4]);
  tav_options opt;
  tav_options_init(&opt);
  opt.cache_bytes = std::strtoull(argv[5], nullptr, 10);
  tav_catalogue *cat = nullptr;
  if (tav_open(argv[1], &opt, &cat) != TAV_OK) {
    std::fprintf(stderr, "bench_lib_cones: %s\n", cat ? tav_catalogue_errmsg(cat) : "no memory");
    return 1;
  }
  tav_query *q = tav_query_new(cat);
  long found = 0;
  for (size_t i = 0; i < ra.size(); ++i) tav_cone(q, ra[i], dec[i], radius, count, &found);  // warm
  // The best pass, as the Python side takes it: the machine is shared.
  double best = 0;
  long per_pass = 0;
  for (int r = 0; r < repeats; ++r) {
    found = 0;
    auto t0 = std::chrono::steady_clock::now();
    // A new query per call, as the Python module makes one per search.
    for (size_t i = 0; i < ra.size(); ++i) {
      tav_query *one = tav_query_new(cat);
      if (tav_cone(one, ra[i], dec[i], radius, count, &found) != TAV_OK) {
        std::fprintf(stderr, "bench_lib_cones: %s\n", tav_errmsg(one));
        return 1;
      }
      tav_query_free(one);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r == 0 || s < best) best = s;
    per_pass = found;
  }
  std::printf("%.3f %ld\n", best * 1e6 / double(ra.size()), per_pass);
  tav_query_free(q);
  tav_close(cat);
  return 0;
}
