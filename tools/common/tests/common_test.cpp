// The shared pieces whose bytes the tools' documents depend on: the three
// escaping policies side by side, the radius split and the header table.
#include <charconv>
#include <gtest/gtest.h>
#include <cmath>

#include <string>

#include "tavtools.h"

namespace {

// The table sets one input against three outputs, so a change to one policy that leaks into
// another shows at once. The two Latin-1 policies take each byte as a character: the pair c3 a9
// gives two references there, while xml_utf8 copies it as one sequence.
TEST(Xml, EachPolicyWritesItsOwnBytes) {
  struct {
    // Not a C string, because one input holds a NUL in its middle and would end there; its length,
    // 8, is given explicitly.
    std::string in;
    const char *latin1, *latin1_refs, *utf8;
  } cases[] = {
      {"<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;",
       "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;"},
      {"t\tl\nc\r", "t\tl\nc\r", "t&#x09;l&#x0A;c&#x0D;", "t\tl\nc\r"},
      {std::string("nul\0bel\x07", 8), "nul&#xFFFD;bel&#xFFFD;", "nul&#xFFFD;bel&#xFFFD;",
       "nul?bel?"},
      {"del\x7f", "del&#x7F;", "del&#x7F;", "del\x7f"},
      {"Pl\xe9", "Pl&#xE9;", "Pl&#xE9;", "Pl?"},
      {"Pl\xc3\xa9", "Pl&#xC3;&#xA9;", "Pl&#xC3;&#xA9;", "Pl\xc3\xa9"},
      {"cut \xe2\x80", "cut &#xE2;&#x80;", "cut &#xE2;&#x80;", "cut ??"},
  };
  for (const auto &c : cases) {
    std::string a, b, u;
    xml_escape(&a, c.in, xml_latin1);
    xml_escape(&b, c.in, xml_latin1_refs);
    // An invalid sequence costs one "?" per byte. In "cut \xe2\x80" the byte e2 asks for three
    // bytes and two are left, so it is replaced alone; 80 cannot begin a sequence and is replaced
    // next.
    xml_escape(&u, c.in, xml_utf8);
    EXPECT_EQ(a, c.latin1) << c.in;
    EXPECT_EQ(b, c.latin1_refs) << c.in;
    EXPECT_EQ(u, c.utf8) << c.in;
  }
}

TEST(Xml, AppendsToWhatIsThere) {
  std::string out = "<x>";
  xml_escape(&out, "&", 1, xml_utf8);
  EXPECT_EQ(out, "<x>&amp;");
}

TEST(Radius, SplitAtTheFirstComma) {
  struct {
    const char *in;
    int parts;
    const char *inner, *outer;
  } cases[] = {
      {"10", 1, "", "10"}, {"2,5", 2, "2", "5"}, {",5", 2, "", "5"},
      {"5,", 2, "5", ""},  {"1,2,3", 2, "1", "2,3"}, {"", 1, "", ""},
  };
  for (const auto &c : cases) {
    // Both parts start filled, so that a part the function forgot to clear or set is noticed.
    std::string in = "old", out = "old";
    EXPECT_EQ(split_radius(c.in, &in, &out), c.parts) << c.in;
    EXPECT_EQ(in, c.inner) << c.in;
    EXPECT_EQ(out, c.outer) << c.in;
  }
}

TEST(Headers, OnlyTheWholeLineNamesItsLayout) {
  for (int i = 0; i < n_tav_headers; i++) {
    const tav_header &h = tav_headers[i];
    // The address is compared, not the text, so two entries with the same text would fail here.
    EXPECT_EQ(find_header(h.text), &h);
    EXPECT_TRUE(is_header_line(h.text));
    std::string t = h.text;
    EXPECT_EQ(find_header(t + " "), nullptr);
    EXPECT_EQ(find_header(t.substr(0, t.size() - 1)), nullptr);
    // A comparison that stopped at the end of a C string would accept this line.
    EXPECT_EQ(find_header(t + std::string(1, '\0')), nullptr);
  }
  // The loop above only checks the table against itself; these literals pin the spelling of two
  // headers.
  EXPECT_EQ(find_header("TAV-id      ra   (2000)   dec    mag      d'  pa")->format, 2);
  EXPECT_EQ(find_header("TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   "
                        "pl   epoch  mu     d'  pa")->emode, 3);
  EXPECT_FALSE(is_header_line("TAV-i"));
  EXPECT_FALSE(is_header_line(" TAV-id"));
}

TEST(Punct, AsciiPunctuationOnly) {
  std::string p;
  for (int c = 0; c < 256; c++)
    if (is_punct(c)) p += static_cast<char>(c);
  // The bytes were gathered in ascending order, so the expected text is in code order.
  EXPECT_EQ(p, "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
}

}  // namespace

// 6.28f widened to double is no longer 6.28, which is why the two functions differ on the same
// value.
TEST(NumText, ShortestDigits) {
  struct {
    double v;
    const char *single, *dbl;
  } cases[] = {{6.28f, "6.28", "6.28000020980835"},
               {17.62f, "17.62", "17.6200008392334"},
               {57.29059600830078, "57.290596", "57.29059600830078"},
               {0.0, "0", "0"},
               {-1.5, "-1.5", "-1.5"},
               {1e30, "1e+30", "1e+30"}};
  for (const auto &c : cases) {
    std::string s, d;
    put_single(&s, c.v);
    put_double(&d, c.v);
    EXPECT_EQ(s, c.single);
    EXPECT_EQ(d, c.dbl);
  }
  std::string n;
  put_single(&n, std::nan(""));
  EXPECT_EQ(n, "NaN");
}

// put_single writes hundredths without the general search: every float it
// can take that way (the nearest to k/100, 0.01 to 1000, either sign) and
// the floats beside each give to_chars' text.
TEST(NumText, HundredthsAsToChars) {
  int bad = 0;
  for (long k = 1; k < 100000 && bad < 5; k++) {
    float near = static_cast<float>(static_cast<double>(k) / 100);
    // The neighbours must not be rounded to hundredths: beside 6.28f lie floats whose shortest
    // texts are 6.2799997 and 6.2800007.
    for (float f : {near, std::nextafter(near, 0.f), std::nextafter(near, 1e9f)})
      for (float v : {f, -f}) {
        char want[32], got[32];
        // to_chars writes no terminating NUL, so the text is bounded by the returned pointer.
        std::string w(want, std::to_chars(want, want + sizeof want, v).ptr);
        std::string g(got, put_single(got, v));
        if (g != w) {
          ADD_FAILURE() << "put_single(" << w << ") gave " << g;
          bad++;
        }
      }
  }
}
