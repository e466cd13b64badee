// Identifiers typed by the user.
#include <gtest/gtest.h>

#include <cmath>

#include "tav.h"

namespace {

// used counts the characters read, leading blanks included: "  42-7x" gives 2 + 2 + 1 + 1 = 6.
// Without a dash the first five digits are reg and the rest num.
TEST(ParseId, Forms) {
  struct {
    const char *text;
    int reg, num, used;
  } cases[] = {
      {"01234-00567", 1234, 567, 11},
      {"1234", 1234, 0, 4},
      {"123456789", 12345, 6789, 9},
      {"01234 00567", 1234, 0, 5},
      {"  42-7x", 42, 7, 6},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"99999-99999", 99999, 99999, 11},
  };
  for (auto &c : cases) {
    query q;
    // Starting from -1 shows that parse_id sets both fields, even when it reads nothing.
    q.reg = q.num = -1;
    EXPECT_EQ(parse_id(c.text, &q), c.used) << c.text;
    EXPECT_EQ(q.reg, c.reg) << c.text;
    EXPECT_EQ(q.num, c.num) << c.text;
  }
}

TEST(Numbers, SaturateInsteadOfUndefined) {
  EXPECT_EQ(to_int("99999999999999999999"), 2147483647);
  // Written as a difference because 2147483648 does not fit an int.
  EXPECT_EQ(to_int("-99999999999999999999"), -2147483647 - 1);
  EXPECT_EQ(to_int("12abc"), 12);
  EXPECT_EQ(to_int("x"), 0);
  EXPECT_EQ(dbl_to_int(1e300), 2147483647);
  EXPECT_EQ(dbl_to_int(-1e300), -2147483647 - 1);
  EXPECT_EQ(dbl_to_int(std::nan("")), 0);
  EXPECT_EQ(dbl_to_int(-2.9), -2);
  EXPECT_EQ(to_float(1e300), HUGE_VALF);
}

}  // namespace
