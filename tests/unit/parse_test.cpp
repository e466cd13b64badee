// Position text: to_d and tod.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tav.h"

namespace {

// How a row of the to_d table is checked beyond its result.
enum {
  within = 0,  // ra and dec within 1e-9
  exact = 1,   // dec exactly as given (the sign of -0 degrees)
  kept = 2,    // the text unchanged afterwards as well
  any = 4,     // the values are not looked at
};

struct pos_case {
  const char *text;
  int result;
  double ra, dec;
  int how = within;
};

TEST(ToD, TextForms) {
  const pos_case cases[] = {
      {"10 20 30 +40 50 60", 1, 155.125, 40.85, kept},
      {"10 20 30 -40 50 60", 1, 155.125, -40.85},
      {"10:20:30 +40:50:60", 1, 155.125, 40.85},
      {"155.125 +40.85", 1, 155.125, 40.85},
      {"155.125+40.85", 1, 155.125, 40.85},
      {"10 20.5 -0 30", 1, 155.125, -0.5},
      {"12 00 -5 30", 1, 180, -5.5},
      {"12 00 - 5 30", 1, 180, -5.5},
      {"12 -5 30", 1, 12, -5.5},
      {"10 30 +0", 1, 157.5, 0},
      {"155.125\t+40.85", 1, 155.125, 40.85},
      {"10\t20\t30 +40", 1, 10 + 20 / 60.0 + 30 / 3600.0, 40},
      {"   155.125 +40.85", 1, 155.125, 40.85},
      {"25 00 +10", 1, 375, 10},
      {"10-20+5", 1, 10 + 20 / 60.0, 5},     // "+" wins; "-20" is read as minutes
      {"10 20 +30 30-", 1, 155, 29.5},       // a later "-" subtracts the fraction
      {"abc +20", 1, 0, 20},                 // numbers that cannot be read are 0
      {"150 20", -1, 0, 0},
      {"150", -1, 0, 0},
      {"+20", -1, 0, 0},
      {"-150 +20", -1, 0, 0},
      {".5 +20", -1, 0, 0},
      {"-0 30", -1, 0, 0},
      {"# 10 +20", -1, 0, 0},
      {"", -1, 0, 0},
      {" \t ", -1, 0, 0},
      {"10 00 -0 30", 1, 150, -0.5, exact},
      // Hostile numbers stay defined.
      {"1e400 +1e400", 1, 0, 0, any},
      {"nan +nan", 1, 0, 0, any},
      {"inf -inf", 1, 0, 0, any},
      {"99999999999999999999999 +1", 1, 0, 0, any},
  };
  for (const auto &c : cases) {
    std::string t = c.text;
    double ra = -999, dec = -999;
    int r = to_d(&t[0], &ra, &dec);
    EXPECT_EQ(r, c.result) << c.text;
    if (c.how & kept) {
      EXPECT_EQ(t, c.text);
    }
    if (c.result == 1 && !(c.how & any)) {
      EXPECT_NEAR(ra, c.ra, 1e-9) << c.text;
      if (c.how & exact) {
        EXPECT_EQ(dec, c.dec) << c.text;
      } else {
        EXPECT_NEAR(dec, c.dec, 1e-9) << c.text;
      }
    } else if (c.result != 1) {
      EXPECT_EQ(ra, -999) << c.text;  // not written on failure
      EXPECT_EQ(dec, -999) << c.text;
    }
  }
}

TEST(Tod, CountsAndSignMove) {
  struct {
    const char *text;
    int count;
    double value;
    const char *after;
  } cases[] = {
      {"-  40", 1, -40, "  -40"},
      {"+ 5 30", 2, 5.5, " +5 30"},
      {"10:30:36", 3, 10.51, "10:30:36"},
      {"  ", -1, 0, "  "},
      {"x", 0, 0, "x"},
      {"1 2 3 4", 3, 1 + 2 / 60.0 + 3 / 3600.0, "1 2 3 4"},
  };
  for (auto &c : cases) {
    std::string t = c.text;
    double v = -1;
    EXPECT_EQ(tod(&t[0], &v), c.count) << c.text;
    EXPECT_NEAR(v, c.value, 1e-12) << c.text;
    EXPECT_EQ(t, c.after) << c.text;
  }
}

}  // namespace
