// The library as a program meets it, through tav/tav.h alone, on
// catalogues written by tavmake: every way an open or a search can fail,
// and the region cache giving the same rows at any budget.
#include "tav/tav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../unit/locale.h"

namespace {

void remove_tree(const std::string &dir) {
  nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); },
       16, FTW_DEPTH | FTW_PHYS);
}

// A scratch directory (under TMPDIR when set), removed with everything in
// it at the end.
struct scratch {
  std::string dir;
  scratch() {
    const char *tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/tav-api-XXXXXX";
    if (mkdtemp(&t[0])) dir = t;
  }
  ~scratch() {
    if (!dir.empty()) remove_tree(dir);
  }
};

std::string make_cat(const scratch &s, const char *name, long stars, int seed) {
  std::string d = s.dir + "/" + name;
  std::string cmd = std::string("'") + TAVMAKE + "' synth '" + d + "' --stars " +
                    std::to_string(stars) + " --seed " + std::to_string(seed) + " --quiet";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return d;
}

std::string region_file(const std::string &dir, int region) {
  static const char *bands[] = {"N0000", "N0730", "N1500", "N2230", "N3000", "N3730",
                                "N4500", "N5230", "N6000", "N6730", "N7500", "N8230",
                                "S0000", "S0730", "S1500", "S2230", "S3000", "S3730",
                                "S4500", "S5230", "S6000", "S6730", "S7500", "S8230"};
  char name[32];
  std::snprintf(name, sizeof name, "/%04d.TAV", region);
  for (const char *b : bands) {
    std::string p = dir + "/" + b + name;
    if (access(p.c_str(), F_OK) == 0) return p;
  }
  return "";
}

// A copy of a catalogue whose files are hard links to the original's:
// a case that damages a file first makes it its own with own_file.
void link_tree(const std::string &from, const std::string &to) {
  DIR *d = opendir(from.c_str());
  ASSERT_NE(d, nullptr) << from;
  ASSERT_EQ(mkdir(to.c_str(), 0755), 0) << to;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    ASSERT_EQ(lstat((from + "/" + name).c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) link_tree(from + "/" + name, to + "/" + name);
    else ASSERT_EQ(link((from + "/" + name).c_str(), (to + "/" + name).c_str()), 0) << name;
  }
  closedir(d);
}

// Replaces a linked file by a copy of its own, so that writing to it
// leaves the shared original as it was.
void own_file(const std::string &path) {
  std::string tmp = path + ".own";
  FILE *in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr) << path;
  FILE *out = std::fopen(tmp.c_str(), "wb");
  ASSERT_NE(out, nullptr) << tmp;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ASSERT_EQ(std::fwrite(buf, 1, n, out), n);
  std::fclose(in);
  ASSERT_EQ(std::fclose(out), 0);
  ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

void write_file(const std::string &path, const std::string &bytes) {
  ASSERT_EQ(unlink(path.c_str()) == 0 || errno == ENOENT, true) << path;  // never through a link
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  ASSERT_EQ(std::fclose(f), 0);
}

// What a run handed on: each row as its identifier and the bits of
// every field, and the warnings.
struct outcome {
  std::vector<std::string> rows;
  std::vector<std::string> warnings;  // "kind|path|message"
  long stop_after = -1;               // the sink asks to stop after this many rows
};

int keep_row(void *u, const tav_star *s) {
  auto *o = static_cast<outcome *>(u);
  char id[12];
  std::string r = tav_star_id(s, id);
  for (double v : {s->ra, s->dec, s->pos_err, s->mag, s->mag_err, s->epoch, s->dist, s->pa})
    r.append(reinterpret_cast<const char *>(&v), sizeof v);
  r += std::to_string(s->band) + "/" + std::to_string(s->cls) + "/" + s->plate + "/" + s->multiple;
  o->rows.push_back(r);
  return o->stop_after >= 0 && (long)o->rows.size() >= o->stop_after;
}

void keep_warning(void *u, int kind, const char *path, const char *msg) {
  static_cast<outcome *>(u)->warnings.push_back(std::to_string(kind) + "|" + path + "|" + msg);
}

tav_catalogue *open_cat(const std::string &dir, size_t cache) {
  tav_options o;
  tav_options_init(&o);
  o.cache_bytes = cache;
  tav_catalogue *cat = nullptr;
  tav_open(dir.c_str(), &o, &cat);
  return cat;
}

// The search every row of the table starts from.
struct base {
  int lookup;  // 1: every star of region; 0: the cone
  double ra, dec, radius;
  int region;
};

void set_base(tav_query *q, const base &b) {
  tav_query_reset(q);
  if (b.lookup) ASSERT_EQ(tav_set_star(q, b.region, 0), TAV_OK);
  else ASSERT_EQ(tav_set_cone(q, b.ra, b.dec, b.radius), TAV_OK);
}

std::string replaced(std::string s, const std::string &key, const std::string &v) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), v);
  return s;
}

enum expect_rows { SAME, NONE, FIRST, WITHOUT_R, FIRST_K };

struct path_case {
  const char *name;
  // Done to a fresh catalogue in dir before the open (nullptr: the
  // intact one); r is the region of the search, its file has n stars.
  std::function<void(const std::string &dir, const std::string &rfile, int n)> damage;
  int open_status;
  const char *open_msg;  // @ stands for the directory
  // The search: the cone (or region r whole), then tweak, whose status
  // is the outcome when it is not TAV_OK (the query is then run as it
  // stands, and must be as it was).
  int lookup = 0;
  std::function<int(tav_query *)> tweak = nullptr;
  long stop_after = -1;
  int status = TAV_OK;
  const char *msg = "";
  int warn_kind = 0;               // the one warning expected, 0 none
  const char *warn_msg = nullptr;  // @ the region file; {k} {n} records kept, counted
  expect_rows rows = SAME;
};

const long kept_short = 2;  // whole records left in a region file cut short

TEST(Api, ErrorPaths) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string ref_dir = make_cat(s, "ref", 50000, 9);
  // The search: a 30' cone around the first star of a region holding a
  // few, so that it meets that region and its neighbours.
  tav_catalogue *ref = open_cat(ref_dir, 0);
  ASSERT_EQ(tav_catalogue_status(ref), TAV_OK) << tav_catalogue_errmsg(ref);
  tav_query *q = tav_query_new(ref);
  outcome whole;
  base b{};
  for (b.region = 4000; b.region < 9000; b.region++) {
    whole = outcome();
    ASSERT_EQ(tav_lookup(q, b.region, 0, keep_row, &whole), TAV_OK);
    if (whole.rows.size() >= 5) break;
  }
  ASSERT_GE(whole.rows.size(), 5u);
  std::string rtag = whole.rows[0].substr(0, 6);  // "RRRRR-"
  int n = (int)whole.rows.size();
  struct sink_star {
    double ra, dec;
  } first{};
  ASSERT_EQ(tav_lookup(q, b.region, 0,
                       [](void *u, const tav_star *st) {
                         *static_cast<sink_star *>(u) = {st->ra, st->dec};
                         return 1;
                       },
                       &first),
            TAV_STOPPED);
  b.ra = first.ra;
  b.dec = first.dec;
  b.radius = 30;
  outcome cone;
  ASSERT_EQ(tav_cone(q, b.ra, b.dec, b.radius, keep_row, &cone), TAV_OK);
  std::vector<std::string> cone_without_r;
  for (auto &r : cone.rows)
    if (r.compare(0, 6, rtag) != 0) cone_without_r.push_back(r);
  ASSERT_LT(cone_without_r.size(), cone.rows.size());
  ASSERT_GT(cone_without_r.size(), 0u);
  tav_query_free(q);
  tav_close(ref);

  auto truncate_to = [](const std::string &p, off_t len) {
    own_file(p);
    ASSERT_EQ(truncate(p.c_str(), len), 0);
  };
  const path_case cases[] = {
      {"missing directory", [](const std::string &d, const std::string &, int) { remove_tree(d); },
       TAV_NOTFOUND, "@/regions.bin: No such file or directory"},
      {"missing regions.bin", [](const std::string &d, const std::string &, int) {
         ASSERT_EQ(unlink((d + "/regions.bin").c_str()), 0);
       }, TAV_NOTFOUND, "@/regions.bin: No such file or directory"},
      {"missing regions.ind", [](const std::string &d, const std::string &, int) {
         ASSERT_EQ(unlink((d + "/regions.ind").c_str()), 0);
       }, TAV_NOTFOUND, "@/regions.ind: No such file or directory"},
      {"regions.bin a directory", [](const std::string &d, const std::string &, int) {
         ASSERT_EQ(unlink((d + "/regions.bin").c_str()), 0);
         ASSERT_EQ(mkdir((d + "/regions.bin").c_str(), 0755), 0);
       }, TAV_ERROR, "@/regions.bin: not a regular file"},
      {"regions.bin cut short", [&](const std::string &d, const std::string &, int) {
         truncate_to(d + "/regions.bin", 24 * 150 + 10);
       }, TAV_DAMAGED, "Region table @/regions.bin is damaged: 150 records for 96 index entries"},
      {"regions.ind of 2 entries", [&](const std::string &d, const std::string &, int) {
         truncate_to(d + "/regions.ind", 8);
       }, TAV_DAMAGED, "Region index @/regions.ind holds 2 entries, at least 3 needed"},
      {"regions.ind too large", [](const std::string &d, const std::string &, int) {
         write_file(d + "/regions.ind", std::string((1 << 20) + 4, '\0'));
       }, TAV_DAMAGED,
       "Region index @/regions.ind is 1048580 bytes, more than any catalogue needs (at most 1048576)"},
      {"region file missing", [](const std::string &, const std::string &rf, int) {
         ASSERT_EQ(unlink(rf.c_str()), 0);
       }, TAV_OK, "", 0, nullptr, -1, TAV_OK, "", TAV_WARN_OPEN, "@: No such file or directory", WITHOUT_R},
      {"region file header refused", [](const std::string &, const std::string &rf, int) {
         own_file(rf);
         FILE *f = std::fopen(rf.c_str(), "r+b");
         ASSERT_NE(f, nullptr);
         std::fputs("9999", f);
         std::fclose(f);
       }, TAV_OK, "", 0, nullptr, -1, TAV_OK, "", TAV_WARN_HEADER, "@: header length out of range",
       WITHOUT_R},
      {"region file short of its count", [&](const std::string &, const std::string &rf, int) {
         struct stat st;
         ASSERT_EQ(stat(rf.c_str(), &st), 0);
         truncate_to(rf, st.st_size - 12 * (n - kept_short) + 7);  // and part of one more
       }, TAV_OK, "", 1, nullptr, -1, TAV_OK, "", TAV_WARN_SHORT, "@: {k} of the {n} records its header counts",
       FIRST_K},
      {"region file cut inside its header", [&](const std::string &, const std::string &rf, int) {
         FILE *f = std::fopen(rf.c_str(), "rb");
         ASSERT_NE(f, nullptr);
         char len[5] = {0};
         ASSERT_EQ(std::fread(len, 1, 4, f), 4u);
         std::fclose(f);
         truncate_to(rf, std::atoi(len) - 13);  // inside its plate table
       }, TAV_OK, "", 1, nullptr, -1, TAV_OK, "", TAV_WARN_SHORT, "@: 0 of the {n} records its header counts",
       NONE},
      {"negative radius", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_cone(q, 10, 10, -1); }, -1, TAV_RANGE,
       "the radius must be from 0 to 10800 arcmin", 0, nullptr, SAME},
      {"inner radius above the outer", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_inner(q, 30.5); }, -1, TAV_RANGE,
       "the inner radius must be from 0 to the outer radius", 0, nullptr, SAME},
      {"magnitude limits reversed", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_mag(q, 12, 11.9); }, -1, TAV_RANGE,
       "the magnitude limits must be numbers with lo <= hi", 0, nullptr, SAME},
      {"identifier out of range", nullptr, TAV_OK, "", 1,
       [](tav_query *q) { return tav_set_star(q, 100000, 1); }, -1, TAV_RANGE,
       "a star is region 1 to 99999 and number 0 to 99999", 0, nullptr, SAME},
      {"deadline of zero", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_deadline(q, 0); }, -1, TAV_TIMEOUT,
       "the search took longer than its time limit", 0, nullptr, NONE},
      {"sink that stops", nullptr, TAV_OK, "", 0, nullptr, 1, TAV_STOPPED,
       "the row sink stopped the search", 0, nullptr, FIRST},
      // A deadline too long for the clock to count is none at all.
      {"deadline of INFINITY", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_deadline(q, INFINITY); }},
      {"deadline of 1e12 s", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_deadline(q, 1e12); }},
      {"deadline of 9.3e9 s", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_deadline(q, 9.3e9); }},
      {"deadline of a day", nullptr, TAV_OK, "", 0,
       [](tav_query *q) { return tav_set_deadline(q, 86400); }},
  };

  for (const path_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = ref_dir;
    if (c.damage) {
      dir = s.dir + "/d" + std::to_string(&c - cases);
      link_tree(ref_dir, dir);
    }
    std::string rfile = region_file(dir, b.region);
    if (c.damage) c.damage(dir, rfile, n);
    for (size_t budget : {(size_t)0, (size_t)1 << 30}) {
      SCOPED_TRACE(budget ? "cache" : "no cache");
      tav_catalogue *cat = open_cat(dir, budget);
      ASSERT_NE(cat, nullptr);
      EXPECT_EQ(tav_catalogue_status(cat), c.open_status);
      EXPECT_EQ(tav_catalogue_errmsg(cat), replaced(c.open_msg, "@", dir));
      tav_query *qq = tav_query_new(cat);
      ASSERT_NE(qq, nullptr);
      outcome o;
      o.stop_after = c.stop_after;
      tav_set_warnings(qq, keep_warning, &o);
      if (c.open_status != TAV_OK) {
        // Every search of a handle whose open failed says why it failed.
        EXPECT_EQ(tav_region_count(cat), 0);
        EXPECT_EQ(tav_cone(qq, b.ra, b.dec, b.radius, keep_row, &o), TAV_ERROR);
        EXPECT_EQ(tav_errmsg(qq), replaced(c.open_msg, "@", dir));
        EXPECT_EQ(tav_find_source(qq, "a", keep_row, &o), TAV_ERROR);
        EXPECT_EQ(tav_errmsg(qq), replaced(c.open_msg, "@", dir));
        EXPECT_TRUE(o.rows.empty());
      } else {
        set_base(qq, {c.lookup, b.ra, b.dec, b.radius, b.region});
        int st = c.tweak ? c.tweak(qq) : TAV_OK;
        std::string msg = tav_errmsg(qq);
        if (st == TAV_OK) {
          st = tav_run(qq, keep_row, &o);
          msg = tav_errmsg(qq);
        } else {
          EXPECT_EQ(tav_run(qq, keep_row, &o), TAV_OK);
        }
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(msg, c.msg);
        const auto &full = c.lookup ? whole.rows : cone.rows;
        std::vector<std::string> want;
        switch (c.rows) {
        case SAME: want = full; break;
        case NONE: break;
        case FIRST: want.assign(full.begin(), full.begin() + 1); break;
        case WITHOUT_R: want = cone_without_r; break;
        case FIRST_K: want.assign(full.begin(), full.begin() + kept_short); break;
        }
        EXPECT_EQ(o.rows, want);
        std::vector<std::string> warned;
        if (c.warn_kind) {
          std::string m = replaced(replaced(replaced(c.warn_msg, "@", rfile), "{k}",
                                            std::to_string(kept_short)),
                                   "{n}", std::to_string(n));
          warned.push_back(std::to_string(c.warn_kind) + "|" + rfile + "|" + m);
        }
        EXPECT_EQ(o.warnings, warned);
        tav_counts k;
        tav_query_counts(qq, &k);
        EXPECT_EQ(k.damaged, c.warn_kind ? 1 : 0);
        EXPECT_EQ(k.complete, 1);
      }
      tav_query_free(qq);
      tav_close(cat);
    }
  }
  // No case wrote through a link into the catalogue the others share.
  ref = open_cat(ref_dir, 0);
  q = tav_query_new(ref);
  outcome again;
  ASSERT_EQ(tav_lookup(q, b.region, 0, keep_row, &again), TAV_OK);
  EXPECT_EQ(again.rows, whole.rows);
  again = outcome();
  ASSERT_EQ(tav_cone(q, b.ra, b.dec, b.radius, keep_row, &again), TAV_OK);
  EXPECT_EQ(again.rows, cone.rows);
  tav_query_free(q);
  tav_close(ref);
}

// The same rows from a cache of any size: none, one that evicts all the
// time, and one that holds the whole sky; its figures add up.
TEST(Api, CacheBudgets) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 200000, 4);
  std::vector<base> cones;
  uint64_t x = 88172645463325252ull;
  auto u01 = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return (double)(x >> 11) * 0x1.0p-53;
  };
  for (int i = 0; i < 400; i++)
    cones.push_back({0, 360 * u01(), 180 / M_PI * std::asin(2 * u01() - 1), 90 * u01(), 0});

  std::vector<outcome> want;
  for (size_t budget : {(size_t)0, (size_t)1 << 20, (size_t)1 << 30}) {
    SCOPED_TRACE(budget);
    tav_catalogue *cat = open_cat(dir, budget);
    ASSERT_EQ(tav_catalogue_status(cat), TAV_OK);
    tav_query *q = tav_query_new(cat);
    tav_cache_stats st[2];
    long visits = 0;
    // Twice over: the second pass of the large cache reads no file.
    for (int pass = 0; pass < 2; pass++) {
      for (size_t i = 0; i < cones.size(); i++) {
        const base &c = cones[i];
        outcome o;
        ASSERT_EQ(tav_cone(q, c.ra, c.dec, c.radius, keep_row, &o), TAV_OK);
        tav_counts k;
        tav_query_counts(q, &k);
        visits += k.regions;
        o.warnings.push_back(std::to_string(k.regions) + " " + std::to_string(k.tested) + " " +
                             std::to_string(k.found));
        if (budget == 0 && pass == 0) want.push_back(o);
        else EXPECT_EQ(o.rows, want[i].rows) << i;
        EXPECT_EQ(o.warnings, want[i].warnings) << i;
      }
      tav_cache_info(cat, &st[pass]);
      EXPECT_EQ(st[pass].budget, budget);
      EXPECT_LE(st[pass].bytes, budget);
      EXPECT_EQ(st[pass].hits + st[pass].misses, budget ? (uint64_t)visits : 0u);
    }
    if (budget == (size_t)1 << 20) {
      // Evicted and read again: a good part of the first pass's files (the
      // clock keeps some of them, as a cyclic pass would lose them all).
      EXPECT_GT(st[1].misses - st[0].misses, st[0].misses / 4);
      EXPECT_GT(st[1].bytes, budget / 2);
    }
    if (budget == (size_t)1 << 30) {
      EXPECT_EQ(st[1].misses, st[0].misses);
      EXPECT_GT(st[0].bytes, (size_t)1 << 20);
    }
    tav_query_free(q);
    tav_close(cat);
  }
}

// A search that its limit stops inside a region file of more stars than
// one read takes counts the same records tested with the cache as
// without, and hands on the same rows.
TEST(Api, CacheCountsAsTheFiles) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string table = s.dir + "/dense.txt";
  std::string text;
  for (int i = 0; i < 3000; i++) {
    char line[96];
    std::snprintf(line, sizeof line, "%.6f %.6f 0.3 %.2f 0.1 0 0 A001 1990.5 F\n",
                  10 + (i % 60) * 0.002, 10 + (i / 60) * 0.002, 8 + (i % 17) * 0.5);
    text += line;
  }
  write_file(table, text);
  std::string dir = s.dir + "/cat";
  std::string cmd = std::string("'") + TAVMAKE + "' import '" + dir + "' '" + table + "' --quiet";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> counts;
  std::vector<outcome> got;
  for (size_t budget : {(size_t)0, (size_t)1 << 30}) {
    tav_catalogue *cat = open_cat(dir, budget);
    ASSERT_EQ(tav_catalogue_status(cat), TAV_OK) << tav_catalogue_errmsg(cat);
    tav_query *q = tav_query_new(cat);
    for (long limit : {5L, 2500L}) {
      ASSERT_EQ(tav_set_limit(q, limit), TAV_OK);
      got.emplace_back();
      ASSERT_EQ(tav_cone(q, 10.06, 10.05, 6, keep_row, &got.back()), TAV_OK);
      tav_counts k;
      tav_query_counts(q, &k);
      counts.push_back(std::to_string(k.regions) + " " + std::to_string(k.tested) + " " +
                       std::to_string(k.found) + " " + std::to_string(k.complete));
    }
    tav_query_free(q);
    tav_close(cat);
  }
  EXPECT_EQ(counts, std::vector<std::string>({"1 1000 6 0", "1 3000 2501 0", "1 1000 6 0", "1 3000 2501 0"}));
  EXPECT_EQ(got[2].rows, got[0].rows);
  EXPECT_EQ(got[3].rows, got[1].rows);
}

// A region file whose records are not numbered 1 to n in file order (here
// written backwards): the cache still hands its stars on in file order,
// with the counts of the files, for cones that take a few of its records,
// most of them or all, with and without a limit, and for its identifier.
TEST(Api, CacheKeepsFileOrder) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 2000000, 5);
  tav_catalogue *cat0 = open_cat(dir, 0);
  tav_query *q0 = tav_query_new(cat0);
  // A region of many stars near the equator, and the position of one of them.
  int region = 0;
  for (int reg = 4400; reg < 4700 && !region; reg++) {
    outcome o;
    ASSERT_EQ(tav_lookup(q0, reg, 0, keep_row, &o), TAV_OK);
    if (o.rows.size() >= 300) region = reg;
  }
  ASSERT_NE(region, 0);
  double pos[2] = {0, 0};
  ASSERT_EQ(tav_lookup(q0, region, 40,
                       [](void *u, const tav_star *st) {
                         double *p = static_cast<double *>(u);
                         p[0] = st->ra, p[1] = st->dec;
                         return 0;
                       },
                       pos),
            TAV_OK);
  tav_query_free(q0);
  tav_close(cat0);
  std::string path = region_file(dir, region);
  std::string bytes;
  {
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  size_t hlen = (size_t)std::atoi(bytes.substr(0, 4).c_str());
  size_t n = (bytes.size() - hlen) / 12;
  std::string back = bytes.substr(0, hlen);
  for (size_t i = n; i-- > 0;) back += bytes.substr(hlen + 12 * i, 12);
  write_file(path, back);

  std::vector<std::string> got[2];
  for (size_t budget : {(size_t)0, (size_t)1 << 30}) {
    tav_catalogue *cat = open_cat(dir, budget);
    ASSERT_EQ(tav_catalogue_status(cat), TAV_OK);
    tav_query *q = tav_query_new(cat);
    auto &g = got[budget ? 1 : 0];
    for (int pass = 0; pass < 2; pass++)  // the second from the cache
      for (double radius : {3.0, 20.0, 300.0})
        for (long limit : {0L, 7L}) {
          outcome o;
          tav_set_limit(q, limit);
          ASSERT_EQ(tav_cone(q, pos[0], pos[1], radius, keep_row, &o), TAV_OK);
          tav_counts k;
          tav_query_counts(q, &k);
          o.rows.push_back(std::to_string(k.regions) + " " + std::to_string(k.tested) + " " +
                           std::to_string(k.found) + " " + std::to_string(k.complete));
          g.insert(g.end(), o.rows.begin(), o.rows.end());
        }
    outcome o;
    tav_set_limit(q, 0);
    ASSERT_EQ(tav_lookup(q, region, 0, keep_row, &o), TAV_OK);
    EXPECT_EQ(o.rows.size(), n);
    g.insert(g.end(), o.rows.begin(), o.rows.end());
    tav_query_free(q);
    tav_close(cat);
  }
  EXPECT_GT(got[0].size(), 3 * n);
  EXPECT_EQ(got[1], got[0]);
}

// A query that leaves the distance or the position angle out finds the
// same stars with the same bits in every other field, with and without
// the cache (whose views decide on the cosine from unit vectors), on cones
// whose edges pass exactly through a star, on a pole and at the antipode.
TEST(Api, ColumnsLeftOut) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 300000, 11);
  struct cone {
    double ra, dec, radius, inner;
  };
  std::vector<cone> cones = {{10, 20, 0.5, 0},   {10, 20, 10, 0},  {200, -35, 60, 20},
                             {45, 60, 300, 0},   {0, 90, 120, 0},  {123, -89.9, 30, 10},
                             {300, 10, 10800, 0}, {300, 10, 10800, 10790}, {359.99, -0.01, 30, 0}};
  const unsigned dist = TAV_COLUMN(TAV_COL_DIST), pa = TAV_COLUMN(TAV_COL_PA);
  const unsigned sets[] = {TAV_COLUMNS_ALL, TAV_COLUMNS_ALL & ~(dist | pa), TAV_COLUMNS_ALL & ~dist,
                           TAV_COLUMNS_ALL & ~pa, TAV_COLUMN(TAV_COL_ID)};
  using stars = std::vector<tav_star>;
  auto keep = [](void *u, const tav_star *st) {
    static_cast<stars *>(u)->push_back(*st);
    return 0;
  };
  auto rows = [](const stars &v, unsigned cols) {
    outcome o;
    for (tav_star st : v) {
      if (!(cols & TAV_COLUMN(TAV_COL_DIST))) st.dist = NAN;
      if (!(cols & TAV_COLUMN(TAV_COL_PA))) st.pa = NAN;
      keep_row(&o, &st);
    }
    return o.rows;
  };
  {
    // Edges through stars: each outer radius and inner radius exactly the
    // distance of a star, and the double just inside.
    tav_catalogue *cat = open_cat(dir, 0);
    tav_query *q = tav_query_new(cat);
    // Two fixed cones and random ones (centres on the sphere, one by a
    // pole, radii from 6" to 10 degrees).
    std::vector<cone> around = {{10, 20, 60, 0}, {45, 60, 300, 0}};
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 8; i++)
      around.push_back({360 * u(g), i == 0 ? 89.5 : std::asin(2 * u(g) - 1) * 57.29577951308232,
                        0.1 * std::pow(6000.0, u(g)), 0});
    for (cone c : around) {
      stars v;
      ASSERT_EQ(tav_cone(q, c.ra, c.dec, c.radius, keep, &v), TAV_OK);
      cones.push_back(c);
      if (v.size() < 3) continue;
      std::sort(v.begin(), v.end(), [](const tav_star &a, const tav_star &b) { return a.dist < b.dist; });
      for (size_t i : {v.size() - 1, v.size() / 2, (size_t)1}) {
        double d = v[i].dist;
        cones.push_back({c.ra, c.dec, d, 0});
        cones.push_back({c.ra, c.dec, std::nextafter(d, 0.0), 0});
        cones.push_back({c.ra, c.dec, c.radius, d});
        cones.push_back({c.ra, c.dec, c.radius, std::nextafter(d, 1e9)});
      }
      // A centre on a star: its distance is 0, within a radius of 0.
      cones.push_back({v[0].ra, v[0].dec, 0, 0});
    }
    tav_query_free(q);
    tav_close(cat);
  }
  for (size_t budget : {(size_t)0, (size_t)1 << 30}) {
    tav_catalogue *cat = open_cat(dir, budget);
    ASSERT_EQ(tav_catalogue_status(cat), TAV_OK);
    tav_query *q = tav_query_new(cat);
    for (int pass = 0; pass < (budget ? 2 : 1); pass++)  // the second from the cache's views
      for (const cone &c : cones) {
        stars all;
        ASSERT_EQ(tav_set_columns(q, TAV_COLUMNS_ALL), TAV_OK);
        ASSERT_EQ(tav_set_cone(q, c.ra, c.dec, c.radius), TAV_OK);
        ASSERT_EQ(tav_set_inner(q, c.inner), TAV_OK);
        ASSERT_EQ(tav_run(q, keep, &all), TAV_OK);
        for (unsigned cols : sets) {
          stars got;
          ASSERT_EQ(tav_set_columns(q, cols), TAV_OK);
          ASSERT_EQ(tav_run(q, keep, &got), TAV_OK);
          // Compared whole, told in a line: the rows are bytes.
          std::vector<std::string> a = rows(got, TAV_COLUMNS_ALL), b = rows(all, cols);
          EXPECT_TRUE(a == b) << a.size() << " rows against " << b.size() << ", cone " << c.ra << " " << c.dec << " " << c.radius << " " << c.inner << " cols " << cols
              << " budget " << budget << " pass " << pass;
        }
      }
    // A sorted column is computed all the same.
    stars by_dist;
    ASSERT_EQ(tav_set_cone(q, 10, 20, 60), TAV_OK);
    ASSERT_EQ(tav_set_columns(q, TAV_COLUMN(TAV_COL_ID)), TAV_OK);
    ASSERT_EQ(tav_set_sort(q, TAV_COL_DIST, 0), TAV_OK);
    ASSERT_EQ(tav_run(q, keep, &by_dist), TAV_OK);
    ASSERT_FALSE(by_dist.empty());
    EXPECT_FALSE(std::isnan(by_dist[0].dist));
    EXPECT_TRUE(std::isnan(by_dist[0].pa));
    tav_query_free(q);
    tav_close(cat);
  }
  tav_catalogue *cat = open_cat(dir, 0);
  tav_query *q = tav_query_new(cat);
  // The reset gives every column back.
  ASSERT_EQ(tav_set_columns(q, 0), TAV_OK);
  tav_query_reset(q);
  stars one;
  ASSERT_EQ(tav_cone(q, 10, 20, 60, keep, &one), TAV_OK);
  ASSERT_FALSE(one.empty());
  EXPECT_FALSE(std::isnan(one[0].dist) || std::isnan(one[0].pa));
  tav_query_free(q);
  tav_close(cat);
}

// A source identifier of two stars hands both on and counts both look-ups;
// one that no star has counts nothing, whatever ran before.
TEST(Api, SourceCounts) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 50000, 9);
  write_file(dir + "/ids.tsv", "region\tnumber\trow\tsource_id\n4000\t1\t1\tpair\n"
                               "4000\t2\t2\tpair\n4001\t1\t3\tone\n");
  tav_catalogue *cat = open_cat(dir, 0);
  ASSERT_EQ(tav_catalogue_status(cat), TAV_OK);
  ASSERT_TRUE(tav_has_source_ids(cat));
  tav_query *q = tav_query_new(cat);
  auto counts = [&] {
    tav_counts k;
    tav_query_counts(q, &k);
    return std::to_string(k.regions) + " " + std::to_string(k.found) + " " + std::to_string(k.complete);
  };
  outcome pair, one, none;
  EXPECT_EQ(tav_find_source(q, "pair", keep_row, &pair), TAV_OK);
  EXPECT_EQ(counts(), "2 2 1");
  ASSERT_EQ(pair.rows.size(), 2u);
  EXPECT_EQ(pair.rows[0].substr(0, 11), "04000-00001");
  EXPECT_EQ(pair.rows[1].substr(0, 11), "04000-00002");
  EXPECT_EQ(tav_find_source(q, "one", keep_row, &one), TAV_OK);
  EXPECT_EQ(counts(), "1 1 1");
  EXPECT_EQ(tav_find_source(q, "nobody", keep_row, &none), TAV_NOTFOUND);
  EXPECT_STREQ(tav_errmsg(q), "no star has that source identifier");
  EXPECT_EQ(counts(), "0 0 1");
  EXPECT_TRUE(none.rows.empty());
  tav_query_free(q);
  tav_close(cat);
}

// The source map is read at the open: a damaged one fails it, with the
// file and the line, and every search of the handle says why.
TEST(Api, DamagedSourceMap) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 20000, 9);
  const std::string head = "region\tnumber\trow\tsource_id\n";
  const struct {
    std::string text;
    int status;
    const char *msg;  // @ the directory
  } cases[] = {
      {head + "4000\t1\t1\ta\n4000\t2\t2\tb c\n", TAV_OK, ""},
      {head + "4000\t1\t1\ta\n4000\t2\n", TAV_DAMAGED, "@/ids.tsv:3: not four fields separated by tabs"},
      {head + "4x00\t1\t1\ta\n", TAV_DAMAGED, "@/ids.tsv:2: not a region 1 to 99999 and a star 0 to 99999"},
      {head + "0\t1\t1\ta\n", TAV_DAMAGED, "@/ids.tsv:2: not a region 1 to 99999 and a star 0 to 99999"},
      {head + "4000\t100000\t1\ta\n", TAV_DAMAGED, "@/ids.tsv:2: not a region 1 to 99999 and a star 0 to 99999"},
      {"4000\t1\t1\ta\n", TAV_DAMAGED, "@/ids.tsv:1: not the header line of a source map"},
      {"", TAV_DAMAGED, "@/ids.tsv:0: no header line"},
      {head + std::string(600, 'x') + "\n", TAV_DAMAGED, "@/ids.tsv:2: a line longer than any identifier"},
      {head + "4000\t1\t1\ta" + std::string(1, '\0') + "b\n", TAV_DAMAGED, "@/ids.tsv:2: a NUL byte"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.msg);
    write_file(dir + "/ids.tsv", c.text);
    tav_catalogue *cat = open_cat(dir, 0);
    EXPECT_EQ(tav_catalogue_status(cat), c.status);
    EXPECT_EQ(tav_catalogue_errmsg(cat), replaced(c.msg, "@", dir));
    EXPECT_EQ(tav_has_source_ids(cat), c.status == TAV_OK);
    tav_query *q = tav_query_new(cat);
    outcome o;
    EXPECT_EQ(tav_find_source(q, "a", keep_row, &o), c.status ? TAV_ERROR : TAV_OK);
    EXPECT_EQ(o.rows.size(), c.status ? 0u : 1u);
    tav_query_free(q);
    tav_close(cat);
    // A program that shows no source identifiers opens it all the same.
    tav_options no;
    tav_options_init(&no);
    no.flags = TAV_OPEN_NO_SOURCES;
    ASSERT_EQ(tav_open(dir.c_str(), &no, &cat), TAV_OK);
    EXPECT_FALSE(tav_has_source_ids(cat));
    tav_close(cat);
  }
  // The map alone, for a program that reads tav's output.
  write_file(dir + "/ids.tsv", head + "4000\t2\t7\tsecond\n");
  tav_options only;
  tav_options_init(&only);
  only.flags = TAV_OPEN_SOURCES_ONLY;
  tav_catalogue *cat = nullptr;
  ASSERT_EQ(tav_open((dir + "/N0000/..").c_str(), &only, &cat), TAV_OK);
  EXPECT_STREQ(tav_source_id(cat, 4000, 2), "second");
  EXPECT_EQ(tav_source_id(cat, 4000, 1), nullptr);
  EXPECT_EQ(tav_source_id_width(cat), 6u);
  tav_query *q = tav_query_new(cat);
  EXPECT_EQ(tav_lookup(q, 4000, 2, keep_row, nullptr), TAV_ERROR);
  tav_query_free(q);
  tav_close(cat);
  ASSERT_EQ(tav_open((s.dir + "/nothing").c_str(), &only, &cat), TAV_OK);  // no map: none
  EXPECT_FALSE(tav_has_source_ids(cat));
  EXPECT_EQ(tav_source_id_width(cat), 0u);
  tav_close(cat);
}

// The stars of one source identifier are one run under the query's
// magnitude limits, sort, limit and deadline.
TEST(Api, SourceUnderTheQuerysLimits) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 50000, 9);
  // Every star of three regions shares one identifier.
  tav_catalogue *cat = open_cat(dir, 0);
  tav_query *q = tav_query_new(cat);
  std::string map = "region\tnumber\trow\tsource_id\n";
  std::vector<double> mags;
  for (int reg = 4000; reg < 4003; reg++) {
    ASSERT_EQ(tav_lookup(q, reg, 0,
                         [](void *u, const tav_star *st) {
                           static_cast<std::vector<double> *>(u)->push_back((float)st->mag);
                           return 0;
                         },
                         &mags),
              TAV_OK);
    tav_counts k;
    tav_query_counts(q, &k);
    for (long i = 1; i <= k.found; i++)
      map += std::to_string(reg) + "\t" + std::to_string(i) + "\t1\tshared\n";
  }
  tav_query_free(q);
  tav_close(cat);
  ASSERT_GE(mags.size(), 40u);
  write_file(dir + "/ids.tsv", map);
  cat = open_cat(dir, 0);
  ASSERT_EQ(tav_catalogue_status(cat), TAV_OK) << tav_catalogue_errmsg(cat);
  q = tav_query_new(cat);
  auto run = [&](outcome *o) {
    int st = tav_find_source(q, "shared", keep_row, o);
    tav_counts k;
    tav_query_counts(q, &k);
    return std::to_string(st) + " " + std::to_string(o->rows.size()) + " " +
           std::to_string(k.complete);
  };
  outcome all, five, bright, sorted, late;
  EXPECT_EQ(run(&all), "0 " + std::to_string(mags.size()) + " 1");
  ASSERT_EQ(tav_set_limit(q, 5), TAV_OK);
  EXPECT_EQ(run(&five), "0 5 0");
  EXPECT_EQ(std::vector<std::string>(all.rows.begin(), all.rows.begin() + 5), five.rows);
  ASSERT_EQ(tav_set_limit(q, 0), TAV_OK);
  std::vector<double> sorted_mags = mags;
  std::sort(sorted_mags.begin(), sorted_mags.end());
  double cut = sorted_mags[9];
  ASSERT_EQ(tav_set_mag(q, -INFINITY, cut), TAV_OK);
  run(&bright);
  EXPECT_EQ(bright.rows.size(), (size_t)(std::upper_bound(sorted_mags.begin(), sorted_mags.end(), cut) -
                                         sorted_mags.begin()));
  ASSERT_EQ(tav_set_mag(q, -INFINITY, INFINITY), TAV_OK);
  ASSERT_EQ(tav_set_sort(q, TAV_COL_MAG, 1), TAV_OK);
  ASSERT_EQ(tav_set_limit(q, 3), TAV_OK);
  EXPECT_EQ(run(&sorted), "0 3 0");
  std::vector<double> got;
  for (const std::string &r : sorted.rows) {
    double m;
    std::memcpy(&m, r.data() + 11 + 3 * sizeof(double), sizeof m);
    got.push_back((float)m);
  }
  EXPECT_EQ(got, std::vector<double>(sorted_mags.rbegin(), sorted_mags.rbegin() + 3));
  ASSERT_EQ(tav_set_deadline(q, 0), TAV_OK);
  EXPECT_EQ(run(&late), std::to_string(TAV_TIMEOUT) + " 0 1");
  EXPECT_STREQ(tav_errmsg(q), "the search took longer than its time limit");
  tav_query_free(q);
  tav_close(cat);
}

// With the region cache on, the trace still shows every region file: a
// file read is TAV_TRACE_FILE, one served from memory TAV_TRACE_CACHED
// with the bytes and records it holds.
TEST(Api, TraceWithTheCache) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 50000, 9);
  struct seen {
    std::vector<std::string> lines;
  };
  auto trace = [](void *u, int kind, const char *path, long bytes, int records) {
    const char *name = std::strrchr(path, '/');
    static_cast<seen *>(u)->lines.push_back(std::to_string(kind) + " " + (name ? name + 1 : path) +
                                            (kind == TAV_TRACE_CACHED
                                                 ? " " + std::to_string(bytes / 12 == records)
                                                 : std::string()));
  };
  std::vector<std::string> files[2];
  for (size_t budget : {(size_t)0, (size_t)1 << 30}) {
    tav_catalogue *cat = open_cat(dir, budget);
    tav_query *q = tav_query_new(cat);
    seen first, second;
    tav_set_trace(q, trace, &first);
    outcome o;
    ASSERT_EQ(tav_cone(q, 100, 20, 120, keep_row, &o), TAV_OK);
    tav_set_trace(q, trace, &second);
    ASSERT_EQ(tav_cone(q, 100, 20, 120, keep_row, &o), TAV_OK);
    tav_query_free(q);
    tav_close(cat);
    std::vector<std::string> opened;
    for (const std::string &l : first.lines)
      if (l[0] == '0' + TAV_TRACE_FILE) opened.push_back(l.substr(2));
    ASSERT_GT(opened.size(), 3u);
    files[budget != 0] = opened;
    std::vector<std::string> want;
    if (budget) {
      EXPECT_EQ(first.lines.size(), opened.size());  // every file read once, for the cache
      for (const std::string &f : opened) want.push_back(std::to_string(TAV_TRACE_CACHED) + " " + f + " 1");
      EXPECT_EQ(second.lines, want);
    } else {
      EXPECT_EQ(second.lines, first.lines);
    }
  }
  EXPECT_EQ(files[1], files[0]);
}

// Options structs carry their size: one not set up by its _init function
// is refused, an older (shorter) one takes the defaults for what it
// lacks, a newer (longer) one is taken when what this library does not
// know is zero.
TEST(Api, OptionsCarryTheirSize) {
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 20000, 3);
  struct newer {
    tav_options o;
    uint64_t more;
  };
  auto open_with = [&](const tav_options *o) {
    tav_catalogue *cat = nullptr;
    int st = tav_open(dir.c_str(), o, &cat);
    std::string m = tav_catalogue_errmsg(cat);
    tav_close(cat);
    return std::to_string(st) + (m.empty() ? "" : " " + m);
  };
  tav_options zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(open_with(&zero), "5 tav_open: the options were not set up by tav_options_init");
  tav_options good;
  tav_options_init(&good);
  EXPECT_EQ(good.size, sizeof good);
  EXPECT_EQ(open_with(&good), "0");
  newer n;
  std::memset(&n, 0xff, sizeof n);
  tav_options_init_size(&n.o, sizeof n);
  EXPECT_EQ(n.o.size, sizeof n);
  EXPECT_EQ(n.more, 0u);  // the library zeroes what it does not know
  EXPECT_EQ(open_with(&n.o), "0");
  n.more = 1;
  EXPECT_EQ(open_with(&n.o), std::string("5 tav_open: the options ask for more than this libtav ") +
                                 tav_version() + " knows");
  tav_options older;
  tav_options_init(&older);
  older.size = offsetof(tav_options, flags) + sizeof older.flags;
  EXPECT_EQ(open_with(&older), "0");

  tav_catalogue *cat = open_cat(dir, 0);
  tav_query *q = tav_query_new(cat);
  const double ra = 100, dec = 20;
  auto match = [&](const tav_match_options *o) {
    return tav_crossmatch(q, &ra, &dec, 1, o, [](void *, const tav_match *) { return 0; }, nullptr);
  };
  tav_match_options m;
  tav_match_options_init(&m);
  EXPECT_EQ(m.size, sizeof m);
  EXPECT_EQ(match(&m), TAV_OK);
  m.size = 0;
  EXPECT_EQ(match(&m), TAV_RANGE);
  EXPECT_STREQ(tav_errmsg(q), "tav_crossmatch: the options were not set up by tav_match_options_init");
  tav_counts k;
  std::memset(&k, 0x5a, sizeof k);
  tav_query_counts_size(q, &k, offsetof(tav_counts, complete));  // an older, shorter struct
  EXPECT_EQ(k.complete, 0x5a5a5a5a);                              // left alone
  tav_query_free(q);
  tav_close(cat);
}

// The library's numbers do not depend on the locale: a program that sets
// one with a decimal comma (as Python's locale.setlocale does) finds the
// stars it finds in the "C" locale.
TEST(Api, DecimalCommaLocale) {
  if (decimal_comma_dir().empty())
    GTEST_SKIP() << "localedef or the de_DE sources are missing (package locales)";
  scratch s;
  ASSERT_FALSE(s.dir.empty());
  std::string dir = make_cat(s, "cat", 200000, 5);
  outcome c_rows, comma_rows;
  for (outcome *o : {&c_rows, &comma_rows}) {
    if (o == &comma_rows) {
      ASSERT_TRUE(use_decimal_comma(LC_NUMERIC));
    }
    tav_catalogue *cat = open_cat(dir, 0);
    tav_query *q = tav_query_new(cat);
    EXPECT_EQ(tav_cone(q, 279.2346, -10.7836, 40, keep_row, o), TAV_OK);
    tav_query_free(q);
    tav_close(cat);
  }
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_GT(c_rows.rows.size(), 5u);
  EXPECT_EQ(comma_rows.rows, c_rows.rows);
}

}  // namespace

// The one identifier spelling and the one size reading, which every
// program and Python take from here.
TEST(Api, IdentifierAndSizeTexts) {
  struct {
    const char *text;
    int status, region, number;
  } ids[] = {{"05708-00236", TAV_OK, 5708, 236}, {"0570800236", TAV_OK, 5708, 236},
             {"1316-161", TAV_OK, 1316, 161},    {"1-0", TAV_OK, 1, 0},
             {"99999-99999", TAV_OK, 99999, 99999}, {"0000012345", TAV_RANGE, 0, 0},
             {"057080023", TAV_RANGE, 0, 0},     {"05708002366", TAV_RANGE, 0, 0},
             {"123456-1", TAV_RANGE, 0, 0},      {"1-123456", TAV_RANGE, 0, 0},
             {"1--2", TAV_RANGE, 0, 0},          {"-5", TAV_RANGE, 0, 0},
             {"5-", TAV_RANGE, 0, 0},            {" 1-2", TAV_RANGE, 0, 0},
             {"1-2 ", TAV_RANGE, 0, 0},          {"", TAV_RANGE, 0, 0},
             {"12a45-1", TAV_RANGE, 0, 0}};
  for (const auto &c : ids) {
    int r = -1, n = -1;
    EXPECT_EQ(tav_parse_star_id(c.text, &r, &n), c.status) << c.text;
    if (c.status == TAV_OK) {
      EXPECT_EQ(r, c.region) << c.text;
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
  struct {
    const char *text;
    int status;
    uint64_t bytes;
  } sizes[] = {{"0", TAV_OK, 0},
               {"4096", TAV_OK, 4096},
               {"12B", TAV_OK, 12},
               {"256M", TAV_OK, 256ull << 20},
               {"256MiB", TAV_OK, 256ull << 20},
               {"256mib", TAV_OK, 256ull << 20},
               {"256MB", TAV_OK, 256000000ull},
               {"1G", TAV_OK, 1ull << 30},
               {"1GB", TAV_OK, 1000000000ull},
               {"64k", TAV_OK, 65536},
               {"64kB", TAV_OK, 64000},
               {"8388608G", TAV_OK, 1ull << 53},
               {"8388609G", TAV_RANGE, 0},
               {"99999999999999999999", TAV_RANGE, 0},
               {"", TAV_RANGE, 0},
               {"M", TAV_RANGE, 0},
               {"-1", TAV_RANGE, 0},
               {"1.5G", TAV_RANGE, 0},
               {"1 G", TAV_RANGE, 0},
               {"1T", TAV_RANGE, 0}};
  for (const auto &c : sizes) {
    uint64_t b = 777;
    EXPECT_EQ(tav_parse_size(c.text, &b), c.status) << c.text;
    if (c.status == TAV_OK) {
      EXPECT_EQ(b, c.bytes) << c.text;
    }
  }
}

// Sexagesimal and decimal angles as tav reads them, and what a table's
// cell may not hold.
TEST(Api, ParseAngle) {
  struct {
    const char *text;
    int status, parts;
    double value;
  } cases[] = {
      {"101.2871", TAV_OK, 1, 101.2871},
      {"06 45 08.92", TAV_OK, 3, 6 + (45 + 8.92 / 60) / 60},
      {"-16:42:58.0", TAV_OK, 3, -16 - (42 + 58.0 / 60) / 60},
      {" - 16 42 58 ", TAV_OK, 3, -16 - (42 + 58.0 / 60) / 60},
      {"-00 30", TAV_OK, 2, -0.5},
      {"+05 13 29.9552", TAV_OK, 3, 5 + (13 + 29.9552 / 60) / 60},
      {"12 34.5", TAV_OK, 2, 12 + 34.5 / 60},
      {"", TAV_RANGE, 0, 0},
      {"  ", TAV_RANGE, 0, 0},
      {"06 60 00", TAV_RANGE, 0, 0},
      {"06 45 60", TAV_RANGE, 0, 0},
      {"6.5 30", TAV_RANGE, 0, 0},
      {"12 -30", TAV_RANGE, 0, 0},
      {"1 2 3 4", TAV_RANGE, 0, 0},
      {"06:45:", TAV_RANGE, 0, 0},
      {"12h30m", TAV_RANGE, 0, 0},
      {"12,5", TAV_RANGE, 0, 0},
      {"1e2", TAV_RANGE, 0, 0},
      {"+-1", TAV_RANGE, 0, 0},
      {".", TAV_RANGE, 0, 0},
      {"06 45 08.92x", TAV_RANGE, 0, 0},
  };
  for (const auto &c : cases) {
    double v = -1;
    int parts = -1;
    ASSERT_EQ(tav_parse_angle(c.text, &v, &parts), c.status) << "'" << c.text << "'";
    if (c.status != TAV_OK) continue;
    EXPECT_EQ(parts, c.parts) << c.text;
    EXPECT_EQ(v, c.value) << c.text;  // the same bits, not only near
  }
}

TEST(Api, ColumnNameClashes) {
  const char *own[] = {"tav_id", "sep_arcsec", "n_matches", "tav_id_1"};
  struct {
    const char *in, *out;
  } cases[] = {{"ra", "ra"}, {"sep_arcsec", "sep_arcsec_1"}, {"tav_id", "tav_id_2"}, {"", ""}};
  char buf[64];
  for (const auto &c : cases) {
    ASSERT_EQ(tav_column_name(c.in, own, 4, buf, sizeof buf), TAV_OK) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
  EXPECT_EQ(tav_column_name("sep_arcsec", own, 4, buf, 12), TAV_RANGE);
  EXPECT_EQ(tav_column_name("ra", nullptr, 0, buf, 3), TAV_OK);
}

// The fingerprint and the counts beside it, on the files a search reads.
struct identity {
  int status;
  tav_catalogue_info info;
};
static identity describe_dir(const std::string &dir, unsigned flags = 0) {
  tav_options opt;
  tav_options_init(&opt);
  opt.flags = flags;
  tav_catalogue *cat = nullptr;
  tav_open(dir.c_str(), &opt, &cat);
  identity id{};
  std::memset(&id.info, 0x55, sizeof id.info);
  id.status = tav_describe(cat, &id.info);
  tav_close(cat);
  return id;
}

// The same files give the same fingerprint wherever they lie, and a
// known one for a sky tavmake writes from a fixed seed (the same text on
// every host: the cross builds hash the same bytes).
TEST(Identity, SameFilesSameFingerprint) {
  scratch s;
  std::string a = make_cat(s, "a", 2000, 7);
  std::string b = s.dir + "/elsewhere";
  link_tree(a, b);
  identity ia = describe_dir(a), ib = describe_dir(b);
  ASSERT_EQ(ia.status, TAV_OK);
  EXPECT_STREQ(ia.info.fingerprint, "a97bd56f5c8692484af57fb02f223f18f8702dada919531050b881227f41e308");
  EXPECT_STREQ(ib.info.fingerprint, ia.info.fingerprint);
  EXPECT_EQ(ia.info.regions, 9537);
  EXPECT_EQ(ia.info.region_files, 9537);
  EXPECT_EQ(ia.info.missing + ia.info.damaged + ia.info.first_missing + ia.info.first_damaged, 0);
  EXPECT_EQ(ia.info.stars, 2000u);
  EXPECT_EQ(ia.info.table_bytes, 9537u * 24 + 96 * 4);
  EXPECT_EQ(ia.info.source_bytes, 0u);
  // Tables read from elsewhere, and a program that reads no source map,
  // see the same catalogue.
  tav_options opt;
  tav_options_init(&opt);
  std::string bin = a + "/bin";
  opt.tables_dir = bin.c_str();
  opt.flags = TAV_OPEN_NO_SOURCES;
  tav_catalogue *cat = nullptr;
  ASSERT_EQ(tav_open(a.c_str(), &opt, &cat), TAV_OK);
  char fp[TAV_FINGERPRINT_SIZE];
  EXPECT_EQ(tav_fingerprint(cat, fp, sizeof fp), TAV_OK);
  EXPECT_STREQ(fp, ia.info.fingerprint);
  EXPECT_EQ(tav_fingerprint(cat, fp, sizeof fp - 1), TAV_RANGE);
  tav_close(cat);
}

// Each change a search would see gives another fingerprint, and the
// counts name it.
TEST(Identity, EachDifferenceShows) {
  scratch s;
  std::string base = make_cat(s, "base", 2000, 7);
  const std::string fp0 = describe_dir(base).info.fingerprint;
  struct change {
    const char *name;
    std::function<void(const std::string &)> make;
    long missing, damaged;
    int first_missing, first_damaged;
    long long region_bytes, source_bytes;  // differences from the base
  };
  auto header_len = [](const std::string &path) {
    char h[5] = {0};
    FILE *f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(std::fread(h, 1, 4, f), 4u);
    std::fclose(f);
    return std::atoi(h);
  };
  const std::string r40 = region_file(base, 4000);
  struct stat st;
  ASSERT_EQ(stat(r40.c_str(), &st), 0);
  const long long r40_size = st.st_size;
  std::vector<change> changes = {
      {"a region file gone",
       [&](const std::string &d) { ASSERT_EQ(unlink(region_file(d, 4000).c_str()), 0); }, 1, 0,
       4000, 0, -r40_size, 0},
      {"a region file cut short",
       [&](const std::string &d) {
         std::string p = region_file(d, 4000);
         own_file(p);
         ASSERT_EQ(truncate(p.c_str(), r40_size - 1), 0);
       },
       0, 1, 0, 4000, -1, 0},
      {"a header byte changed",
       [&](const std::string &d) {
         std::string p = region_file(d, 4000);
         own_file(p);
         FILE *f = std::fopen(p.c_str(), "r+b");
         long at = header_len(p) - 2;  // a digit of the last epoch
         std::fseek(f, at, SEEK_SET);
         int c = std::fgetc(f);
         ASSERT_TRUE(c >= '0' && c <= '9') << c;
         std::fseek(f, at, SEEK_SET);
         std::fputc(c == '9' ? '8' : c + 1, f);
         std::fclose(f);
       },
       0, 0, 0, 0, 0, 0},
      {"another region table",
       [&](const std::string &d) {
         std::string p = d + "/regions.bin";
         own_file(p);
         FILE *f = std::fopen(p.c_str(), "r+b");
         std::fseek(f, 4, SEEK_SET);  // the first record's spare field
         std::fputc(0x7f, f);
         std::fclose(f);
       },
       0, 0, 0, 0, 0, 0},
      {"a source map beside it",
       [&](const std::string &d) { write_file(d + "/ids.tsv", "region\tnumber\trow\tsource_id\n"); },
       0, 0, 0, 0, 0, 28},
  };
  std::vector<std::string> seen = {fp0};
  const identity base_id = describe_dir(base);
  for (size_t k = 0; k < changes.size(); k++) {
    const change &c = changes[k];
    std::string d = s.dir + "/c" + std::to_string(k);
    link_tree(base, d);
    c.make(d);
    identity id = describe_dir(d);
    ASSERT_EQ(id.status, TAV_OK) << c.name;
    for (const std::string &f : seen) EXPECT_NE(f, id.info.fingerprint) << c.name;
    seen.push_back(id.info.fingerprint);
    EXPECT_EQ(id.info.missing, c.missing) << c.name;
    EXPECT_EQ(id.info.damaged, c.damaged) << c.name;
    EXPECT_EQ(id.info.first_missing, c.first_missing) << c.name;
    EXPECT_EQ(id.info.first_damaged, c.first_damaged) << c.name;
    EXPECT_EQ((long long)id.info.region_bytes - (long long)base_id.info.region_bytes, c.region_bytes)
        << c.name;
    EXPECT_EQ((long long)id.info.source_bytes, c.source_bytes) << c.name;
    EXPECT_EQ(id.info.regions, 9537) << c.name;
  }
  // A handle that searches nothing has no fingerprint.
  identity bad = describe_dir(s.dir + "/none");
  EXPECT_EQ(bad.status, TAV_ERROR);
  EXPECT_EQ(bad.info.regions, 0);
  EXPECT_EQ(bad.info.fingerprint[0], '\0');
  EXPECT_EQ(describe_dir(base, TAV_OPEN_SOURCES_ONLY).status, TAV_ERROR);
}

// What a handle answers of its source map: every star's identifier, the
// stars of each identifier, the width.
struct source_answers {
  int status = -1;
  size_t width = 0;
  std::vector<std::string> by_star;  // "region-number=id" of every star with one
  std::vector<std::string> by_id;    // "id: stars" for each identifier asked
};
static source_answers ask_sources(const std::string &dir, const std::vector<std::string> &ids) {
  source_answers a;
  tav_catalogue *cat = nullptr;
  a.status = tav_open(dir.c_str(), nullptr, &cat);
  if (a.status == TAV_OK) {
    a.width = tav_source_id_width(cat);
    for (int r = 1; r <= 9537; r++)
      for (int n = 1; n <= 20; n++)
        if (const char *s = tav_source_id(cat, r, n))
          a.by_star.push_back(std::to_string(r) + "-" + std::to_string(n) + "=" + s);
    tav_query *q = tav_query_new(cat);
    for (const std::string &id : ids) {
      outcome o;
      int st = tav_find_source(q, id.c_str(), keep_row, &o);
      std::string line = id + ": " + tav_status_name(st);
      for (const std::string &r : o.rows) line += " " + r.substr(0, 11);
      a.by_id.push_back(line);
    }
    tav_query_free(q);
  }
  tav_close(cat);
  return a;
}

// tavmake writes the map with its index, through which the library reads
// only what it is asked for: every answer is the one of the map read
// whole, and an index that does not describe its map is passed over.
TEST(Sources, IndexAnswersAsTheWholeMap) {
  scratch s;
  // Identifiers alike but for their last digits, some shared by several
  // stars, one empty-looking in a crowd of others: 3000 rows.
  std::string table = "ra,dec,mag,source_id\n";
  std::vector<std::string> ids;
  for (int k = 0; k < 3000; k++) {
    std::string id = k % 10 == 3 ? "shared " + std::to_string(k % 7) : "Gaia DR3 " + std::to_string(4000000 + k);
    char row[96];
    std::snprintf(row, sizeof row, "%.6f,%.6f,%.2f,", std::fmod(k * 137.508, 360.0),
                  std::asin(std::fmod(k * 0.6180339887, 2.0) - 1) * 57.29577951308232, 10 + k % 7 * 0.5);
    table += row + id + "\n";
    if (k < 40 || k % 10 == 3) ids.push_back(id);
  }
  ids.push_back("Gaia DR3 1");  // no such star
  ids.push_back("");
  write_file(s.dir + "/t.csv", table);
  const std::string dir = s.dir + "/cat";
  std::string cmd = std::string("'") + TAVMAKE + "' import '" + dir + "' '" + s.dir +
                    "/t.csv' --header --columns ra=ra,dec=dec,mag=mag --set mag_e=0.05 "
                    "--set pos_e=0.1 --id-column source_id --quiet";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  struct stat st;
  ASSERT_EQ(stat((dir + "/ids.idx").c_str(), &st), 0) << "tavmake wrote no index";
  const std::string whole = s.dir + "/whole";
  link_tree(dir, whole);
  ASSERT_EQ(unlink((whole + "/ids.idx").c_str()), 0);
  const source_answers want = ask_sources(whole, ids), got = ask_sources(dir, ids);
  ASSERT_EQ(want.status, TAV_OK);
  EXPECT_EQ(want.by_star.size(), 3000u);
  EXPECT_EQ(got.status, TAV_OK);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.by_star, want.by_star);
  EXPECT_EQ(got.by_id, want.by_id);
  EXPECT_NE(want.by_id[3].find("ok"), std::string::npos) << want.by_id[3];  // a shared one, found

  // Indexes that are not this map's: the map is read whole, and answers
  // as it says.
  auto read = [](const std::string &p) {
    std::string b;
    FILE *f = std::fopen(p.c_str(), "rb");
    for (int c; f && (c = std::fgetc(f)) != EOF;) b.push_back((char)c);
    if (f) std::fclose(f);
    return b;
  };
  const std::string tsv = read(dir + "/ids.tsv"), idx = read(dir + "/ids.idx");
  std::string renamed = tsv;
  size_t at = renamed.find("\tGaia DR3 4000000\n");
  ASSERT_NE(at, std::string::npos);
  renamed.replace(at, 18, "\tGaia DR3 4000000 renamed\n");
  struct {
    const char *name;
    std::string tsv, idx;
  } cases[] = {
      {"the map changed", renamed, idx},
      {"the index cut short", tsv, idx.substr(0, idx.size() - 8)},
      {"not an index", tsv, "TAVIDX9\n" + idx.substr(8)},
      {"an empty index", tsv, ""},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    std::string d = s.dir + "/bad" + std::to_string(k);
    link_tree(dir, d);
    write_file(d + "/ids.tsv", cases[k].tsv);
    write_file(d + "/ids.idx", cases[k].idx);
    std::string w = s.dir + "/badwhole" + std::to_string(k);
    link_tree(d, w);
    ASSERT_EQ(unlink((w + "/ids.idx").c_str()), 0);
    source_answers a = ask_sources(d, ids), b = ask_sources(w, ids);
    EXPECT_EQ(a.status, TAV_OK) << cases[k].name;
    EXPECT_EQ(a.by_star, b.by_star) << cases[k].name;
    EXPECT_EQ(a.by_id, b.by_id) << cases[k].name;
  }
  EXPECT_NE(ask_sources(s.dir + "/bad0", {"Gaia DR3 4000000 renamed"}).by_id[0].find("ok"),
            std::string::npos);

  // A line spoilt in place (same size, the index still matching): the
  // open no longer reads every line, so it opens; that region's lines
  // from the spoilt one on lose their identifiers, the rest keep theirs.
  std::string spoilt = tsv;
  size_t line = spoilt.find("\n", spoilt.find("\n") + 1) + 1;  // the second star's line
  spoilt[line] = 'x';
  std::string d = s.dir + "/spoilt";
  link_tree(dir, d);
  write_file(d + "/ids.tsv", spoilt);
  source_answers a = ask_sources(d, {});
  ASSERT_EQ(a.status, TAV_OK);
  EXPECT_LT(a.by_star.size(), want.by_star.size());
  EXPECT_EQ(a.by_star.front(), want.by_star.front());
  EXPECT_EQ(a.by_star.back(), want.by_star.back());
}
