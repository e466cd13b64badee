// The region scan of an identifier query on a one-region catalogue.
#include "tav.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Scan, TestedCounterSaturates) {
  // A region file far beyond 2^31 records cannot be written in a test; the
  // counter starts near its limit instead.
  char tmpl[] = "/tmp/tav-scan-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, band = dir + "/N0000", file = band + "/0001.TAV";
  ASSERT_EQ(mkdir(band.c_str(), 0755), 0);
  const char text[] = "1 1 0 10.0 0 0.0 0 0.0 36000.0 36000.0 10.0 100.0 1 +017 1989.500 ";
  FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%4d%s", (int)sizeof text - 1 + 4, text);
  for (int k = 0; k < 3 * rec_size; k++) std::fputc(0, f);
  std::fclose(f);

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  if (tav_windows) {
    ASSERT_EQ(chdir(dir.c_str()), 0);
  } else {
    setenv("TAVDAT", dir.c_str(), 1);
  }
  settings keep = set;
  set = settings();
  set.id_mode = 2;
  set.max_out = 10;
  set.mag_lo = -1e30f;
  static unsigned char block[rec_size * block_recs];
  rec_buf = block;
  qry = query();
  qry.reg = 1;
  qry.n_tested = INT_MAX - 1;
  tavwin w = {};
  testing::internal::CaptureStdout();
  search(&w);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(qry.n_tested, INT_MAX);
  EXPECT_EQ(qry.n_printed, 3);
  EXPECT_EQ(qry.n_regions, 1);

  set = keep;
  qry = query();
  if (tav_windows) {
    EXPECT_EQ(chdir(cwd), 0);
  }
  std::remove(file.c_str());
  rmdir(band.c_str());
  rmdir(dir.c_str());
}

}  // namespace
