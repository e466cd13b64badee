// decode_c remembers the last epoch text of each plate index: a header
// read into the same buffer with another text there must give its own value.
#include "tav.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(DecodeC, EpochFollowsTheTextOfEachHeader) {
  // Epoch fields are 8 characters and a blank; plate index 1 is tested.
  const char *texts[] = {"1955.25 ", "1955.2  ", "1955.251", "1955.25 ",
                         "1955.25x", "2.5e3   ", "1955.25 "};
  char buf[hdr_max];
  unsigned char rec[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  for (const char *t : texts) {
    std::string h = " P000 P001 1990.000 " + std::string(t) + " ";
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, h.data(), h.size());
    tavhdr hdr{};
    hdr.ra_scale = hdr.dec_scale = hdr.pose_scale = hdr.mag_scale = 1;
    hdr.nplates = 2;
    hdr.plates = buf;
    tavrec r{};
    decode_c(rec, &hdr, &r);
    EXPECT_EQ(r.epoch, (float)(std::strtod(t, nullptr) - 2000)) << t;
    EXPECT_STREQ(r.plate, "P001");
  }
}

}  // namespace
