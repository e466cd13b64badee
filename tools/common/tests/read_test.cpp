// The one reading of text records (tab_text), case by case: RFC 4180
// quoting, BOM and CR LF, the blank-separated tables of tavmake import,
// the records it refuses and the bound of a record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "table/table.h"

namespace {

// Every record of text as "LINE:[f1|f2]", a refused one as "LINE!reason",
// joined by ';'.
std::string records(const std::string &text, const tab_text_options &o) {
  int fd = open("/dev/null", O_RDONLY);
  tab_text in(fd, text, o);
  in.own_fd();
  std::string out, err;
  std::vector<std::string> f;
  long line;
  for (int r; (r = in.next(&f, &line, &err)) != 0;) {
    if (!out.empty()) out += ';';
    out += std::to_string(line);
    if (r < 0) {
      out += "!" + err;
      if (r != -2) break;
      continue;
    }
    out += ":[";
    for (size_t i = 0; i < f.size(); i++) out += (i ? "|" : "") + f[i];
    out += "]";
  }
  return out;
}

tab_text_options opts(char sep, int quotes = 1, int comments = 0, int trim = 0, size_t max = 1 << 20) {
  tab_text_options o;
  o.sep = sep;
  o.quotes = quotes;
  o.comments = comments;
  o.trim = trim;
  o.max_record = max;
  return o;
}

TEST(TextRecords, EachCase) {
  const tab_text_options csv = opts(','), tsv = opts('\t', 0);
  const tab_text_options import = opts(0, 1, 1, 1, 8192);  // tavmake's reading
  struct {
    const char *what;
    std::string in;
    tab_text_options o;
    std::string want;
  } cases[] = {
      {"BOM, CR LF", "\xef\xbb\xbf" "a,b\r\n1,2\r\n", csv, "1:[a|b];2:[1|2]"},
      {"line end and doubled quotes inside quotes", "x,\"l1\nl2 \"\"q\"\"\"\ny,z\n", csv,
       "1:[x|l1\nl2 \"q\"];3:[y|z]"},
      {"comma and CR LF inside quotes", "\"a,b\",\"c\r\nd\"\r\n", csv, "1:[a,b|c\r\nd]"},
      {"no line end at the end", "a,b", csv, "1:[a|b]"},
      {"empty fields", ",,\n", csv, "1:[||]"},
      {"a quote inside an unquoted field", "ab\"c,d\n", csv, "1:[ab\"c|d]"},
      {"blanks kept in CSV", " a , b \n", csv, "1:[ a | b ]"},
      {"NUL kept", std::string("a\0b,c\n", 6), csv, std::string("1:[a\0b|c]", 9)},
      {"text after the closing quote, then the next record", "\"a\"b,c\nd,e\n", csv,
       "1!text after the closing quote of field 1;2:[d|e]"},
      {"a quote never closed", "a\n\"b,c\nd\n", csv, "1:[a];2!quoted field 1 is not closed"},
      {"TSV has no quoting", "\"a\"\tb\t\n", tsv, "1:[\"a\"|b|]"},
      {"blank runs, comments, blank lines, quotes", "# c\n  1   2 \"a b\"  \n\n\t\n3 \"\"\n",
       opts(' ', 1, 1), "2:[1|2|a b];5:[3|]"},
      {"a separator for each record", "1 2 3\n4, 5 ,6\n#,\n", import, "1:[1|2|3];2:[4|5|6]"},
      {"quoted blanks kept where blanks are trimmed", " \" lead\" , b \n", opts(',', 1, 0, 1),
       "1:[ lead|b]"},
      {"a record past the bound ends the reading", "abcdefghij\nx\n", opts(',', 1, 0, 0, 8),
       "1!a record longer than 8 bytes"},
      {"a quoted record past the bound", "\"abc\ndefghij\"\nx\n", opts(',', 1, 0, 0, 8),
       "1!a record longer than 8 bytes"},
  };
  for (const auto &c : cases) EXPECT_EQ(records(c.in, c.o), c.want) << c.what;
}

// More fields than a table may have is a refused record, not a crash or
// an unbounded row.
TEST(TextRecords, FieldCountIsBounded) {
  std::string wide(tab_max_columns + 5, ',');
  std::string got = records(wide + "\nok\n", opts(','));
  EXPECT_EQ(got, "1!more than " + std::to_string(tab_max_columns) + " fields;2:[ok]");
}

}  // namespace
