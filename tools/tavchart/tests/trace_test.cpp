// tav's options trace, read with tav's own rules for the words each option
// takes.
#include <gtest/gtest.h>

#include "chart.h"

namespace {

TEST(Trace, OptionsAndTheirWords) {
  struct {
    const char *line;
    int has_radius;
    double r_in, r_out;
    int sort_col, sort_dir, max_out;
  } cases[] = {
      {"!###Options: -v -h -c 10 20 30 +40 50 60 -r 15 -s 5", 1, 0, 15, 5, 1, 0},
      // -c keeps a negative declination; -r stops at the next "-" word.
      {"!###Options: -v -c 10 20 30 -40 50 60 -r 2,5 -n 12 -s", 1, 2, 5, 11, 1, 12},
      {"!###Options: -v -r 2 5 -s -5 -n 0", 1, 2, 5, 5, -1, 30},
      {"!###Options: -v -r 5arcmin -s 0", 0, 0, 0, 11, 1, 0},  // the cut leaves no number
      {"!###Options: -v -r 7 arcmin -m -2 30 -n 5000", 1, 0, 7, -1, 1, 1000},
      {"!###Options: -v -f q.txt -r -s 3", 0, 0, 0, 3, 1, 0},
      {"!###Options: -v -g 01234-00567 -r 5", 0, 0, 0, -1, 1, 0},  // no circle by identifier
      {"!###Options: -vv", 0, 0, 0, -1, 1, 0},
  };
  for (auto c : cases) {
    chsearch s;
    ASSERT_TRUE(read_trace(c.line, &s)) << c.line;
    EXPECT_EQ(s.has_radius, c.has_radius) << c.line;
    if (c.has_radius) {
      EXPECT_EQ(s.r_in, c.r_in) << c.line;
      EXPECT_EQ(s.r_out, c.r_out) << c.line;
    }
    EXPECT_EQ(s.sort_col, c.sort_col) << c.line;
    if (c.sort_col > 0) {
      EXPECT_EQ(s.sort_dir, c.sort_dir) << c.line;
    }
    EXPECT_EQ(s.max_out, c.max_out) << c.line;
  }
  chsearch s;
  EXPECT_FALSE(read_trace("!...I got '10 20'", &s));
  EXPECT_FALSE(read_trace("!###Options:", &s));
}

}  // namespace
