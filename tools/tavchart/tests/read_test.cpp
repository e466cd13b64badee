// Reading tav's tables: star lines of every layout that tav prints for
// formats 0 and 1, and the grouping of a whole output into queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "chart.h"
#include "tav.h"

namespace {

tavrec star(double ra, double dec, float mag, int cls, char mu, float epoch) {
  tavrec s{};
  s.reg = 1234;
  s.num = 567;
  s.ra = ra;
  s.dec = dec;
  s.pos_e = 0.3f;
  s.mag = mag;
  s.mag_e = 0.2f;
  s.band = 1;
  s.cls = (signed char)cls;
  std::strcpy(s.plate, "+017");
  s.mu = mu;
  s.dist = 3.21f;
  s.pa = 123.4f;
  s.epoch = epoch;
  return s;
}

// Lines made by tav's own formatter, so the reader follows what tav prints.
TEST(Read, StarLinesOfFormatsZeroAndOne) {
  tavrec cases[] = {
      star(155.125, 40.85, 12.34f, 0, 'F', -10.5f),
      star(0.00001, -0.5, 9.5f, 3, 'T', 0),          // RA 0, dec between 0 and -1
      star(359.99999, -89.99999, 15.0f, 0, 'T', 0),  // near the south pole, RA 24h
      star(12.5, 89.5, 6.25f, 3, 'F', 34.25f),
  };
  for (const tavrec &s : cases)
    for (int fmt : {0, 1, 256, 257})
      for (int em : {0, 1, 3}) {
        std::string line = tav2a(fmt, em, &s);
        SCOPED_TRACE(line);
        chstar st;
        ASSERT_TRUE(read_star(line.c_str(), &st));
        double tol = (fmt & 1) ? 0.01 / 3600 * 15 : 0.5e-5;
        EXPECT_NEAR(st.ra, s.ra, tol);
        EXPECT_NEAR(st.dec, s.dec, (fmt & 1) ? 0.05 / 3600 : 0.5e-5);
        EXPECT_NEAR(st.mag, s.mag, 0.005);
        EXPECT_EQ(st.cls, s.cls);
        EXPECT_EQ(st.mu, s.mu);
        EXPECT_STREQ(st.id, "0123400567");
      }
}

TEST(Read, PositionOfFormatOneIsSignedAndInHours) {
  double ra, dec;
  int len;
  EXPECT_EQ(read_pos("#          10 20 30.00 -00 30 00.0 ", &ra, &dec, &len), 1);
  EXPECT_DOUBLE_EQ(ra, 155.125);
  EXPECT_DOUBLE_EQ(dec, -0.5);
  EXPECT_EQ(len, 34);
  EXPECT_EQ(read_pos("#          155.12500 -00.50000 ", &ra, &dec, &len), 0);
  EXPECT_DOUBLE_EQ(dec, -0.5);
  EXPECT_EQ(len, 30);
}

TEST(Read, RejectsOtherLines) {
  tavrec s = star(155.125, 40.85, 12.34f, 0, 'F', 0);
  std::string f0 = tav2a(0, 0, &s);
  const std::string bad[] = {
      tav2a(2, 0, &s),                  // short formats carry no class or flag
      tav2a(3, 0, &s),
      tav2a(4, 0, &s),                  // undocumented format: no ";"
      f0.substr(0, 40),                 // cut short
      f0 + " 17",                       // a third number after the ";"
      f0.substr(0, 60) + "abc",         // no distance after the ";"
      "O" + f0.substr(1),               // letter in the identifier
      f0.substr(0, 14) + "x" + f0.substr(15),
      "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0.5 +017 F;   3.21 123",
      "0123400567 155.12500 +40.85000   0.3   nan 0.20  1 0 +017 F;   3.21 123",
  };
  for (const std::string &l : bad) {
    chstar st;
    EXPECT_FALSE(read_star(l.c_str(), &st)) << l;
  }
}

std::string run(const std::string &text, std::vector<chquery> *qs) {
  FILE *f = fmemopen((void *)text.data(), text.size(), "r");
  std::string err;
  int st = read_table(f, qs, &err);
  std::fclose(f);
  return st ? err : "ok";
}

TEST(Read, GroupsVerboseOutputIntoQueries) {
  // What tav -v -h prints for two query lines, one comment and one bad line,
  // with CR LF line ends as the Windows build writes them.
  const std::string text =
      "!###Options: -v -h -r 15\r\n"
      "# my field\r\n"
      "!...I got '10 20 30 +40 50 60'\t= 155.1250+40.8500\r\n"
      "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\r\n"
      "#          155.12500 +40.85000 \r\n"
      "!...Look in file: N3730/0123.TAV\r\n"
      "0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F;   3.21 123\r\n"
      "0123400568 155.13000 +40.86000   0.3 14.00 0.20  1 3 +017 T;   4.00  20\r\n"
      "####Output truncated to 2 records (-n option)\r\n"
      "!---Tested 100 stars in 1 regions\r\n"
      "\r\n"
      "!...I got 'nonsense'!***Can't interpret 'nonsense'\r\n"
      "!...I got '0 0 0 -10 0 0'\t= 000.0000-10.0000\r\n"
      "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa\r\n"
      "#          00 00 00.00 -10 00 00.0 \r\n"
      "!---Tested 0 stars in 1 regions\r\n"
      "\r\n";
  std::vector<chquery> qs;
  ASSERT_EQ(run(text, &qs), "ok");
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_TRUE(qs[0].has_pos);
  EXPECT_DOUBLE_EQ(qs[0].ra, 155.125);
  EXPECT_DOUBLE_EQ(qs[0].dec, 40.85);
  EXPECT_EQ(qs[0].line, 4);
  EXPECT_EQ(qs[0].star_line, 7);
  ASSERT_EQ(qs[0].stars.size(), 2u);
  EXPECT_EQ(qs[0].stars[1].cls, 3);
  EXPECT_EQ(qs[0].stars[1].mu, 'T');
  EXPECT_EQ(qs[0].stars[1].line, 8);
  EXPECT_TRUE(qs[1].has_pos);
  EXPECT_DOUBLE_EQ(qs[1].dec, -10);
  EXPECT_TRUE(qs[1].stars.empty());
}

TEST(Read, QueriesWithoutEmptyLinesOrPositions) {
  // A header or position line after stars starts the next query; a table
  // without -h has stars only.
  const std::string text =
      "#          010.00000 +20.00000 \n"
      "0000100001 010.00000 +20.00000   0.3 12.00 0.20  1 0 +017 F;   0.00   0\n"
      "#          011.00000 +20.00000 \n"
      "0000100002 011.00000 +20.00000   0.3 12.00 0.20  1 0 +017 F;   0.00   0\n"
      "\n"
      "\n"
      "0000100003 012.00000 +20.00000   0.3 12.00 0.20  1 0 +017 F;   0.00   0\n";
  std::vector<chquery> qs;
  ASSERT_EQ(run(text, &qs), "ok");
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_DOUBLE_EQ(qs[1].ra, 11);
  EXPECT_FALSE(qs[2].has_pos);
  EXPECT_EQ(qs[2].star_line, 7);
}

TEST(Read, BadLineIsNamedByNumber) {
  const std::string text =
      "#          010.00000 +20.00000 \n"
      "0000100001 010.00000 +20.00000   0.3 12.00 0.20  1 0 +017 F;   0.00   0\n"
      "0000100001 010.00000 +20.00000 12.00;   0.00   0\n";
  std::vector<chquery> qs;
  EXPECT_EQ(run(text, &qs),
            "line 3: not a star line of format 0 or 1: '0000100001 010.00000 +20.00000 "
            "12.00;   0.00   0'");
  EXPECT_EQ(run(" 0000100001 010.00000 +20.00000\n", &qs),
            "line 1: not a star line of format 0 or 1: ' 0000100001 010.00000 +20.00000'");
}

}  // namespace
