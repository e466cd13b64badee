// Text escaping and the chart radius.
#include <gtest/gtest.h>

#include <string>

#include "chart.h"

namespace {

TEST(Svg, TextIsEscapedAndKeptToWhatXmlCarries) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"M 67 <core> & \"halo\" 'x'", "M 67 &lt;core&gt; &amp; &quot;halo&quot; &apos;x&apos;"},
      {"Pl\xc3\xa9iades \xe2\x80\x93 \xf0\x9f\x94\xad", "Pl\xc3\xa9iades \xe2\x80\x93 \xf0\x9f\x94\xad"},
      {"bell\x07 esc\x1b tab\t", "bell? esc? tab\t"},
      {"cut \xc3", "cut ?"},              // sequence cut short
      {"over \xc0\xaf long", "over ?? long"},  // overlong "/"
      {"surrogate \xed\xa0\x80", "surrogate ???"},
      {"nonchar \xef\xbf\xbf", "nonchar ???"},
      {"latin1 \xe9t\xe9", "latin1 ?t?"},
  };
  for (auto c : cases) {
    std::string out;
    xml_text(&out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

chstar at(double ra, double dec) {
  chstar s;
  s.ra = ra;
  s.dec = dec;
  return s;
}

TEST(Svg, ChartRadius) {
  chopts o;
  chquery q;
  q.ra = 155.125;
  q.dec = 40.85;
  EXPECT_EQ(chart_radius(&q, &o), 10);  // no star: tav's default
  // A star printed a hair beyond the rim of a 15' search stays inside 15'.
  q.stars.push_back(at(155.125, 40.85 + 15.0004 / 60));
  q.stars.push_back(at(155.125, 40.85 - 3.0 / 60));
  EXPECT_EQ(chart_radius(&q, &o), 15);
  q.stars[0] = at(155.125, 40.85 + 14.2 / 60);
  EXPECT_EQ(chart_radius(&q, &o), 15);
  q.stars.resize(1);
  q.stars[0] = at(155.125, 40.85 + 0.42 / 60);
  EXPECT_NEAR(chart_radius(&q, &o), 0.5, 1e-12);
  q.stars[0] = at(155.125, 40.85);
  EXPECT_NEAR(chart_radius(&q, &o), 0.1, 1e-12);
  // --center moves the centre the distances are taken from.
  o.has_center = 1;
  o.ra = 155.125;
  o.dec = 40.85 - 2.5 / 60;
  EXPECT_EQ(chart_radius(&q, &o), 3);
  o.has_radius = 1;
  o.r_out = 7.5;
  EXPECT_EQ(chart_radius(&q, &o), 7.5);
}

}  // namespace
