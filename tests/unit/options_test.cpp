// The command line as main reads it: argument vectors through read_args
// and check_settings to the settings they leave, or to the message and
// status they end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tav.h"

namespace {

// Turns the placeholders of an expected text into the values of the variant under test, so one
// table serves every limit.
std::string fill(std::string s) {
  // {N}: the default -n of an unsorted search, cut to the variant's limit;
  // {R}: the notice of that cut; {L}: the limit.
  const int n = std::min(1500, tav_max_limit);
  char note[80];
  std::snprintf(note, sizeof note, "####OUTPUT RESTRICTED to %d stars####\n", tav_max_limit);
  // With a limit of 1000, {N} becomes 1000 and {R} the notice; with 2000, {N} is 1500 and {R}
  // vanishes, as nothing was cut.
  const std::pair<const char *, std::string> subs[] = {
      {"{N}", std::to_string(n)},
      {"{R}", 1500 > tav_max_limit ? note : ""},
      {"{L}", std::to_string(tav_max_limit)}};
  // Each name is three characters long, which the replace relies on. A value must not contain its
  // own placeholder, or the inner loop would never end.
  for (auto &p : subs)
    for (size_t k; (k = s.find(p.first)) != std::string::npos;) s.replace(k, 3, p.second);
  return s;
}

// Puts the settings into one string, so a failed comparison shows all of them at once. The first
// id is the search mode, the last the identifier asked for; %+g lets the sign part the two
// coordinates, as in 10+5.
std::string describe(const tavctx &c) {
  const settings &set = c.set;
  const query &qry = c.qry;
  char b[256];
  std::snprintf(b, sizeof b,
                "id=%d pos=%d file=%d rad=%d sort=%d/%d n=%d r=%g-%g m=%g-%g p=%d e=%d h=%d "
                "v=%d at=%g%+g id=%d-%d",
                set.id_mode, set.position_given, set.file_given, set.radius_given, set.sort_col,
                set.sort_dir, set.max_out, set.rad_lo, set.rad_hi, set.mag_lo, set.mag_hi,
                set.out_fmt, set.epoch_mode, set.want_header, set.verbose, qry.ra, qry.dec,
                qry.reg, qry.num);
  return b;
}

struct row {
  std::vector<const char *> args;  // after the program name
  int status;                      // go_on: both steps went through
  const char *out, *err;
  const char *settings;            // when status is go_on
};

TEST(Options, ArgumentVectors) {
  // 300 digits exceed the 255 characters that the messages name. The rows keep a pointer into this
  // string, so it has to outlive them.
  const std::string long_word(300, '1');
  // Some values are derived: 12:30:00 is 12.5 hours, times 15 gives 187.5 degrees; -s -5 is column
  // 5 in direction -1; radii 3 and 1 come out as 1-3. Sorting lowers the default n to 30, and
  // column 8 turns into 13 under -e. The smallest int has no positive counterpart, so its message
  // shows 2147483647.
  const row rows[] = {
      {{"10", "+5"}, go_on, "{R}", "",
       "id=0 pos=1 file=0 rad=0 sort=0/1 n={N} r=0-10 m=0-25 p=0 e=0 h=0 v=0 at=10+5 id=0-0"},
      {{"10 +5", "3", "1"}, go_on, "{R}", "",
       "id=0 pos=1 file=0 rad=1 sort=0/1 n={N} r=1-3 m=0-25 p=0 e=0 h=0 v=0 at=10+5 id=0-0"},
      {{"-c", "12:30:00", "+10", "-r", "2,5", "-s", "-5", "-n", "20", "-m", "-1", "12.5", "-p",
        "1", "-e+", "-h"},
       go_on, "", "",
       "id=0 pos=1 file=0 rad=1 sort=5/-1 n=20 r=2-5 m=-1-12.5 p=1 e=3 h=1 v=0 at=187.5+10 id=0-0"},
      {{"-g", "01234-00056", "-e"}, go_on, "{R}", "",
       "id=2 pos=0 file=0 rad=0 sort=0/1 n={N} r=0-10 m=0-25 p=256 e=1 h=0 v=0 at=0+0 id=1234-56"},
      {{"-g", "-s"}, go_on, "", "",
       "id=1 pos=0 file=0 rad=0 sort=1/1 n=30 r=0-10 m=0-25 p=256 e=0 h=0 v=0 at=0+0 id=0-0"},
      {{"-s", "8", "-e", "-r", "7m"}, go_on, "", "",  // "7m" cut before the 7
       "id=0 pos=0 file=0 rad=1 sort=13/1 n=30 r=0-10 m=0-25 p=0 e=1 h=0 v=0 at=0+0 id=0-0"},
      {{"-v+", "-f", "-", "-n", "20000"}, go_on, "!###Options: -v+ -f - -n 20000####OUTPUT RESTRICTED to {L} stars####\n",
       "----Path for files: TAVBIN=tb, TAVDAT=td\n",
       "id=0 pos=0 file=1 rad=0 sort=0/1 n={L} r=0-10 m=0-25 p=0 e=0 h=0 v=2 at=0+0 id=0-0"},
      {{"-c", "100", "+95"}, 1, "", "****Coordinates (-c) error in 100 +95 \n", nullptr},
      {{"-c", long_word.c_str()}, 1, "", "****Coordinates (-c) text longer than 255 characters\n",
       nullptr},
      {{"-r"}, 1, "", "****Radius (-r) value not provided\n", nullptr},
      {{"-r", long_word.c_str()}, 1, "", "****Radius (-r) text longer than 255 characters\n",
       nullptr},
      {{"-x"}, 1, "", "****Can't interpret argument '-x'\n", nullptr},
      {{"400", "+5"}, 1, "", "****Can't interpret argument '400 +5'\n", nullptr},
      {{"150+91", "5"}, 1, "", "****Can't interpret argument '150+91'\n", nullptr},
      {{"10 +5", "1", "2", "3", "4"}, 1, "", "****Can't interpret argument(s) 3 4\n", nullptr},
      {{"-h", "x"}, 1, "", "****Unknown option: x\n", nullptr},
      {{"-f", "/nonexistent/q"}, 1, "", "/nonexistent/q: No such file or directory\n", nullptr},
      {{"-g", "-c", "1 +1"}, 1, "",
       "****Sorry, choose either -g (by TAV-id) or -c (by position)\n", nullptr},
      {{"-c", "1 +1", "-f", "-"}, 1, "",
       "****Sorry, choose either -c (from argument) or -f (from a file)\n", nullptr},
      {{"-s", "14"}, 1, "", "****Fields 1 to 13 available only for sorting (-s 14)\n", nullptr},
      {{"-s", "-2147483648"}, 1, "",
       "****Fields 1 to 13 available only for sorting (-s 2147483647)\n", nullptr},
  };
  for (const row &r : rows) {
    // A fresh context for each row, so no setting carries over from the row before.
    tavctx c;
    c.dat_dir = "td";
    c.bin_dir = "tb";
    std::vector<std::string> words = {"tav"};  // writable: the readers cut them
    words.insert(words.end(), r.args.begin(), r.args.end());
    std::vector<char *> argv;
    // argv points into words, so words must not grow or change size from here on.
    for (std::string &w : words) argv.push_back(&w[0]);
    // Like the vector main receives, this one ends in a null pointer, which the count passed to
    // read_args leaves out.
    argv.push_back(nullptr);
    // Only the first argument, so rows that begin alike, such as those with -c, share a label.
    std::string label = r.args[0];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int st = read_args(&c, (int)argv.size() - 1, argv.data());
    // The second step runs only if the first went through; st then holds the status of whichever
    // step ended the row.
    if (st == go_on) st = check_settings(&c);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, r.status) << label;
    EXPECT_EQ(out, fill(r.out)) << label;
    EXPECT_EQ(err, fill(r.err)) << label;
    if (r.settings) {
      EXPECT_EQ(describe(c), fill(r.settings)) << label;
    }
    // Standard input belongs to the whole process and stays open for the rows that follow.
    if (c.input != stdin) std::fclose(c.input);
  }
}

// The help pages end the command line with status 0, whatever follows.
TEST(Options, HelpPages) {
  const std::string usage = std::string(usage_text) + "\n";
  const std::string page = std::string(descr_text) + "\n\n" + columns_text + "\n";
  // out points at the two strings above, which have to live as long as the table.
  const struct {
    std::vector<const char *> args;
    const std::string *out;
  } rows[] = {
      {{"?"}, &usage}, {{"-help", "-x"}, &usage}, {{"-h", "-?"}, &usage}, {{"-H", "-r"}, &page}};
  for (const auto &r : rows) {
    tavctx c;
    std::vector<std::string> words = {"tav"};  // writable: the readers cut them
    words.insert(words.end(), r.args.begin(), r.args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    // The -x and the -r without a value would each end with status 1 if they were reached; status
    // 0 shows that reading stops at the help option.
    EXPECT_EQ(read_args(&c, (int)argv.size() - 1, argv.data()), 0) << r.args[0];
    EXPECT_EQ(testing::internal::GetCapturedStdout(), *r.out) << r.args[0];
  }
}

}  // namespace
