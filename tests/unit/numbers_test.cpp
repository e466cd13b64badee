// Number words as tav reads them: the C library's conversions in the "C"
// locale, whatever locale the process is in, saturated where those would
// be undefined.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "locale.h"
#include "tav.h"

namespace {

// What strtod gives in the "C" locale, value and characters read; the
// documented rule: a word that does not begin with a number reads 0 and
// what follows a number is ignored.
const char *const words[] = {
    "12.5",   "  -0.25x", "+3",      "1e5",     "1e",      "1e+",     "2.5E-3km", ".5",
    "5.",     ".",        "-",       "+-1",     "- 1",     "abc",     "",        "  ",
    "0x1A",   "0x.8p1",   "0x",      "0xg",     "-0x10",   "inf",     "-Infinity", "infinit",
    "nan",    "NaN(12)",  "nan(",    "1e400",   "-1e400",  "1e-400",  "4.9e-324", "2.4e-324",
    "0x1p-1080", "0x1p2000", "00012.500", "1,5",  "12:30",   "\t7\n",   "1e99999999999999999999",
    "0.000000000000000000000000000000001e-300",
    "123456789012345678901234567890"};

TEST(Numbers, ReadAsTheCLocaleReads) {
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  for (const char *w : words) {
    char *want_end;
    double want = std::strtod(w, &want_end);
    const char *end;
    double got = read_num(w, &end);
    EXPECT_EQ(end - w, want_end - w) << "'" << w << "'";
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << w;
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << w;
    } else {
      EXPECT_EQ(got, want) << "'" << w << "'";
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << w;
    }
    EXPECT_EQ(to_num(w) == got || (std::isnan(got) && std::isnan(to_num(w))), true) << w;
  }
}

// Under a locale whose decimal separator is a comma, the words read as
// they read in the "C" locale, where strtod would stop at the point.
TEST(Numbers, ReadTheSameUnderADecimalComma) {
  if (!use_decimal_comma(LC_NUMERIC))
    GTEST_SKIP() << "localedef or the de_DE sources are missing (package locales)";
  EXPECT_EQ(std::strtod("12.5", nullptr), 12.0);  // the locale is in force
  double ra, dec, lo, hi;
  char pos[] = "12:30:00.5 +10.25";
  EXPECT_EQ(read_pos(pos, &ra, &dec), 1);
  char rad[] = "2.5,7.5";
  EXPECT_EQ(read_radii(rad, &lo, &hi), 2);
  double x = read_num("12.5", nullptr);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(x, 12.5);
  EXPECT_EQ(ra, 15 * (12 + 30 / 60.0 + 0.5 / 3600));
  EXPECT_EQ(dec, 10.25);
  EXPECT_EQ(lo, 2.5);
  EXPECT_EQ(hi, 7.5);
}

}  // namespace
