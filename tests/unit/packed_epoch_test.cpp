// decode_c remembers the last epoch text of each plate index: a header
// read into the same buffer with another text there must give its own value.
#include "tav.h"

#include <gtest/gtest.h>

#include <cstdio>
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


// Headers read by get_header one after another into the same buffer: the
// plate and epoch of an index are those of the header in hand, also when
// the same index was decoded for the header before.
TEST(DecodeC, PlatesFollowEachHeaderRead) {
  const char *tables[][2] = {{"P000 P001 ", "1990.000 1955.250 "},
                             {"P000 P001 ", "1990.000 1955.250 "},
                             {"Q000 Q001 ", "1990.000 1961.500 "},
                             {"R000 R001 ", "1990.000 -------- "},
                             {"P000 P001 ", "1990.000 1955.250 "}};
  const char *want_plate[] = {"P001", "P001", "Q001", "R001", "P001"};
  const float want_epoch[] = {-44.75f, -44.75f, -38.5f, 0, -44.75f};
  unsigned char rec[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  for (int i = 0; i < 5; i++) {
    std::string text = std::string("11 1234 33 0 0 0 0 0 1 1 1 1 2 ") + tables[i][0] + tables[i][1];
    char len[16];
    std::snprintf(len, sizeof len, "%04d", (int)text.size() + 4);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs((len + text).c_str(), f);
    std::fflush(f);
    std::rewind(f);
    tavhdr h;
    tavhbuf hb;
    ASSERT_NE(get_header(fileno(f), &h, &hb), nullptr) << i;
    for (int twice = 0; twice < 2; twice++) {
      tavrec r{};
      decode_c(rec, &h, &r);
      EXPECT_STREQ(r.plate, want_plate[i]) << i;
      EXPECT_EQ(r.epoch, want_epoch[i]) << i;
    }
    std::fclose(f);
  }
}

}  // namespace
