// The region scan of an identifier query on a one-region catalogue.
#include "tav.h"
#include "tav/api.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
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
  }
  // An identifier query reads no region table: the handle needs only
  // its directory.
  tav_catalogue cat;
  cat.dat_dir = tav_windows ? "" : dir;
  tav_query *q = tav_query_new(&cat);
  ASSERT_NE(q, nullptr);
  q->p.id_mode = 1;
  q->p.reg = 1;
  q->p.num = 0;
  q->p.limit = 10;
  q->n_tested = INT_MAX - 1;
  std::vector<int> got;
  q->sink = [](void *u, const tav_star *s) {
    static_cast<std::vector<int> *>(u)->push_back(s->number);
    return 0;
  };
  q->sink_user = &got;
  EXPECT_EQ(scan_run(q), TAV_OK);
  EXPECT_EQ(q->n_tested, INT_MAX);
  EXPECT_EQ(q->n_found, 3);
  EXPECT_EQ(q->n_regions, 1);
  EXPECT_EQ(got, std::vector<int>({0, 0, 0}));  // three all-zero records
  tav_query_free(q);
  if (tav_windows) {
    EXPECT_EQ(chdir(cwd), 0);
  }
  std::remove(file.c_str());
  rmdir(band.c_str());
  rmdir(dir.c_str());
}

}  // namespace
