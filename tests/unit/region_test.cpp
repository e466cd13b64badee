// Region file paths and region file headers.
#include "tav.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The region files of the catalogue named by TAVDAT, as tav names them.
int find_reg(char *buf, int region) {
  // Read at every call, so a test can change TAVDAT between two lookups.
  const char *d = std::getenv("TAVDAT");
  // The leading :: is needed: this function hides the global one of the same name, and the call
  // with three arguments would not compile without it.
  return ::find_reg(buf, d ? d : "", region);
}

// Shared by all tests here. h.plates and the returned text belong to the latest header read, so a
// test must finish with one header before it reads the next.
tavhbuf hb;  // the header buffer of the tests

// What stands before the band directory in a path: nothing on Windows, elsewhere the TAVDAT
// directory and the slash that find_reg adds.
std::string prefix() { return tav_windows ? "" : "/data/tav/"; }

TEST(FindReg, BandOfEveryBoundary) {
  if (!tav_windows) setenv("TAVDAT", "/data/tav", 1);
  // The pairs sit on both sides of a band limit: 593 is the last region of N0000 and 594 the first
  // of N0730. Numbers are padded to at least four characters, sign included, so -5 becomes -005
  // while 12345 keeps its five digits. Region 0 and below get a directory of dashes, and the call
  // still returns 1.
  struct {
    int region;
    const char *path;
  } cases[] = {
      {1, "N0000/0001.TAV"},      {7, "N0000/0007.TAV"},
      {593, "N0000/0593.TAV"},    {594, "N0730/0594.TAV"},
      {4614, "N7500/4614.TAV"},   {4615, "N8230/4615.TAV"},
      {4662, "N8230/4662.TAV"},   {4663, "S0000/4663.TAV"},
      {9489, "S7500/9489.TAV"},   {9490, "S8230/9490.TAV"},
      {9537, "S8230/9537.TAV"},   {12345, "S8230/12345.TAV"},
      {0, "-----/0000.TAV"},      {-5, "-----/-005.TAV"},
      {INT_MIN, "-----/-2147483648.TAV"},
  };
  for (const auto &c : cases) {
    char buf[path_max];
    EXPECT_EQ(find_reg(buf, c.region), 1) << c.region;
    EXPECT_EQ(std::string(buf), prefix() + c.path) << c.region;
  }
}

TEST(FindReg, EveryBandStartsItsDirectory) {
  if (!tav_windows) setenv("TAVDAT", "D", 1);
  for (int i = 0; i < 24; i++) {
    char buf[path_max];
    ASSERT_EQ(find_reg(buf, band_first[i]), 1);
    // Skips "D/" and takes the five characters of the directory name.
    std::string dir = std::string(buf).substr(tav_windows ? 0 : 2, 5);
    EXPECT_EQ(dir, band_dir[i]);
    // The region just below a band's first one must fall in the band before it. For the first band
    // there is none, hence the dashes.
    ASSERT_EQ(find_reg(buf, band_first[i] - 1), 1);
    dir = std::string(buf).substr(tav_windows ? 0 : 2, 5);
    EXPECT_EQ(dir, i ? band_dir[i - 1] : "-----");
  }
}

TEST(FindReg, PathTooLongIsRefused) {
  if (tav_windows) GTEST_SKIP() << "the Windows build writes short paths only";
  char buf[path_max];
  // "/N0000/0001.TAV" adds 15 characters: 240 fill the 255 exactly.
  std::string dat(240, 'a');
  setenv("TAVDAT", dat.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_reg(buf, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(strlen(buf), 255u);

  // One character more makes 256, which no longer fits. find_reg must then return 0, leave an
  // empty string in buf instead of a cut-off path, and print nothing itself.
  dat += 'a';
  setenv("TAVDAT", dat.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_reg(buf, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(buf, "");
  // The environment belongs to the whole process, so the overlong value must not stay for later
  // tests.
  setenv("TAVDAT", "/data/tav", 1);
}

// ---- get_header ----------------------------------------------------------

// An open descriptor positioned at the start of a file holding bytes.
int file_of(const std::string &bytes) {
  // mkstemp writes the final name over the X characters, so this has to be an array and not a
  // pointer to a literal.
  char name[] = "/tmp/tav_region_testXXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  // The name goes at once, but the file lives until the descriptor is closed. Closing it is left
  // to the caller.
  unlink(name);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  // Writing left the offset at the end of the file, and get_header reads from the current
  // position.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Thirteen numbers, each followed by one blank. The last blank matters: get_header refuses a text
// that ends right after the final number.
const std::string numbers =
    "11 1234 33 350.25 5.5 -7.5 7.25 8 524288 65536 100 50 2 ";
const std::string tables = "+017 A123 1989.500 -------- ";

// The four-digit length counts itself as well as the text. numbers + tables is 56 + 28 = 84
// characters, so the prefix is 0088.
std::string header(const std::string &text) {
  char len[16];
  snprintf(len, sizeof len, "%04d", (int)text.size() + 4);
  return len + text;
}

// Shows where get_header stopped reading. It takes at most 64 bytes and consumes them; a failed
// read gives an empty string, like the end of the file.
std::string rest(int fd) {
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  return std::string(buf, n > 0 ? (size_t)n : 0);
}

// Compares the whole object, padding bytes included, so a refused header has to be cleared as a
// block and not field by field.
void expect_zero(const tavhdr &h) {
  tavhdr zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&h, &zero, sizeof h), 0);
}

TEST(GetHeader, DecodesEveryFieldAndStopsAtTheRecords) {
  std::string hdrtext = header(numbers + tables);
  int fd = file_of(hdrtext + "RECORDS");
  tavhdr h;
  const char *buf = get_header(fd, &h, &hb);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(hb.fault, nullptr);
  EXPECT_EQ(std::string(buf), hdrtext);
  EXPECT_EQ(h.hlen, (int)hdrtext.size());
  EXPECT_EQ(h.num1, 11);
  EXPECT_EQ(h.region, 1234);
  EXPECT_EQ(h.num3, 33);
  EXPECT_EQ(h.ra_off, 350.25);
  EXPECT_EQ(h.num5, 5.5);
  EXPECT_EQ(h.dec_off, -7.5);
  EXPECT_EQ(h.num7, 7.25);
  EXPECT_EQ(h.mag_off, 8);
  EXPECT_EQ(h.ra_scale, 524288);
  EXPECT_EQ(h.dec_scale, 65536);
  EXPECT_EQ(h.pose_scale, 100);
  EXPECT_EQ(h.mag_scale, 50);
  EXPECT_EQ(h.nplates, 2);
  // plates is the space after the 13th number, inside the returned buffer.
  EXPECT_EQ(h.plates, buf + 4 + numbers.size() - 1);
  EXPECT_EQ(std::string(h.plates), " " + tables);
  EXPECT_EQ(rest(fd), "RECORDS");
  close(fd);
}

TEST(GetHeader, TolerantSpellingsReadAlike) {
  // A blank in place of a leading zero, and one blank before the first
  // number, give the same header.
  std::string text = numbers + tables;
  // In the second case the prefix is " 088"; in the third the extra blank is part of the text, so
  // the length grows from 88 to 89.
  struct {
    std::string bytes;
    int hlen;
  } cases[] = {
      {header(text), (int)text.size() + 4},
      {" " + header(text).substr(1), (int)text.size() + 4},
      {header(" " + text), (int)text.size() + 5},
  };
  for (const auto &c : cases) {
    int fd = file_of(c.bytes + "X");
    tavhdr h;
    ASSERT_NE(get_header(fd, &h, &hb), nullptr) << c.bytes;
    EXPECT_EQ(h.hlen, c.hlen);
    EXPECT_EQ(h.region, 1234);
    EXPECT_EQ(h.mag_scale, 50);
    EXPECT_EQ(h.nplates, 2);
    EXPECT_EQ(std::string(h.plates), " " + tables);
    EXPECT_EQ(rest(fd), "X");
    close(fd);
  }
}

TEST(GetHeader, TwoBlanksShiftTheNumbers) {
  // The cursor moves on by one blank per number, while reading a number skips blanks in front of
  // it. The region is read from the second blank and gives 1234; the next step passes only that
  // blank and reads 1234 again, so every later field is one behind.
  int fd = file_of(header("11  1234 33 350.25 5.5 -7.5 7.25 8 1 1 1 1 0 "));
  tavhdr h;
  ASSERT_NE(get_header(fd, &h, &hb), nullptr);
  EXPECT_EQ(h.region, 1234);
  EXPECT_EQ(h.num3, 1234);
  EXPECT_EQ(h.ra_off, 33);
  close(fd);
}

TEST(GetHeader, ShortFileGivesNullWithoutFault) {
  // Fewer than four bytes is the end of the file and not a broken header: null is returned, but
  // fault must be null too. hb may still hold the fault of an earlier call, so get_header has to
  // reset it.
  for (std::string bytes : {"", "0", "012"}) {
    int fd = file_of(bytes);
    tavhdr h;
    memset(&h, 0x5a, sizeof h);
    EXPECT_EQ(get_header(fd, &h, &hb), nullptr);
    EXPECT_EQ(hb.fault, nullptr);
    expect_zero(h);
    close(fd);
  }
}

TEST(GetHeader, LengthOutOfRangeIsRefusedBeforeReading) {
  // Lengths from 4 to 511 are accepted, and 0003 and 0512 lie just outside. Text that is not a
  // number is refused in the same way.
  for (std::string prefix : {"-012", "0000", "   0", "0003", "0512", "9999",
                             "abcd", "+x12"}) {
    int fd = file_of(prefix + numbers + tables);
    tavhdr h;
    memset(&h, 0x5a, sizeof h);
    EXPECT_EQ(get_header(fd, &h, &hb), nullptr) << prefix;
    ASSERT_NE(hb.fault, nullptr) << prefix;
    EXPECT_STREQ(hb.fault, "header length out of range");
    expect_zero(h);
    // Only the four prefix bytes may have been consumed. rest() returns at most 64 of the 84 that
    // follow, hence the substr.
    EXPECT_EQ(rest(fd), (numbers + tables).substr(0, 64)) << prefix;
    close(fd);
  }
}

TEST(GetHeader, LongestHeaderFitsTheBuffer) {
  std::string text = numbers + tables;
  // Pads with 423 characters, so that prefix and text make 511; the strlen check below shows that
  // a terminator still follows them.
  text += std::string(511 - 4 - text.size(), 'x');
  int fd = file_of(header(text) + "R");
  tavhdr h;
  const char *buf = get_header(fd, &h, &hb);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(h.hlen, 511);
  EXPECT_EQ(strlen(buf), 511u);
  EXPECT_EQ(rest(fd), "R");
  close(fd);
}

TEST(GetHeader, MalformedTextIsRefused) {
  // In turn: commas in place of blanks, no blank after the last number, only seven numbers, and no
  // text at all.
  const char *texts[] = {
      "11,1234,33,350.25,5.5,-7.5,7.25,8,524288,65536,100,50,2,",
      "11 1234 33 350.25 5.5 -7.5 7.25 8 524288 65536 100 50 2",
      "11 1234 33 350.25 5.5 -7.5 7.25",
      "",
  };
  for (const char *t : texts) {
    int fd = file_of(header(t));
    tavhdr h;
    EXPECT_EQ(get_header(fd, &h, &hb), nullptr) << t;
    ASSERT_NE(hb.fault, nullptr) << t;
    EXPECT_STREQ(hb.fault, "header text malformed");
    expect_zero(h);
    close(fd);
  }
}

TEST(GetHeader, FileShorterThanItsLengthReadsZeros) {
  // The prefix promises 300 bytes; the numbers all arrive, the rest not.
  std::string text = numbers + tables;
  int fd = file_of("0300" + text);
  tavhdr h;
  ASSERT_NE(get_header(fd, &h, &hb), nullptr);
  // hlen keeps the promised length although only 88 bytes arrived. The missing part reads as
  // zeros, which is why the plates text ends right after the tables.
  EXPECT_EQ(h.hlen, 300);
  EXPECT_EQ(h.nplates, 2);
  EXPECT_EQ(std::string(h.plates), " " + tables);
  close(fd);
  // Cut inside the numbers: the cursor would run off the text.
  fd = file_of("0300" + text.substr(0, 20));
  EXPECT_EQ(get_header(fd, &h, &hb), nullptr);
  EXPECT_STREQ(hb.fault, "header text malformed");
  close(fd);
}

TEST(GetHeader, ExtremeNumbersSaturate) {
  // Values out of range are accepted and clamped, not refused. nplates can therefore reach
  // decode_c as INT_MAX, a count its own tests cover.
  int fd = file_of(header(
      "99999999999 -99999999999 7 nan inf -inf 1e400 1e-400 0 0 0 0 "
      "99999999999 "));
  tavhdr h;
  ASSERT_NE(get_header(fd, &h, &hb), nullptr);
  EXPECT_EQ(h.num1, INT_MAX);
  EXPECT_EQ(h.region, INT_MIN);
  EXPECT_TRUE(std::isnan(h.ra_off));
  EXPECT_EQ(h.num5, HUGE_VAL);
  EXPECT_EQ(h.dec_off, -HUGE_VAL);
  EXPECT_EQ(h.num7, HUGE_VAL);
  EXPECT_EQ(h.nplates, INT_MAX);
  close(fd);
}

// A pipe cannot seek, so get_header must not read ahead and step back: it has to ask for exactly
// the prefix and then exactly the announced rest.
TEST(GetHeader, ReadsFromAPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string bytes = header(numbers + tables) + "NEXT";
  ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
  // With the write end closed, a read past the data would see the end of the stream instead of
  // waiting forever.
  close(p[1]);
  tavhdr h;
  ASSERT_NE(get_header(p[0], &h, &hb), nullptr);
  EXPECT_EQ(h.region, 1234);
  EXPECT_EQ(rest(p[0]), "NEXT");
  close(p[0]);
}

}  // namespace
