// Output lines and headers of every format and plate / epoch choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tav.h"

namespace {

tavrec sample(float epoch = -10.5f) {
  tavrec s{};
  s.reg = 1234;
  s.num = 567;
  s.ra = 155.125;
  s.dec = 40.85;
  s.pos_e = 0.3f;
  s.mag = 12.34f;
  s.mag_e = 0.2f;
  s.band = 1;
  s.cls = 0;
  strcpy(s.plate, "+017");
  s.mu = 'F';
  s.dist = 3.21f;
  s.pa = 123.4f;
  s.epoch = epoch;
  return s;
}

// Only the position set: the line of the asked position.
tavrec bare() {
  tavrec s{};
  s.ra = 10.0;
  s.dec = -5.5;
  return s;
}

struct line_case {
  int fmt;
  int epoch_mode;
  int star;  // 0 header, 1 sample, 2 sample without epoch, 3 bare position
  const char *text;
};

const line_case line_cases[] = {
    // Format 0: plate, epoch instead, plate and epoch.
    {0, 0, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F;   3.21 123"},
    {0, 1, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 1989.500 F;   3.21 123"},
    {0, 3, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 1989.500 F;   3.21 123"},
    {0, 2, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 1989.500 F;   3.21 123"},
    {0, -4, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 1989.500 F;   3.21 123"},
    {0, 1, 2, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 ........ F;   3.21 123"},
    {0, 3, 2, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 ........ F;   3.21 123"},
    // Format 1: sexagesimal, the sign of the right ascension blanked.
    {1, 0, 1, "0123400567 10 20 30.00 +40 51 00.0   0.3 12.34 0.20  1 0 +017 F;   3.21 123"},
    {1, 1, 1, "0123400567 10 20 30.00 +40 51 00.0   0.3 12.34 0.20  1 0 1989.500 F;   3.21 123"},
    {1, 2, 1, "0123400567 10 20 30.00 +40 51 00.0   0.3 12.34 0.20  1 0 +017 1989.500 F;   3.21 123"},
    {1, 1, 2, "0123400567 10 20 30.00 +40 51 00.0   0.3 12.34 0.20  1 0 ........ F;   3.21 123"},
    // Formats 2 and 3 never show an epoch.
    {2, 0, 1, "0123400567 155.12500 +40.85000 12.34;   3.21 123"},
    {2, 3, 1, "0123400567 155.12500 +40.85000 12.34;   3.21 123"},
    {3, 0, 1, "0123400567 10 20 30.00 +40 51 00.0 12.34;   3.21 123"},
    {3, 1, 1, "0123400567 10 20 30.00 +40 51 00.0 12.34;   3.21 123"},
    // Formats 4 to 15 share one layout and ignore the epoch.
    {4, 0, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F"},
    {9, 3, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F"},
    {15, 1, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F"},
    // Only the low four bits choose the format.
    {16, 0, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F;   3.21 123"},
    {17, 0, 1, "0123400567 10 20 30.00 +40 51 00.0   0.3 12.34 0.20  1 0 +017 F;   3.21 123"},
    // Bit 256 ends the line at its ';'; formats 4 to 15 are not cut.
    {256 + 0, 0, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F;"},
    {256 + 0, 1, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 1989.500 F;"},
    {256 + 1, 3, 1, "0123400567 10 20 30.00 +40 51 00.0   0.3 12.34 0.20  1 0 +017 1989.500 F;"},
    {256 + 2, 0, 1, "0123400567 155.12500 +40.85000 12.34;"},
    {256 + 3, 0, 1, "0123400567 10 20 30.00 +40 51 00.0 12.34;"},
    {256 + 4, 0, 1, "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F"},
    // A bare position keeps identifier, position and one blank.
    {0, 0, 3, "0000000000 010.00000 -05.50000 "},
    {0, 1, 3, "0000000000 010.00000 -05.50000 "},
    {2, 0, 3, "0000000000 010.00000 -05.50000 "},
    {1, 0, 3, "0000000000 00 40 00.00 -05 30 00.0 "},
    {1, 3, 3, "0000000000 00 40 00.00 -05 30 00.0 "},
    {3, 0, 3, "0000000000 00 40 00.00 -05 30 00.0 "},
    {256 + 0, 0, 3, "0000000000 010.00000 -05.50000 "},
    {256 + 3, 0, 3, "0000000000 00 40 00.00 -05 30 00.0 "},
    // Formats 4 to 15 are not cut: a missing flag ends the text.
    {4, 0, 3, "0000000000 010.00000 -05.50000   0.0  0.00 0.00  0 0  "},
    // Headers.
    {0, 0, 0, "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa"},
    {0, 1, 0, "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   epoch  mu     d'  pa"},
    {0, 3, 0, "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa"},
    {0, 2, 0, "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa"},
    {1, 0, 0, "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa"},
    {1, 1, 0, "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   epoch  mu     d'  pa"},
    {1, 3, 0, "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa"},
    {2, 0, 0, "TAV-id      ra   (2000)   dec    mag      d'  pa"},
    {2, 1, 0, "TAV-id      ra   (2000)   dec    mag      d'  pa"},
    {3, 3, 0, "TAV-id        ra   (2000)   dec      mag      d'  pa"},
    {256 + 0, 0, 0, "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa"},
    {256 + 3, 1, 0, "TAV-id        ra   (2000)   dec      mag      d'  pa"},
    {4, 0, 0, ""},
    {15, 3, 0, ""},
    {256 + 7, 1, 0, ""},
};

TEST(tav2a, lines_and_headers) {
  for (const line_case &c : line_cases) {
    tavrec s = c.star == 3 ? bare() : sample(c.star == 2 ? 0.0f : -10.5f);
    const char *t = tav2a(c.fmt, c.epoch_mode, c.star ? &s : nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, c.text) << "fmt " << c.fmt << " epoch_mode "
                            << c.epoch_mode << " star " << c.star;
  }
}

// A header is as long as the lines of its format.
TEST(tav2a, header_lengths_match_lines) {
  struct { int fmt, epoch_mode; size_t len; } cases[] = {
      {0, 0, 71}, {0, 1, 75}, {0, 3, 80}, {1, 0, 75}, {1, 1, 79},
      {1, 3, 84}, {2, 0, 48}, {2, 3, 48}, {3, 0, 52}, {3, 1, 52},
  };
  tavrec s = sample();
  for (const auto &c : cases) {
    EXPECT_EQ(strlen(tav2a(c.fmt, c.epoch_mode, nullptr)), c.len)
        << c.fmt << "/" << c.epoch_mode;
    EXPECT_EQ(strlen(tav2a(c.fmt, c.epoch_mode, &s)), c.len)
        << c.fmt << "/" << c.epoch_mode;
  }
}

// The field layout of format 0 puts each value at its fixed column.
TEST(tav2a, format0_columns) {
  tavrec s = sample();
  s.ra = 5.0;
  s.dec = -5.5;
  strcpy(s.plate, "AB");
  std::string t = tav2a(0, 0, &s);
  EXPECT_EQ(t.substr(11, 9), "005.00000");
  EXPECT_EQ(t.substr(21, 9), "-05.50000");
  EXPECT_EQ(t.substr(52, 5), "   AB");
  EXPECT_EQ(t[58], 'F');
  EXPECT_EQ(t[59], ';');
}

TEST(tav2a, line_buffer_is_reused_and_editable) {
  tavrec s = sample();
  char *a = tav2a(0, 0, &s);
  a[0] = '#';  // the position line is edited in place by its caller
  char *b = tav2a(2, 0, &s);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b[0], '0');
  EXPECT_EQ(s.reg, 1234);  // the record is only read
  EXPECT_EQ(s.mu, 'F');
}

// Field values of any size fit the 256-byte line: the text is cut, never
// written or read past the buffer.
TEST(tav2a, absurd_values_stay_in_line) {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const float fbig = std::numeric_limits<float>::max();
  tavrec recs[4];
  recs[0] = sample();
  recs[0].reg = 123456;
  recs[0].mag = 1e30f;
  recs[1] = sample();
  recs[1].ra = recs[1].dec = std::numeric_limits<double>::quiet_NaN();
  recs[1].pos_e = recs[1].mag = recs[1].mag_e = recs[1].dist = fnan;
  recs[1].pa = recs[1].epoch = fnan;
  recs[2] = sample();
  recs[2].ra = 1e300;
  recs[2].dec = -1e300;
  recs[2].pos_e = recs[2].mag = recs[2].mag_e = fbig;
  recs[2].dist = recs[2].pa = recs[2].epoch = fbig;
  recs[2].reg = recs[2].num = -2147483647 - 1;
  recs[3] = recs[2];
  recs[3].mu = 0;
  for (const tavrec &r : recs)
    for (int fmt = 0; fmt < 16; fmt++)
      for (int bit : {0, 256})
        for (int em : {0, 1, 3}) {
          const char *t = tav2a(fmt | bit, em, &r);
          EXPECT_LT(strnlen(t, line_max), static_cast<size_t>(line_max));
        }

  std::string t = tav2a(0, 0, &recs[0]);
  EXPECT_EQ(t.substr(0, 11), "12345600567");
  EXPECT_NE(t.find("1000000015047466219876688855040.00"), std::string::npos);
}

TEST(prttav, writes_line_and_newline) {
  tavrec s = sample();
  testing::internal::CaptureStdout();
  prttav(2, 0, &s);
  prttav(2, 0, nullptr);
  prttav(5, 0, nullptr);  // the empty header is an empty line
  prttav(0, 1, &s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0123400567 155.12500 +40.85000 12.34;   3.21 123\n"
            "TAV-id      ra   (2000)   dec    mag      d'  pa\n"
            "\n"
            "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 1989.500 F;   3.21 123\n");
}

}  // namespace
