// The writers' rules that no document can show by itself: which VOTable
// attributes are refused, how CSV quotes, how names are made unique, where
// the catalogue is found, and what a safe output does with the file it
// replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "table/write.h"
#include "tavtools.h"

namespace {

TEST(VotWriter, TakesOnlyVotableDatatypesAndArraysizes) {
  for (const char *t : {"boolean", "unsignedByte", "long", "unicodeChar", "doubleComplex"})
    EXPECT_TRUE(vot_datatype_ok(t)) << t;
  for (const char *t : {"", "Char", "string", "int64", "char\"/><FIELD name=\"x"})
    EXPECT_FALSE(vot_datatype_ok(t)) << t;
  // 2147483647 is 2^31 - 1, the largest dimension taken; the list below begins its overflows one
  // above it.
  for (const char *a : {"*", "1", "12*", "3x4", "3x4*", "3x*", "2147483647"})
    EXPECT_TRUE(vot_arraysize_ok(a)) << a;
  for (const char *a : {"", "x", "3x", "*3", "**", "-1", "12 ", "2147483648", "99999999999",
                        "3\"/><x"})
    EXPECT_FALSE(vot_arraysize_ok(a)) << a;
}

TEST(VotWriter, RefusesABadFieldAndEscapesEverythingElse) {
  std::string out, err;
  std::vector<vot_field> bad(1);
  bad[0].name = "x";
  // Written unescaped, this value would close its attribute and start a second FIELD.
  bad[0].datatype = "char\"/><FIELD name=\"injected";
  EXPECT_FALSE(vot_fields(&out, bad, &err));
  // The refusal comes before any output, so a caller's buffer never holds half a table head.
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("is not a VOTable datatype"), std::string::npos) << err;

  std::vector<vot_field> f(1);
  f[0].name = "a\"b<c>";
  f[0].datatype = "char";
  f[0].arraysize = "*";
  f[0].unit = "'&";
  f[0].desc = "</DESCRIPTION>";
  ASSERT_TRUE(vot_fields(&out, f, &err)) << err;
  // The attributes left empty in f (ID, ucd, ref, xtype) do not appear in the tag at all.
  EXPECT_EQ(out,
            "   <FIELD name=\"a&quot;b&lt;c&gt;\" datatype=\"char\" arraysize=\"*\" unit=\"&apos;&amp;\">\n"
            "    <DESCRIPTION>&lt;/DESCRIPTION&gt;</DESCRIPTION>\n   </FIELD>\n"
            "   <DATA>\n    <TABLEDATA>\n");
  out.clear();
  // Unescaped, the first text would become two cells and shift the rest of the row.
  std::string_view cells[] = {"</TD><TD>", ""};
  vot_row(&out, f, cells, 2);
  EXPECT_EQ(out, "     <TR><TD>&lt;/TD&gt;&lt;TD&gt;</TD><TD/></TR>\n");
}

TEST(CsvWriter, QuotesAsRfc4180AndRefusesWhatTsvCannotCarry) {
  struct {
    std::string_view cell;
    const char *csv;
  } cases[] = {
      {"plain", "plain"},       {"a,b", "\"a,b\""},    {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {" lead", "\" lead\""},
      {"trail ", "\"trail \""}, {"in side", "in side"}, {"", ""},
  };
  for (const auto &c : cases) {
    std::string out;
    size_t bad;
    // Each case is a record of a single cell, so the empty cell gives a line holding nothing but
    // its line feed, without quotes.
    ASSERT_TRUE(csv_record(&out, ',', &c.cell, 1, &bad));
    EXPECT_EQ(out, std::string(c.csv) + "\n") << c.cell;
  }
  // The cell that can be written comes first, so a writer that appended before checking the whole
  // row would leave "ok" behind in out.
  std::string_view row[] = {"ok", "a\tb"};
  std::string out = "kept";
  // A start value that is no index of the row shows that bad was really set.
  size_t bad = 99;
  EXPECT_FALSE(csv_record(&out, '\t', row, 2, &bad));
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(out, "kept");
}

// The names already present in the whole table count, including those of later columns, not only
// the ones before the column being renamed.
TEST(Names, InputColumnsGiveWayToTheProgramsAndToEarlierOnes) {
  std::vector<tab_column> cols(6);
  const char *names[] = {"tav_id", "x", "tav_id_1", "x", "tav_id", "n_matches"};
  for (int i = 0; i < 6; i++) cols[i].name = names[i];
  // The last two are the program's.
  std::vector<std::string> renamed;
  std::string err;
  ASSERT_TRUE(tab_unique_names(&cols, 4, &renamed, &err)) << err;
  // The first tav_id clashes with the program's column 4; tav_id_1 is held by column 2, so it
  // becomes tav_id_2. Of the two x columns the earlier keeps its name and the later becomes x_1.
  const char *want[] = {"tav_id_2", "x", "tav_id_1", "x_1", "tav_id", "n_matches"};
  for (int i = 0; i < 6; i++) EXPECT_EQ(cols[i].name, want[i]) << i;
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[0], "tav_id -> tav_id_2");
  EXPECT_EQ(renamed[1], "x -> x_1");
}

TEST(Formats, EndingsNameTheFormatAndCompression) {
  struct {
    const char *name;
    tab_format f;
    int gz, has_ending;
  } cases[] = {
      {"a.csv", fmt_csv, 0, 1},        {"A.CSV", fmt_csv, 0, 1},   {"a.tab", fmt_tsv, 0, 1},
      {"a.vot", fmt_votable, 0, 1},    {"a.fits", fmt_fits, 0, 1}, {"a.FITS.GZ", fmt_fits, 1, 1},
      {"a.fit.gz", fmt_fits, 1, 1},    {"a.ecsv", fmt_ecsv, 0, 1}, {"a.parquet", fmt_none, 0, 1},
      {"a.csv.gz", fmt_none, 0, 1},    {"out", fmt_none, 0, 0},    {"dir.d/out", fmt_none, 0, 0},
      {".hidden", fmt_none, 0, 0},     {"x.", fmt_none, 0, 0},
  };
  for (const auto &c : cases) {
    // -1 is neither answer, so a call that leaves gz unset for an unknown name fails the check
    // below.
    int gz = -1;
    EXPECT_EQ(tab_format_of_name(c.name, &gz), c.f) << c.name;
    EXPECT_EQ(gz, c.gz) << c.name;
    // This tells an unknown ending (a.parquet) from none at all: a dot in a directory's name, at
    // the start of the name or at its very end does not make an ending.
    EXPECT_EQ(tab_has_ending(c.name), c.has_ending) << c.name;
  }
  // .ecsv is recognised as a format above, yet this list must leave it out.
  EXPECT_EQ(tab_known_endings(1).find(".ecsv"), std::string::npos);
}

// The environment belongs to the whole process, so the test sets what it needs itself and ends
// with both variables removed.
TEST(Paths, OptionThenTavdatThenTheDefault) {
  setenv("TAVDAT", "/from/env", 1);
  setenv("TAVBIN", "/tables", 1);
  cat_location l;
  catalogue_location("/given", &l);
  EXPECT_EQ(l.dir, "/given");
  EXPECT_EQ(l.tables, "");  // TAVBIN goes with the environment's catalogue
  catalogue_location(nullptr, &l);
  EXPECT_EQ(l.dir, "/from/env");
  EXPECT_EQ(l.tables, "/tables");
  unsetenv("TAVBIN");
  // An empty variable counts as unset, as does the empty option in the next call, so the default
  // is reached.
  setenv("TAVDAT", "", 1);
  catalogue_location("", &l);
  EXPECT_EQ(l.dir, "/TAV");
  EXPECT_EQ(l.tables, "");
  unsetenv("TAVDAT");
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// of contents.
std::string slurp(const std::string &p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A directory for one test, removed by the destructor even when an ASSERT returns early. dir stays
// empty when mkdtemp fails, and then nothing is removed.
struct scratch {
  std::string dir;
  scratch() {
    const char *tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavtools-out-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    if (mkdtemp(&t[0])) dir = t;
  }
  ~scratch() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

TEST(SafeOutput, ReplacesOnlyWhenWholeAndKeepsTheMode) {
  scratch s;
  std::string p = s.dir + "/t.csv";
  std::ofstream(p) << "old\n";
  // The mode is set explicitly because the one given at creation depends on the umask.
  chmod(p.c_str(), 0640);
  safe_output o;
  std::string err;
  ASSERT_TRUE(out_open(&o, p, 0, 1, &err)) << err;
  fputs("new\n", o.f);
  EXPECT_EQ(slurp(p), "old\n");  // not yet
  ASSERT_TRUE(out_commit(&o, &err)) << err;
  EXPECT_EQ(slurp(p), "new\n");
  struct stat sb;
  ASSERT_EQ(stat(p.c_str(), &sb), 0);
  // The mask drops the file type bits, which st_mode also holds.
  EXPECT_EQ(sb.st_mode & 07777, 0640u);

  safe_output d;
  ASSERT_TRUE(out_open(&d, p, 0, 1, &err)) << err;
  fputs("half", d.f);
  out_discard(&d);
  EXPECT_EQ(slurp(p), "new\n");
  // This also passes if tmp was cleared, since an empty path does not exist; the count of
  // directory entries below is what shows that nothing was left behind.
  EXPECT_EQ(access(d.tmp.c_str(), F_OK), -1);
  EXPECT_EQ(std::system(("test $(ls '" + s.dir + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(SafeOutput, WritesThroughALinkAndRefusesWhatIsNoFile) {
  scratch s;
  std::string real = s.dir + "/real.csv", link = s.dir + "/link.csv";
  std::ofstream(real) << "old\n";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  safe_output o;
  std::string err;
  ASSERT_TRUE(out_open(&o, link, 0, 1, &err)) << err;
  fputs("new\n", o.f);
  ASSERT_TRUE(out_commit(&o, &err)) << err;
  struct stat sb;
  // lstat looks at the link itself; stat would follow it and could not show that the link survived
  // the rename.
  ASSERT_EQ(lstat(link.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(slurp(real), "new\n");

  std::string dangling = s.dir + "/dangling.csv";
  // The directory in the link's path does not exist either, so there is no file to write through
  // to.
  ASSERT_EQ(symlink((s.dir + "/none/x").c_str(), dangling.c_str()), 0);
  safe_output a, b;
  EXPECT_FALSE(out_open(&a, dangling, 0, 1, &err));
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
  // The scratch directory itself serves as an existing target that is not a regular file.
  EXPECT_FALSE(out_open(&b, s.dir, 0, 1, &err));
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

}  // namespace
