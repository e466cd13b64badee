// dtos: sign, truncated fields, no carry, every precision code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tav.h"

namespace {

// A table pairs a value and a precision code with the exact text dtos must write, and one test
// walks it. The other tests check what such rows cannot show: the input is left as it was, and
// huge or non-finite values stay within the buffer.
struct sexa_case {
  double value;
  int prec;
  const char *text;
};

constexpr double v_10_20_30 = 10.0 + 20.5 / 60;  // 10h 20m 30s
constexpr double v_10_00_05 = 10.0 + 5.123 / 3600;

// Codes 3 to 0 give that many decimals of seconds, -1 gives minutes with one decimal, and codes
// outside that range (7, -5) print as 2 does. Leading fields are cut and the last is rounded:
// 10.9999999 leaves 59 minutes and 59.99964 seconds, printed as 60.0.
const sexa_case sexa_cases[] = {
    {0.0, 2, "+00 00 00.00"},
    {-0.0, 2, "+00 00 00.00"},
    {-0.5, 1, "-00 30 00.0"},
    {-1e-12, 2, "-00 00 00.00"},      // the sign survives all-zero fields
    {-40.85, 1, "-40 51 00.0"},
    {40.85, 1, "+40 51 00.0"},
    {10.35, 2, "+10 21 00.00"},       // not 20 59.99 thanks to the nudge
    {123.456, 2, "+123 27 21.60"},
    {24.0, 2, "+24 00 00.00"},        // nothing wraps
    {v_10_20_30, 3, "+10 20 30.000"},
    {v_10_20_30, 1, "+10 20 30.0"},
    {v_10_20_30, 0, "+10 20 30"},
    {v_10_20_30, -1, "+10 20.5"},
    {v_10_20_30, 2, "+10 20 30.00"},
    {v_10_20_30, 7, "+10 20 30.00"},
    {v_10_20_30, -5, "+10 20 30.00"},
    {v_10_00_05, 3, "+10 00 05.123"},
    {v_10_00_05, 2, "+10 00 05.12"},
    {v_10_00_05, 1, "+10 00 05.1"},
    {v_10_00_05, 0, "+10 00 05"},
    {10.9999999, 1, "+10 59 60.0"},   // no carry into minutes
    {10.9999999, 3, "+10 59 60.000"},
    {23.999999, 3, "+23 59 59.996"},
    {10.99999, -1, "+10 60.0"},
    {155.125 / 15, 2, "+10 20 30.00"},
    {-89.999, 1, "-89 59 56.4"},
};

TEST(dtos, table) {
  for (const sexa_case &c : sexa_cases) {
    char buf[sexa_max];
    int n = dtos(&c.value, buf, c.prec);
    EXPECT_STREQ(buf, c.text) << "value " << c.value << " code " << c.prec;
    EXPECT_EQ(n, static_cast<int>(strlen(c.text))) << c.text;
  }
}

// The value goes in by pointer; a negative one would show a sign stripped in place.
TEST(dtos, leaves_value_alone) {
  double v = -12.5;
  char buf[sexa_max];
  dtos(&v, buf, 2);
  EXPECT_EQ(v, -12.5);
}

// Values far outside any angle must neither overflow the int fields nor
// write past sexa_max bytes.
TEST(dtos, absurd_values_stay_in_bounds) {
  const double values[] = {1e300, -1e300, 3e9,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    for (int prec : {3, 2, 1, 0, -1}) {
      // Eight guard bytes follow the sexa_max that dtos may use, so an overrun changes an 'x'.
      char buf[sexa_max + 8];
      memset(buf, 'x', sizeof buf);
      int n = dtos(&v, buf, prec);
      // The bounded length makes a missing terminator fail the next check instead of reading on.
      size_t len = strnlen(buf, sexa_max);
      ASSERT_LT(len, static_cast<size_t>(sexa_max)) << v << " " << prec;
      EXPECT_EQ(n, static_cast<int>(len));
      for (size_t i = sexa_max; i < sizeof buf; i++) EXPECT_EQ(buf[i], 'x');
    }
  }
  double nan = std::numeric_limits<double>::quiet_NaN();
  char buf[sexa_max];
  dtos(&nan, buf, 2);
  EXPECT_EQ(buf[0], '-');  // NaN is not >= 0
}

}  // namespace
