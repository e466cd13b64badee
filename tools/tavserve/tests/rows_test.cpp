// The rows of a search answer, byte for byte: the VOTable cells written
// straight into the answer (the free texts escaped by their column's rule,
// a missing value as <TD/>), and the CSV and TSV records, for every shape
// of column set (VERB, identifier look-up, source identifiers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "serve.h"

namespace {

tav_star star_a() {
  tav_star s{};
  s.region = 5708;
  s.number = 236;
  s.ra = 10.162385702133179;
  s.dec = -20.037628173828125;
  s.pos_err = 0.32;
  s.mag = -1.46;
  s.mag_err = 0.18;
  s.band = 4;
  s.cls = 3;
  memcpy(s.plate, "P\xe9<&", 5);  // a Latin-1 byte and markup
  s.multiple = 'T';
  s.epoch = 1987.25;
  s.dist = 9.428752143199379;
  s.pa = 76.11828605838824;
  s.source_id = "HD \"1\" <\xce\xb1>&";
  return s;
}

// Missing values: no band, plate, epoch or source; a NaN error.
tav_star star_b() {
  tav_star s{};
  s.region = 1;
  s.number = 2;
  s.dec = 89.99;
  s.pos_err = 1.5e-7;
  s.mag = 21;
  s.mag_err = NAN;
  s.band = -1;
  s.multiple = 'F';
  s.epoch = NAN;
  s.pa = 359.99999999999994;
  return s;
}

}  // namespace

TEST(Rows, EachFormatByteForByte) {
  const tav_star a = star_a(), b = star_b();
  struct {
    int verb, by_id, sources, fmt;
    const tav_star *st;
    const char *want;
  } cases[] = {
      {2, 0, 0, out_votable, &a,
       "     <TR><TD>05708-00236</TD><TD>10.162385702133179</TD><TD>-20.037628173828125</TD><TD>0.32</TD><TD>-1.46</TD><TD>0.18</TD><TD>3</TD><TD>T</TD><TD>9.428752143199379</TD><TD>76.11828605838824</TD></TR>\n"},
      {3, 0, 1, out_votable, &a,
       "     <TR><TD>05708-00236</TD><TD>5708</TD><TD>236</TD><TD>10.162385702133179</TD><TD>-20.037628173828125</TD><TD>0.32</TD><TD>-1.46</TD><TD>0.18</TD><TD>4</TD><TD>3</TD><TD>P&#xE9;&lt;&amp;</TD><TD>1987.25</TD><TD>T</TD><TD>9.428752143199379</TD><TD>76.11828605838824</TD><TD>HD &quot;1&quot; &lt;\xce\xb1&gt;&amp;</TD></TR>\n"},
      {3, 0, 1, out_csv, &a,
       "1,False,05708-00236,5708,236,10.162385702133179,-20.037628173828125,0.32,-1.46,0.18,4,3,P\xc3\xa9<&,1987.25,True,9.428752143199379,76.11828605838824,\"HD \"\"1\"\" <\xce\xb1>&\"\n"},
      {3, 1, 0, out_votable, &a,
       "     <TR><TD>05708-00236</TD><TD>5708</TD><TD>236</TD><TD>10.162385702133179</TD><TD>-20.037628173828125</TD><TD>0.32</TD><TD>-1.46</TD><TD>0.18</TD><TD>4</TD><TD>3</TD><TD>P&#xE9;&lt;&amp;</TD><TD>1987.25</TD><TD>T</TD></TR>\n"},
      {3, 1, 0, out_tsv, &a,
       "1\tFalse\t05708-00236\t5708\t236\t10.162385702133179\t-20.037628173828125\t0.32\t-1.46\t0.18\t4\t3\tP\xc3\xa9<&\t1987.25\tTrue\t\t\n"},
      {1, 0, 0, out_votable, &b,
       "     <TR><TD>00001-00002</TD><TD>0</TD><TD>89.99</TD></TR>\n"},
      {1, 0, 0, out_csv, &b,
       "1,False,00001-00002,1,2,0,89.99,1.5e-07,21,NaN,,0,,,False,0,359.99999999999994\n"},
      {3, 0, 1, out_votable, &b,
       "     <TR><TD>00001-00002</TD><TD>1</TD><TD>2</TD><TD>0</TD><TD>89.99</TD><TD>1.5e-07</TD><TD>21</TD><TD>NaN</TD><TD/><TD>0</TD><TD/><TD/><TD>F</TD><TD>0</TD><TD>359.99999999999994</TD><TD/></TR>\n"},
      {3, 0, 1, out_tsv, &b,
       "1\tFalse\t00001-00002\t1\t2\t0\t89.99\t1.5e-07\t21\tNaN\t\t0\t\t\tFalse\t0\t359.99999999999994\t\n"},
  };
  for (const auto &c : cases) {
    srv_search s;
    s.verb = c.verb;
    s.by_id = c.by_id;
    answer_info i;
    i.has_sources = c.sources;
    std::string got = "before ";
    EXPECT_EQ(answer_row(&got, c.fmt, s, i, *c.st), 1);
    EXPECT_EQ(got, std::string("before ") + c.want)
        << "VERB " << c.verb << " by_id " << c.by_id << " sources " << c.sources << " fmt " << c.fmt;
  }
}
