// tav_crossmatch against brute force on a small synthetic sky made by
// tavmake: every star of the catalogue (one whole-sky cone) compared with
// every position, separations from unit vectors in long double.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tav/tav.h"

namespace {

struct star {
  int reg, num;
  double ra, dec, mag;
};

std::string dir;
std::vector<star> stars;
tav_catalogue *cat = nullptr;

int keep_star(void *u, const tav_star *s) {
  static_cast<std::vector<star> *>(u)->push_back({s->region, s->number, s->ra, s->dec, s->mag});
  return 0;
}

class Match : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A sky of its own for each process: ctest runs the tests at once.
    dir = std::string(TAVMATCH_TEST_DIR) + "/match_unit_sky." + std::to_string(getpid());
    std::string cmd = std::string("rm -rf '") + dir + "' && '" + TAVMAKE_PATH + "' synth '" + dir +
                      "' --stars 20000 --seed 5 --quiet";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    tav_options o;
    tav_options_init(&o);
    o.cache_bytes = size_t(64) << 20;
    ASSERT_EQ(tav_open(dir.c_str(), &o, &cat), TAV_OK);
    tav_query *q = tav_query_new(cat);
    ASSERT_EQ(tav_cone(q, 0, 90, 10800, keep_star, &stars), TAV_OK);
    tav_query_free(q);
    ASSERT_EQ(stars.size(), 20000u);
  }
  static void TearDownTestSuite() {
    tav_close(cat);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// Unit vectors in long double; the separation from the cross and dot
// products, a formula of its own beside the library's.
struct vec {
  long double x, y, z;
};
const long double deg = 3.14159265358979323846264338327950288L / 180;
vec unit(double ra, double dec) {
  return {cosl(dec * deg) * cosl(ra * deg), cosl(dec * deg) * sinl(ra * deg), sinl(dec * deg)};
}
long double sep_ref(const vec &a, const vec &b) {
  long double cx = a.y * b.z - a.z * b.y, cy = a.z * b.x - a.x * b.z, cz = a.x * b.y - a.y * b.x;
  return atan2l(sqrtl(cx * cx + cy * cy + cz * cz), a.x * b.x + a.y * b.y + a.z * b.z) / deg * 3600;
}
std::vector<vec> star_vecs;

struct answer {
  size_t index;
  int valid, n;
  double sep, pa;
  int reg, num;
};

int collect(void *u, const tav_match *m) {
  // The star's own distance and angle are the match's.
  if (m->n_matches > 0) {
    EXPECT_EQ(m->star.dist, m->sep_arcsec / 60);
    EXPECT_EQ(m->star.pa, m->pa);
  }
  static_cast<std::vector<answer> *>(u)->push_back(
      {m->index, m->valid, m->n_matches, m->sep_arcsec, m->pa, m->star.region, m->star.number});
  return 0;
}

// Random positions, the edges of the sky, positions on stars, and rows off
// the sky or without a position.
void positions(size_t n, unsigned seed, std::vector<double> *ra, std::vector<double> *dec) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const double edge[][2] = {{0, 10}, {360, 10}, {0, 90}, {123, 90}, {0, -90}, {359.9999, -89.9999},
                            {NAN, 0}, {0, NAN}, {-1, 0}, {361, 0}, {0, 91}, {INFINITY, 0}};
  for (auto &e : edge) ra->push_back(e[0]), dec->push_back(e[1]);
  for (size_t i = 0; ra->size() < n; i++) {
    if (i % 5 == 0) {
      const star &s = stars[g() % stars.size()];
      ra->push_back(s.ra);
      dec->push_back(s.dec);
    } else {
      ra->push_back(360 * u(g));
      dec->push_back(std::asin(2 * u(g) - 1) * 180 / M_PI);
    }
  }
}

int on_sky(double ra, double dec) { return ra >= 0 && ra <= 360 && dec >= -90 && dec <= 90; }

// The answers brute force gives for the same options.
std::vector<answer> brute(const std::vector<double> &ra, const std::vector<double> &dec,
                          const tav_match_options &o) {
  std::vector<answer> out;
  for (size_t i = 0; i < ra.size(); i++) {
    double r = o.radii_arcsec ? o.radii_arcsec[i] : o.radius_arcsec;
    std::vector<std::pair<long double, const star *>> in;
    if (star_vecs.empty())
      for (const star &s : stars) star_vecs.push_back(unit(s.ra, s.dec));
    vec p = unit(ra[i], dec[i]);
    if (on_sky(ra[i], dec[i]))
      for (size_t k = 0; k < stars.size(); k++) {
        float m = static_cast<float>(stars[k].mag);
        if (m < o.mag_lo || m > o.mag_hi) continue;
        long double d = sep_ref(p, star_vecs[k]);
        if (d <= r) in.push_back({d, &stars[k]});
      }
    std::sort(in.begin(), in.end(), [](auto &a, auto &b) { return a.first < b.first; });
    int n = static_cast<int>(in.size());
    if (!n && o.unmatched) out.push_back({i, on_sky(ra[i], dec[i]), 0, NAN, NAN, 0, 0});
    for (int k = 0; k < n && (!o.best || k == 0); k++)
      out.push_back({i, 1, n, static_cast<double>(in[k].first), 0, in[k].second->reg, in[k].second->num});
  }
  return out;
}

// Equal but for stars that tie in separation or lie on the radius.
void expect_same(const std::vector<answer> &got, const std::vector<answer> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); k++) {
    const answer &a = got[k], &b = want[k];
    ASSERT_EQ(a.index, b.index) << "answer " << k;
    EXPECT_EQ(a.valid, b.valid) << "row " << a.index;
    EXPECT_EQ(a.n, b.n) << "row " << a.index;
    if (!b.n) {
      EXPECT_TRUE(std::isnan(a.sep));
      continue;
    }
    EXPECT_NEAR(a.sep, b.sep, 1e-6) << "row " << a.index;
    if (a.reg != b.reg || a.num != b.num) {
      EXPECT_NEAR(a.sep, b.sep, 1e-9) << "row " << a.index << ": another star, not a tie";
    }
    EXPECT_TRUE(a.pa >= 0 && a.pa < 360);
  }
}

TEST_F(Match, EveryStarWithinTheRadiusAsBruteForceFindsThem) {
  std::vector<double> ra, dec;
  positions(1500, 1, &ra, &dec);
  struct mode {
    int best, unmatched;
    double radius, lo, hi;
    int threads;
  } modes[] = {{0, 1, 900, -INFINITY, INFINITY, 4},
               {1, 0, 900, -INFINITY, INFINITY, 3},
               {0, 0, 1800, 8, 14, 2},
               {1, 1, 0, -INFINITY, INFINITY, 1}};  // radius 0: the rows on a star
  for (const mode &m : modes) {
    tav_match_options o;
    tav_match_options_init(&o);
    o.best = m.best;
    o.unmatched = m.unmatched;
    o.radius_arcsec = m.radius;
    o.mag_lo = m.lo;
    o.mag_hi = m.hi;
    o.threads = m.threads;
    std::vector<answer> got;
    tav_query *q = tav_query_new(cat);
    ASSERT_EQ(tav_crossmatch(q, ra.data(), dec.data(), ra.size(), &o, collect, &got), TAV_OK)
        << tav_errmsg(q);
    tav_query_free(q);
    SCOPED_TRACE("best " + std::to_string(m.best) + " radius " + std::to_string(m.radius));
    expect_same(got, brute(ra, dec, o));
    if (m.radius == 0) {
      EXPECT_GE(got.size(), 250u);  // every fifth row is on a star
    }
  }
}

TEST_F(Match, PerRowRadii) {
  std::vector<double> ra, dec, radii;
  positions(800, 2, &ra, &dec);
  for (size_t i = 0; i < ra.size(); i++) radii.push_back(static_cast<double>(i % 7) * 400);
  tav_match_options o;
  tav_match_options_init(&o);
  o.radii_arcsec = radii.data();
  o.best = 1;
  o.unmatched = 1;
  std::vector<answer> got;
  tav_query *q = tav_query_new(cat);
  ASSERT_EQ(tav_crossmatch(q, ra.data(), dec.data(), ra.size(), &o, collect, &got), TAV_OK);
  tav_query_free(q);
  expect_same(got, brute(ra, dec, o));
}

// More rows than one window of the sky order holds (2^19): input order and
// the same answers on any number of threads.
TEST_F(Match, WindowsAndThreadsKeepInputOrder) {
  std::vector<double> ra, dec;
  positions(600000, 3, &ra, &dec);
  std::vector<answer> ref;
  for (int t : {1, 7}) {
    tav_match_options o;
    tav_match_options_init(&o);
    o.best = 0;
    o.radius_arcsec = 300;
    o.threads = t;
    std::vector<answer> got;
    tav_query *q = tav_query_new(cat);
    ASSERT_EQ(tav_crossmatch(q, ra.data(), dec.data(), ra.size(), &o, collect, &got), TAV_OK);
    tav_query_free(q);
    for (size_t k = 1; k < got.size(); k++)
      ASSERT_TRUE(got[k - 1].index < got[k].index ||
                  (got[k - 1].index == got[k].index && got[k - 1].sep <= got[k].sep));
    if (t == 1) {
      ref = got;
      EXPECT_GT(got.back().index, size_t(1) << 19);
    } else {
      ASSERT_EQ(got.size(), ref.size());
      for (size_t k = 0; k < got.size(); k++)
        ASSERT_TRUE(got[k].index == ref[k].index && got[k].reg == ref[k].reg &&
                    got[k].num == ref[k].num && got[k].sep == ref[k].sep);
    }
  }
}

struct warned {
  int cache = 0, other = 0;
  std::string text;
};
void count_warning(void *u, int kind, const char *, const char *message) {
  warned *w = static_cast<warned *>(u);
  if (kind == TAV_WARN_CACHE) {
    w->cache++;
    w->text = message;
  } else {
    w->other++;
  }
}
int ignore_match(void *, const tav_match *) { return 0; }

// Rows in random sky order, more than the old pieces of 65,536: a cache
// that holds a band of regions but not the sky reads each region file
// once, and says that the rows touch more than it holds; the default
// budget holds every region the rows touch, and says nothing.
TEST_F(Match, RegionsReadOnceAndTheWarningOfASmallCache) {
  std::vector<double> ra, dec;
  positions(200000, 4, &ra, &dec);
  size_t whole = 0;
  ASSERT_EQ(tav_default_cache_bytes(dir.c_str(), nullptr, &whole), TAV_OK);
  struct setup {
    size_t cache;
    size_t rows;
    int warns;
  } setups[] = {{size_t(1) << 20, ra.size(), 1}, {whole, ra.size(), 0}, {size_t(1) << 20, 20, 0}};
  for (const setup &u : setups) {
    SCOPED_TRACE("cache " + std::to_string(u.cache) + " rows " + std::to_string(u.rows));
    tav_options op;
    tav_options_init(&op);
    op.cache_bytes = u.cache;
    tav_catalogue *c = nullptr;
    ASSERT_EQ(tav_open(dir.c_str(), &op, &c), TAV_OK);
    tav_query *q = tav_query_new(c);
    warned w;
    tav_set_warnings(q, count_warning, &w);
    tav_match_options o;
    tav_match_options_init(&o);
    o.threads = 3;
    for (int pass = 0; pass < 2; pass++) {
      tav_cache_stats before, after;
      tav_cache_info(c, &before);
      ASSERT_EQ(tav_crossmatch(q, ra.data(), dec.data(), u.rows, &o, ignore_match, nullptr), TAV_OK);
      tav_cache_info(c, &after);
      uint64_t reads = after.misses - before.misses;
      if (u.rows > 1000) {
        // Every region is touched; a few cones reach a neighbour read again.
        EXPECT_GE(reads, pass && u.cache == whole ? 0u : 9000u);
        EXPECT_LE(reads, pass && u.cache == whole ? 0u : 9537u * 11 / 10);
      }
    }
    EXPECT_EQ(w.cache, 2 * u.warns);
    EXPECT_EQ(w.other, 0);
    if (u.warns) {
      EXPECT_TRUE(std::regex_match(w.text, std::regex("the rows touch [0-9]+(\\.[0-9])? MiB of "
                                                      "region files, more than the 1 MiB cache: "
                                                      "regions will be read more than once")))
          << w.text;
    }
    tav_query_free(q);
    tav_close(c);
  }
}

// The default budget: the region files and a margin, at most a quarter of
// the memory; a catalogue that does not open gives its status and 0.
TEST_F(Match, DefaultCacheBytes) {
  size_t b = 1;
  EXPECT_EQ(tav_default_cache_bytes((dir + "/none").c_str(), nullptr, &b), TAV_NOTFOUND);
  EXPECT_EQ(b, 0u);
  ASSERT_EQ(tav_default_cache_bytes(dir.c_str(), (dir + "/bin").c_str(), &b), TAV_OK);
  uint64_t files = 0;
  char path[64];
  for (const char *band : {"N0000", "N0730", "N1500", "N2230", "N3000", "N3730", "N4500", "N5230",
                           "N6000", "N6730", "N7500", "N8230", "S0000", "S0730", "S1500", "S2230",
                           "S3000", "S3730", "S4500", "S5230", "S6000", "S6730", "S7500", "S8230"}) {
    std::string cmd = "du -bc '" + dir + "/" + band + "' | tail -1";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_TRUE(f && fgets(path, sizeof path, f));
    pclose(f);
    files += std::strtoull(path, nullptr, 10);
  }
  EXPECT_GT(b, files);
  EXPECT_LT(b, files * 2 + 9537u * 8192);
}

int stop_at_first(void *u, const tav_match *) {
  ++*static_cast<int *>(u);
  return 1;
}

TEST_F(Match, RefusedOptionsAndAStoppedSink) {
  double ra[] = {10, 20}, dec[] = {0, 0}, bad_radii[] = {5, NAN};
  struct bad {
    double radius;
    const double *radii;
    double lo, hi;
    int threads;
  } cases[] = {{-1, nullptr, -INFINITY, INFINITY, 0},   {NAN, nullptr, -INFINITY, INFINITY, 0},
               {700000, nullptr, -INFINITY, INFINITY, 0}, {5, bad_radii, -INFINITY, INFINITY, 0},
               {5, nullptr, 12, 10, 0},                  {5, nullptr, NAN, 10, 0},
               {5, nullptr, -INFINITY, INFINITY, -1}};
  tav_query *q = tav_query_new(cat);
  int calls = 0;
  for (const bad &b : cases) {
    tav_match_options o;
    tav_match_options_init(&o);
    o.radius_arcsec = b.radius;
    o.radii_arcsec = b.radii;
    o.mag_lo = b.lo;
    o.mag_hi = b.hi;
    o.threads = b.threads;
    EXPECT_EQ(tav_crossmatch(q, ra, dec, 2, &o, stop_at_first, &calls), TAV_RANGE);
    EXPECT_STRNE(tav_errmsg(q), "");
  }
  EXPECT_EQ(calls, 0);
  tav_match_options o;
  tav_match_options_init(&o);
  o.unmatched = 1;
  EXPECT_EQ(tav_crossmatch(q, ra, dec, 2, &o, stop_at_first, &calls), TAV_STOPPED);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(tav_crossmatch(q, nullptr, nullptr, 0, &o, stop_at_first, &calls), TAV_OK);
  EXPECT_EQ(calls, 1);
  tav_query_free(q);
}

}  // namespace
