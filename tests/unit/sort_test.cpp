// The library's one sort (src/api/sort.cpp): tav's ranked list under
// TAV_COMPAT_TAV, which tav's sorted output must keep star for star, and
// the library's own order, which keeps only the best `limit` stars.
// Stars are offered to a query as the scan offers them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tav.h"
#include "tav/api.h"

namespace {

tav_star star(int reg, double dist, int num = 1, double mag = 10.0) {
  tav_star s{};
  s.region = reg;
  s.number = num;
  s.dist = dist;
  s.mag = mag;
  s.ra = 10.0;
  s.dec = 20.0;
  s.multiple = 'F';
  s.epoch = NAN;
  return s;
}

// A query with no catalogue behind it: only its sort is used.
struct sorter {
  tav_catalogue cat;
  tav_query *q = tav_query_new(&cat);
  std::vector<tav_star> out;
  std::vector<std::string> trace;
  sorter(int col, int dir, long limit, int compat = TAV_COMPAT_TAV) {
    q->p.compat = compat;
    q->p.sort_col = col;
    q->p.sort_dir = dir;
    q->p.limit = limit;
    q->sink = [](void *u, const tav_star *s) {
      static_cast<sorter *>(u)->out.push_back(*s);
      return 0;
    };
    q->sink_user = this;
    sort_begin(q);
  }
  ~sorter() { tav_query_free(q); }
  void offer(const tav_star &s) {
    q->n_found++;
    sort_offer(q, s);
  }
  // The regions handed on, best first.
  std::vector<int> regions() {
    out.clear();
    EXPECT_EQ(sort_hand_on(q), TAV_OK);
    std::vector<int> r;
    for (const tav_star &s : out) r.push_back(s.region);
    sort_end(q);
    return r;
  }
};

TEST(Sort, RankedListKeepsTheBestInOrder) {
  sorter k(11, 1, 3);
  for (double d : {5, 1, 4, 2, 3, 9}) k.offer(star((int)d, d));
  EXPECT_EQ(k.regions(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(k.q->complete, 0);
}

// Equal keys: without a tie-break (columns 2 and 3) the star found first
// stays ahead and a full list refuses a star equal to its worst; with one
// the identifier decides, in the direction of the sort.
TEST(Sort, TiesAndDirection) {
  for (int compat : {TAV_COMPAT_TAV, TAV_COMPAT_NONE}) {
    SCOPED_TRACE(compat);
    {
      sorter k(2, 1, 3, compat);
      for (int reg : {7, 3, 9, 1}) k.offer(star(reg, 1));
      EXPECT_EQ(k.regions(), (std::vector<int>{7, 3, 9}));
    }
    const tav_star s[] = {star(5, 2.0, 1),       star(3, 2.0, 9, 11.0), star(3, 2.0, 9, 10.0),
                          star(3, 2.0, 2),       star(8, 1.0),          star(1, 3.0)};
    {
      sorter k(11, 1, 10, compat);
      for (const tav_star &x : s) k.offer(x);
      EXPECT_EQ(k.regions(), (std::vector<int>{8, 3, 3, 3, 5, 1}));
      std::vector<std::pair<int, double>> got;
      for (const tav_star &x : k.out) got.push_back({x.number, x.mag});
      EXPECT_EQ(got, (std::vector<std::pair<int, double>>{
                         {1, 10.0}, {2, 10.0}, {9, 10.0}, {9, 11.0}, {1, 10.0}, {1, 10.0}}));
    }
    {
      sorter k(11, -1, 10, compat);  // -s -11: distances and tie-break reversed
      for (const tav_star &x : s) k.offer(x);
      EXPECT_EQ(k.regions(), (std::vector<int>{1, 5, 3, 3, 3, 8}));
    }
    {
      sorter k(11, -1, 2, compat);  // descending keeps the largest
      for (const tav_star &x : s) k.offer(x);
      EXPECT_EQ(k.regions(), (std::vector<int>{1, 5}));
    }
    {
      sorter k(11, 1, 1, compat);
      for (const tav_star &x : {star(1, 5), star(2, 7), star(3, 3), star(4, 3)}) k.offer(x);
      EXPECT_EQ(k.regions(), (std::vector<int>{3}));  // equal distance, larger region refused
    }
  }
}

// Each column: the smaller key first (the larger with -1), against a
// tie-break that says otherwise, in both orders; and a missing epoch,
// which tav prints as 2000 and the library puts last.
TEST(Sort, EveryColumn) {
  auto lo_hi = [](int col, tav_star &a, tav_star &b) {
    switch (col) {
    case 1: a.region = 1; b.region = 2; break;
    case 2: a.ra = 1; b.ra = 2; break;
    case 3: a.dec = -2; b.dec = 1; break;
    case 4: a.pos_err = 0.1; b.pos_err = 0.2; break;
    case 5: a.mag = 9; b.mag = 11; break;
    case 6: a.mag_err = 0.1; b.mag_err = 0.3; break;
    case 7: a.band = -1; b.band = 1; break;
    case 8: a.cls = 0; b.cls = 3; break;
    case 9: std::strcpy(a.plate, "A"); std::strcpy(b.plate, "\xe9"); break;
    case 10: a.multiple = 'F'; b.multiple = 'T'; break;
    case 11: a.dist = 1; b.dist = 2; break;
    case 12: a.pa = 10; b.pa = 350; break;
    case 13: a.epoch = 1960; b.epoch = 1995; break;
    }
  };
  for (int compat : {TAV_COMPAT_TAV, TAV_COMPAT_NONE})
    for (int col = 1; col <= 13; col++)
      for (int dir : {1, -1})
        for (int first_lo : {0, 1}) {
          tav_star a = star(9, 5), b = star(8, 5);
          lo_hi(col, a, b);
          if (col == 1) a.region = 1, b.region = 2;
          sorter k(col, dir, 5, compat);
          k.offer(first_lo ? a : b);
          k.offer(first_lo ? b : a);
          std::vector<int> want = {a.region, b.region};
          if (dir < 0) std::swap(want[0], want[1]);
          EXPECT_EQ(k.regions(), want) << compat << " col " << col << " dir " << dir;
        }
  for (int compat : {TAV_COMPAT_TAV, TAV_COMPAT_NONE}) {
    tav_star a = star(1, 5), b = star(2, 5), c = star(3, 5);
    a.epoch = 1990;  // -10 as tav prints it
    b.epoch = NAN;   // tav: 0, the library: last
    c.epoch = 2010;
    sorter k(13, 1, 5, compat);
    for (const tav_star &x : {a, b, c}) k.offer(x);
    EXPECT_EQ(k.regions(), compat ? (std::vector<int>{1, 2, 3}) : (std::vector<int>{1, 3, 2}));
  }
}

// The library's order with a limit holds no more than the limit, and hands
// on what a sort of every star would put first, ties included.
TEST(Sort, BoundedHeapIsTheFullSortCut) {
  uint64_t seed = 7;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (int)(seed >> 33);
  };
  std::vector<tav_star> all;
  for (int i = 0; i < 5000; i++) {
    tav_star s = star(1 + rnd() % 50, (rnd() % 40) / 4.0, 1 + i, 5 + rnd() % 10);
    s.epoch = rnd() % 5 ? 1950 + rnd() % 50 : NAN;
    all.push_back(s);
  }
  for (int col : {5, 11, 13, 2})
    for (int dir : {1, -1}) {
      sorter full(col, dir, 0, TAV_COMPAT_NONE), cut(col, dir, 25, TAV_COMPAT_NONE);
      for (const tav_star &s : all) {
        full.offer(s);
        cut.offer(s);
        ASSERT_LE(cut.q->sorted.stars.size(), 25u);
      }
      full.regions();
      cut.regions();
      ASSERT_EQ(cut.out.size(), 25u);
      for (size_t i = 0; i < 25; i++)
        EXPECT_EQ(cut.out[i].number, full.out[i].number) << col << " " << dir << " " << i;
      EXPECT_EQ(cut.q->complete, 0);
      EXPECT_EQ(full.q->complete, 1);
    }
}

TEST(Sort, KeyFormats) {
  tavrec s{};
  s.reg = 1234;
  s.num = 567;
  s.ra = 155.125;
  s.dec = -40.85;
  s.pos_e = 0.3f;
  s.mag = 12.34f;
  s.mag_e = 0.2f;
  s.band = -1;
  s.cls = 3;
  std::strcpy(s.plate, "+017");
  s.mu = 'T';
  s.dist = 3.21f;
  s.pa = 123.4f;
  s.epoch = -10.5f;
  const char *want[] = {"  3.2",    "     01234-00567", " 155.125", " -40.850", "  0.3",
                        "   12.34", " 0.20",            "  -1",     " 3",       " +017",
                        " T",       "  3.2",            " 123",     "   -10.500", "  3.2"};
  for (int col = 0; col <= 14; col++) {
    testing::internal::CaptureStdout();
    print_key(col, &s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want[col]) << col;
  }
}

// -v+: each star that enters, then the list from the star that sorts last.
TEST(Sort, RankTrace) {
  sorter k(11, 1, 3);
  tav_set_rank_trace(
      k.q,
      [](void *, const tav_star *e, const tav_star *const *l, size_t n) { print_rank(11, e, l, n); },
      nullptr);
  testing::internal::CaptureStdout();
  for (double d : {7.1, 4.0, 2.5, 9.0, 3.0}) k.offer(star(1, d));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "!...(  7.1)  7.1\n"
            "!...(  4.0)  7.1  4.0\n"
            "!...(  2.5)  7.1  4.0  2.5\n"
            "!...(  3.0)  4.0  3.0  2.5\n");
  EXPECT_EQ(k.regions().size(), 3u);
}

}  // namespace
