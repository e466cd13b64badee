// The help pages: line counts, TABs, rules and how -H joins the pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav.h"

namespace {

// Lines of a text; a final line end closes the last line.
std::vector<std::string> lines_of(const std::string &t) {
  // Each pass takes one line up to the next line end. After a final line end start equals the size
  // and the loop stops, so "a\n" gives one line, "a\n\n" gives two, and an empty text gives none.
  std::vector<std::string> out;
  size_t start = 0;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    // Text after the last line end still counts as a line, so pages without a final line end lose
    // nothing.
    if (nl == std::string::npos) {
      out.push_back(t.substr(start));
      break;
    }
    out.push_back(t.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string captured(int which) {
  testing::internal::CaptureStdout();
  print_help(which);
  return testing::internal::GetCapturedStdout();
}

TEST(help, usage_text) {
  std::string t = usage_text;
  ASSERT_FALSE(t.empty());
  // The text carries no line end of its own because print_help adds it; one here would print an
  // empty line at the end.
  EXPECT_NE(t.back(), '\n');
  auto l = lines_of(t);
  ASSERT_EQ(l.size(), 26u);
  EXPECT_EQ(l[0],
            "How to search the TAV All-Sky Astrometric Catalogue (TAV-ACT or "
            "TAV 1.3) by coordinates.");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[2], "\ttav -option parameter");
  EXPECT_EQ(l[4], "    option     \tparameter(s)\tExplanations");
  EXPECT_EQ(l[7], "\t\t\t\t  in sexagesimal, or in decimal degrees");
  EXPECT_EQ(l[8], "\t-e[+]\t \t\tDisplay Epoch of plate rather than plate id");
  EXPECT_EQ(l[17], "\t\t1\t\tEquatorial position displayed in sexagesimal");
  EXPECT_EQ(l[21], "\t-s\t[column_no]\tSort field number from 1 to 12 (def. 11),");
  EXPECT_EQ(l[5], l[24]);
  EXPECT_EQ(l[25], "Input lines starting by # or ! are just echoed "
                   "(interpreted as comments)");
}

TEST(help, description_page) {
  std::string t = descr_text;
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '\n');  // its own final line end
  auto l = lines_of(t);
  ASSERT_EQ(l.size(), 26u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], std::string(75, '='));
  EXPECT_NE(l[2].find("TAV ALL-SKY ASTROMETRIC CATALOGUE"), std::string::npos);
  EXPECT_NE(l[2].find("1.3"), std::string::npos);
  // The versions come in order.
  size_t p = 0;
  for (const char *v : {"Version 1.0", "Paper I ", "Paper II ", "Paper III ",
                        "Version 1.1", "Version 1.2", "Version 1.3"}) {
    // The search starts at the previous hit, so a version that comes too early in the page is not
    // found. The blank after "Paper I" keeps it from matching "Paper II".
    size_t q = t.find(v, p);
    ASSERT_NE(q, std::string::npos) << v;
    p = q;
  }
  for (const std::string &s : l) EXPECT_LE(s.size(), 75u) << s;
}

TEST(help, column_page) {
  std::string t = columns_text;
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t.back(), '\n');
  auto l = lines_of(t);
  ASSERT_EQ(l.size(), 30u);
  EXPECT_EQ(l[0], "The columns have the following meaning:");
  EXPECT_EQ(l[1], std::string(75, '='));
  EXPECT_EQ(l[29], std::string(71, '='));
  EXPECT_EQ(l[8], "mag-e   = mean error on photographic magnitude ");
  EXPECT_EQ(l[19], "                11 103aO    GG400");
  EXPECT_EQ(l[20], "\t        16 IIIaJ    GG495");
  // A TAB and eight blanks reach column 16 with TAB stops every eight columns, level with the 16
  // blanks of the lines around it.
  EXPECT_EQ(l[21], "                18 IIIaJ    GG385");
  EXPECT_EQ(l[25], "\t  (+017 and +056 are data from HIC <I/196> Catalogue)");
  EXPECT_EQ(l[11], l[22]);
  // Only lines 21 and 26 hold a TAB.
  for (size_t i = 0; i < l.size(); i++)
    EXPECT_EQ(l[i].find('\t') != std::string::npos, i == 20 || i == 25) << i;
}

TEST(help, printing) {
  EXPECT_EQ(captured(0), std::string(usage_text) + "\n");

  std::string out = captured(1);
  // descr_text already ends its last line, so the two line ends that follow show as two empty
  // lines.
  EXPECT_EQ(out, std::string(descr_text) + "\n\n" + columns_text + "\n");
  // Description page, two empty lines, column page.
  auto l = lines_of(out);
  // With 26 lines and two empty ones ahead of it, the column page starts at index 28.
  ASSERT_EQ(l.size(), 26u + 2u + 30u);
  EXPECT_EQ(l[25], "    and Tycho catalogues).");
  EXPECT_EQ(l[26], "");
  EXPECT_EQ(l[27], "");
  EXPECT_EQ(l[28], "The columns have the following meaning:");
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
