// The ranked result list: insertion, recycling, comparators, trace, flush.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tav.h"

namespace {

// Every star gets the same position and mu flag, so that only the arguments can decide an order.
// Fields not set here are zero.
tavrec star(int reg, float dist, int num = 1, float mag = 10.0f) {
  tavrec s{};
  s.reg = reg;
  s.num = num;
  s.dist = dist;
  s.mag = mag;
  s.ra = 10.0;
  s.dec = 20.0;
  s.mu = 'F';
  return s;
}

class ranked : public testing::Test {
protected:
  // Owns the nodes that atav points at. assign() may move them, so use() sets atav afterwards.
  std::vector<tavnode> pool;

  // Starts a new query and may be called several times in one test. cmp_fn and sort_col have to
  // name the same column: the first ranks the stars, while flush_list and prtkey go by the second.
  void use(int col, int dir, int cap) {
    lset.sort_col = col;
    lset.sort_dir = dir;
    lset.out_fmt = 2;
    cmp_fn = cmp_tab[col];
    pool.assign(cap, tavnode{});
    atav = pool.data();
    mtav = cap;
    reset_list();
  }
  // The list state is global and outlives the test. It is cleared here, before the fixture and its
  // pool are destroyed, so that atav does not dangle into the next test.
  void TearDown() override {
    set = settings{};
    cmp_fn = nullptr;
    atav = nullptr;
    mtav = 0;
    reset_list();
  }
  // Regions from the worst kept star to the best.
  std::vector<int> chain() const {
    // last is the head of the list and the worst star; each next leads to a better one.
    std::vector<int> r;
    for (const tavnode *n = last; n; n = n->next) r.push_back(n->rec.reg);
    return r;
  }
  // Regions of the lines that flush_list prints, in order.
  std::vector<int> flushed() {
    // Printing also empties the list: last is null afterwards, so a second call without new
    // insertions gives no lines.
    testing::internal::CaptureStdout();
    flush_list();
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<int> r;
    // Steps from line to line. Every printed line must end in a newline: without one, find()
    // returns npos, npos + 1 is 0, and the loop would start over.
    for (size_t p = 0; p < out.size(); p = out.find('\n', p) + 1)
      r.push_back(std::stoi(out.substr(p, 5)));
    return r;
  }
};

TEST_F(ranked, keeps_the_best_and_prints_them_in_order) {
  use(11, 1, 3);
  // 5, 1 and 4 fill the list; 2 pushes out 5, 3 pushes out 4, and 9 is refused because it is worse
  // than the 3 now at the head. instav returns 1 for a kept star and 0 for a refused one.
  const float d[] = {5, 1, 4, 2, 3, 9};
  const int kept[] = {1, 1, 1, 1, 1, 0};
  for (int i = 0; i < 6; i++) {
    tavrec s = star(i + 1, d[i]);
    EXPECT_EQ(instav(&s), kept[i]) << i;
  }
  EXPECT_EQ(itav, 3);
  EXPECT_EQ(chain(), (std::vector<int>{5, 4, 2}));  // dist 3, 2, 1
  EXPECT_EQ(flushed(), (std::vector<int>{2, 4, 5}));
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(itav, 3);  // kept until the next query resets it
}

TEST_F(ranked, worst_entry_is_overwritten_in_place) {
  use(11, 1, 3);
  tavrec a = star(1, 1), b = star(2, 2), c = star(3, 9);
  instav(&a);
  instav(&b);
  instav(&c);
  tavnode *head = last;
  // Entries are taken from the pool in arrival order, so the third star, which is also the worst,
  // sits in atav[2] and is the head.
  ASSERT_EQ(head, &atav[2]);
  // Better than the worst, worse than the others: same entry, still head.
  tavrec e = star(4, 5);
  EXPECT_EQ(instav(&e), 1);
  EXPECT_EQ(last, head);
  EXPECT_EQ(chain(), (std::vector<int>{4, 2, 1}));
  // Better than all: the worst entry is unlinked and reused at the front.
  tavrec f = star(5, 0.5f);
  EXPECT_EQ(instav(&f), 1);
  // The star at distance 5 is gone, so the one at distance 2 becomes the head. The new star is at
  // the far end of the chain although it occupies atav[2]: pool order and rank are unrelated once
  // the list is full.
  EXPECT_EQ(chain(), (std::vector<int>{2, 1, 5}));
  EXPECT_EQ(atav[2].rec.reg, 5);
  EXPECT_EQ(itav, 3);
}

TEST_F(ranked, single_entry) {
  // With one entry the head is both the worst and the best star, so a replacement has no other
  // node to link to.
  use(11, 1, 1);
  tavrec a = star(1, 5), b = star(2, 7), c = star(3, 3), d = star(4, 3);
  EXPECT_EQ(instav(&a), 1);
  EXPECT_EQ(instav(&b), 0);
  EXPECT_EQ(instav(&c), 1);
  EXPECT_EQ(instav(&d), 0);  // equal distance, larger region
  EXPECT_EQ(itav, 1);
  EXPECT_EQ(last, &atav[0]);
  EXPECT_EQ(chain(), (std::vector<int>{3}));
}

// Without a tie-break equal keys keep their arrival order, and a full list
// refuses a star equal to its worst.
TEST_F(ranked, equal_keys_without_tie_break) {
  // Column 2 ranks by ra, whose comparator gives 0 for equal keys. The regions 7, 3, 9, 1 are out
  // of order on purpose: any tie-break by region would change the printed order.
  use(2, 1, 3);
  tavrec s[4] = {star(7, 1), star(3, 2), star(9, 3), star(1, 4)};
  for (tavrec &r : s) r.ra = 42.0;
  EXPECT_EQ(instav(&s[0]), 1);
  EXPECT_EQ(instav(&s[1]), 1);
  EXPECT_EQ(instav(&s[2]), 1);
  EXPECT_EQ(instav(&s[3]), 0);
  EXPECT_EQ(flushed(), (std::vector<int>{7, 3, 9}));
}

TEST_F(ranked, tie_break_and_direction) {
  // Equal distances sort by region, star number, magnitude.
  const tavrec s[] = {star(5, 2.0f, 1), star(3, 2.0f, 9, 11.0f),
                      star(3, 2.0f, 9, 10.0f), star(3, 2.0f, 2),
                      star(8, 1.0f), star(1, 3.0f)};
  // Room for more than the six stars, so nothing is dropped and the whole order can be seen.
  use(11, 1, 10);
  for (const tavrec &r : s) instav(&r);
  std::vector<std::pair<int, float>> got;
  // The chain runs from worst to best, so inserting at the front leaves the best star first, as
  // flush_list prints it.
  for (const tavnode *n = last; n; n = n->next)
    got.insert(got.begin(), {n->rec.num, n->rec.mag});
  EXPECT_EQ(got, (std::vector<std::pair<int, float>>{
                     {1, 10.0f}, {2, 10.0f}, {9, 10.0f}, {9, 11.0f},
                     {1, 10.0f}, {1, 10.0f}}));
  EXPECT_EQ(flushed(), (std::vector<int>{8, 3, 3, 3, 5, 1}));

  use(11, -1, 10);  // -s -11: distances and tie-break reversed
  for (const tavrec &r : s) instav(&r);
  EXPECT_EQ(flushed(), (std::vector<int>{1, 5, 3, 3, 3, 8}));

  use(11, -1, 2);  // descending keeps the largest
  for (const tavrec &r : s) instav(&r);
  // Region 1 has the largest distance. Of the four stars at distance 2, the reversed tie-break
  // prefers the largest region, 5.
  EXPECT_EQ(flushed(), (std::vector<int>{1, 5}));
}

TEST_F(ranked, flush_prints_nothing_when_empty_or_unsorted) {
  use(11, 1, 3);
  EXPECT_EQ(flushed(), std::vector<int>{});
  tavrec a = star(1, 1);
  instav(&a);
  // Column 0 means no sorting. flush_list must then leave the list as it is, not just print
  // nothing, which the last check shows.
  lset.sort_col = 0;
  EXPECT_EQ(flushed(), std::vector<int>{});
  EXPECT_EQ(last, &atav[0]);
}

TEST_F(ranked, flush_uses_output_settings) {
  use(11, 1, 3);
  lset.out_fmt = 256 + 2;
  tavrec a = star(1234, 3.21f, 567, 12.34f);
  a.ra = 155.125;
  a.dec = 40.85;
  instav(&a);
  testing::internal::CaptureStdout();
  flush_list();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0123400567 155.12500 +40.85000 12.34;\n");
}

// Each comparator: smaller key first, the sign of sort_dir, and what
// equal keys give.
TEST_F(ranked, comparators) {
  EXPECT_EQ(cmp_tab[0], nullptr);
  EXPECT_EQ(cmp_tab[1], cmp_id);
  // Gives a the smaller key of the column and b the larger.
  auto lo_hi = [](int col, tavrec &a, tavrec &b) {
    switch (col) {
    case 1: a.reg = 1; b.reg = 2; break;
    case 2: a.ra = 1; b.ra = 2; break;
    case 3: a.dec = -2; b.dec = 1; break;
    case 4: a.pos_e = 0.1f; b.pos_e = 0.2f; break;
    case 5: a.mag = 9; b.mag = 11; break;
    case 6: a.mag_e = 0.1f; b.mag_e = 0.3f; break;
    case 7: a.band = -1; b.band = 1; break;
    case 8: a.cls = 0; b.cls = 3; break;
    // The byte 0xe9 must sort after 'A', so the plate text has to be compared as unsigned bytes;
    // as a signed char it would be negative and come first.
    case 9: strcpy(a.plate, "A"); strcpy(b.plate, "\xe9"); break;
    case 10: a.mu = 'F'; b.mu = 'T'; break;
    case 11: a.dist = 1; b.dist = 2; break;
    case 12: a.pa = 10; b.pa = 350; break;
    case 13: a.epoch = -40; b.epoch = -5; break;
    }
  };
  for (int col = 1; col <= 13; col++) {
    for (int dir : {1, -1}) {
      lset.sort_dir = dir;
      // Keys that differ decide, against a tie-break that says otherwise.
      tavrec a = star(9, 5), b = star(8, 5);
      lo_hi(col, a, b);
      if (col == 1) a.reg = 1, b.reg = 2;
      EXPECT_EQ(cmp_tab[col](&a, &b), -dir) << col;
      EXPECT_EQ(cmp_tab[col](&b, &a), dir) << col;
      // Equal keys.
      tavrec c = star(9, 5), d = star(8, 5);
      // Columns 2 and 3 have no tie-break and give 0. The others fall through to the region, where
      // 9 against 8 gives 1, turned round by a descending sort_dir.
      int want = (col == 2 || col == 3) ? 0 : dir;
      EXPECT_EQ(cmp_tab[col](&c, &d), want) << col;
      EXPECT_EQ(cmp_tab[col](&c, &c), 0) << col;
    }
  }
  // The loop above ends with sort_dir at -1.
  lset.sort_dir = 1;
  tavrec a = star(3, 1, 4, 10.0f), b = star(3, 1, 4, 10.5f);
  // Each step overrules the one before: magnitude decides while region and number agree, then the
  // smaller number wins against it, then the larger region loses in spite of its smaller number.
  EXPECT_EQ(cmp_id(&a, &b), -1);
  b.num = 3;
  EXPECT_EQ(cmp_id(&a, &b), 1);
  b.reg = 4;
  EXPECT_EQ(cmp_id(&a, &b), -1);
  strcpy(a.plate, "AB");
  strcpy(b.plate, "A");
  b.reg = 3;
  EXPECT_EQ(cmp_tab[9](&a, &b), 1);  // a prefix sorts first
}

TEST_F(ranked, key_formats) {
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
  strcpy(s.plate, "+017");
  s.mu = 'T';
  s.dist = 3.21f;
  s.pa = 123.4f;
  s.epoch = -10.5f;
  // Indexed by sort_col. Columns 0 and 14 have no key of their own and print the distance, as
  // column 11 does.
  const char *want[] = {"  3.2",          "     01234-00567", " 155.125",
                        " -40.850",       "  0.3",           "   12.34",
                        " 0.20",          "  -1",            " 3",
                        " +017",          " T",              "  3.2",
                        " 123",           "   -10.500",      "  3.2"};
  for (int col = 0; col <= 14; col++) {
    lset.sort_col = col;
    testing::internal::CaptureStdout();
    prtkey(&s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want[col]) << col;
  }
}

TEST_F(ranked, verbose_trace) {
  use(11, 1, 3);
  lset.verbose = 2;
  tavrec s[] = {star(1, 7.1f), star(2, 4.0f), star(3, 2.5f), star(4, 9.0f),
                star(5, 3.0f)};
  testing::internal::CaptureStdout();
  for (const tavrec &r : s) instav(&r);
  // Each line shows the new key in brackets, then the whole list from worst to best after the
  // insertion. Distance 9.0 is refused by the full list and leaves no line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "!...(  7.1)  7.1\n"
            "!...(  4.0)  7.1  4.0\n"
            "!...(  2.5)  7.1  4.0  2.5\n"
            "!...(  3.0)  4.0  3.0  2.5\n");

  use(1, 1, 2);
  lset.verbose = 1;  // -v alone traces nothing here
  testing::internal::CaptureStdout();
  instav(&s[0]);
  lset.verbose = 2;
  instav(&s[1]);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "!...(     00002-00001)     00002-00001     00001-00001\n");
}

}  // namespace
