// Unpacking of packed star records.
#include "tav.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bit 0 is the top bit of byte 0 and bit 95 the low bit of byte 11. put() only sets bits and
// clears none, so a record must start as packed{} (all zeros) before fields are written.
typedef std::array<unsigned char, 12> packed;

// The raw integers of one record, before any scale or offset. Members stand in bit order, so the
// tests can write {0, 0, 0, 0, 0, 0, 0, 0, 0, k} to vary the plate index alone.
struct fields {
  unsigned num, ra, dec, pose, mage, mag, band, mu, cls, plate;
};

// Writes value into the bit string, most significant bit first, with bit 0
// the top bit of byte 0: an encoder written from the record layout alone.
void put(packed &p, int pos, int width, unsigned value) {
  // Example: value 5 in 3 bits at position 89 is 101, so bits 89 and 91 are set, which adds 0x40
  // and 0x10 to byte 11. Bits of value above width are dropped, not reported.
  for (int i = 0; i < width; i++) {
    int bit = pos + i;
    if ((value >> (width - 1 - i)) & 1) p[bit / 8] |= 0x80 >> (bit % 8);
  }
}

// Each position is the one before plus its width (1 + 14 = 15, 15 + 22 = 37 and so on up to 92 + 4
// = 96). Bits 0 and 88 belong to no field and stay zero, which IgnoredBitsChangeNothing relies on.
packed pack(const fields &f) {
  packed p{};
  put(p, 1, 14, f.num);
  put(p, 15, 22, f.ra);
  put(p, 37, 19, f.dec);
  put(p, 56, 9, f.pose);
  put(p, 65, 7, f.mage);
  put(p, 72, 11, f.mag);
  put(p, 83, 4, f.band);
  put(p, 87, 1, f.mu);
  put(p, 89, 3, f.cls);
  put(p, 92, 4, f.plate);
  return p;
}

// A header text held in a buffer of exactly its size, so that a read past
// its end is a read past the buffer (and shows under the sanitizers).
struct fixture {
  // hdr.plates points into this vector. A copied fixture would still point at the text of the one
  // it was copied from, so make() fills a fixture in place through a reference.
  std::vector<char> text;
  tavhdr hdr;
};

// With 4-character plates and 8-character epochs, plate k starts at 1 + 5k and epoch k at 1 + 5n +
// 9k for n plates. The scales 524288 and 65536 are powers of two, so ra and dec come out exact and
// can be compared with EXPECT_EQ.
void make(fixture &fx, const std::vector<std::string> &plates,
          const std::vector<std::string> &epochs) {
  std::string t = " ";
  for (const auto &p : plates) t += p + " ";
  for (const auto &e : epochs) t += e + " ";
  fx.text.assign(t.begin(), t.end());
  // assign() copies the characters only, so the terminator is added by hand and is the last byte
  // of the buffer.
  fx.text.push_back('\0');
  memset(&fx.hdr, 0, sizeof fx.hdr);
  fx.hdr.region = 4321;
  fx.hdr.ra_off = 100.25;
  fx.hdr.dec_off = -37.5;
  fx.hdr.mag_off = 3;
  fx.hdr.ra_scale = 524288;
  fx.hdr.dec_scale = 65536;
  fx.hdr.pose_scale = 100;
  fx.hdr.mag_scale = 50;
  fx.hdr.nplates = (int)plates.size();
  // Taken last, because push_back can move the storage.
  fx.hdr.plates = fx.text.data();
}

// Sixteen plates, each with its own epoch.
void make16(fixture &fx) {
  std::vector<std::string> pl, ep;
  for (int i = 0; i < 16; i++) {
    char b[16];
    snprintf(b, sizeof b, "P%03d", i);
    pl.push_back(b);
    snprintf(b, sizeof b, "%04d.250", 1950 + i);
    ep.push_back(b);
  }
  make(fx, pl, ep);
}

// The 0x5a fill makes a field that decode_c failed to write stand out instead of passing as zero.
// dist and pa get known values because decode_c must leave them alone.
tavrec decode(const packed &p, const tavhdr &h) {
  tavrec r;
  memset(&r, 0x5a, sizeof r);
  r.dist = 7.5f;
  r.pa = 123.0f;
  EXPECT_EQ(decode_c(p.data(), &h, &r), 0);
  return r;
}

TEST(DecodeC, WorkedExample) {
  fixture fx;
  make16(fx);
  // 0x81 0x02 sets the ignored bit 0 and gives 129 in bits 1 to 14. The 0x08 in byte 4 is bit 36,
  // the lowest bit of ra. The 0x01 in byte 10 is bit 87, mu. 0x35 is 0 011 0101: ignored bit 88,
  // class 3, plate index 5.
  packed p = {0x81, 0x02, 0x00, 0x00, 0x08, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x01, 0x35};
  tavrec r = decode(p, fx.hdr);
  EXPECT_EQ(r.num, 129);
  EXPECT_EQ(packed_num(p.data()), 129);
  EXPECT_EQ(packed_ra(p.data()), 1);
  EXPECT_EQ(packed_dec(p.data()), 0);
  EXPECT_EQ(r.ra, 1 / 524288.0 + 100.25);
  EXPECT_EQ(r.dec, -37.5);
  EXPECT_EQ(r.band, 0);
  EXPECT_EQ(r.mu, 'T');
  EXPECT_EQ(r.cls, 3);
  EXPECT_STREQ(r.plate, "P005");
  EXPECT_EQ(r.epoch, 1955.25f - 2000);
  EXPECT_EQ(r.reg, 4321);
  EXPECT_EQ(r.dist, 7.5f);  // left for the scan
  EXPECT_EQ(r.pa, 123.0f);
}

TEST(DecodeC, EveryFieldAtItsBits) {
  fixture fx;
  make16(fx);
  // In order: all zero, the largest values, two alternating patterns that are complements of each
  // other, the lowest bit of every field, then the top bit of every field but mu. A field read one
  // bit off changes under at least one of them. The band stops at 12 in the second row since 13 to
  // 15 have no band code.
  const fields cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {16383, 4194303, 524287, 511, 127, 2047, 12, 1, 7, 15},
      {0x2aaa, 0x2aaaaa, 0x2aaaa, 0x0aa, 0x2a, 0x2aa, 5, 0, 5, 10},
      {0x1555, 0x155555, 0x55555, 0x155, 0x55, 0x555, 10, 1, 2, 5},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {8192, 2097152, 262144, 256, 64, 1024, 8, 0, 4, 8},
  };
  for (const auto &f : cases) {
    SCOPED_TRACE(f.num);
    packed p = pack(f);
    tavrec r = decode(p, fx.hdr);
    EXPECT_EQ(r.num, (int)f.num);
    EXPECT_EQ(packed_num(p.data()), (int)f.num);
    EXPECT_EQ(packed_ra(p.data()), (int)f.ra);
    EXPECT_EQ(packed_dec(p.data()), (int)f.dec);
    double ra = f.ra / 524288.0 + 100.25;
    EXPECT_EQ(r.ra, ra >= 360 ? ra - 360 : ra);
    EXPECT_EQ(r.dec, f.dec / 65536.0 - 37.5);
    // Computed in double and narrowed once at the end. The same sum done in float could round
    // differently and break the exact comparison.
    EXPECT_EQ(r.pos_e, (float)(f.pose / 100.0));
    EXPECT_EQ(r.mag_e, (float)(f.mage / 50.0));
    EXPECT_EQ(r.mag, (float)(f.mag / 50.0 + 3));
    EXPECT_EQ(r.band, band_tab[f.band]);
    EXPECT_EQ(r.mu, f.mu ? 'T' : 'F');
    EXPECT_EQ(r.cls, (int)f.cls);
    char plate[8];
    snprintf(plate, sizeof plate, "P%03u", f.plate);
    EXPECT_STREQ(r.plate, plate);
    // The record was filled with 0x5a, so this zero can only have been written by decode_c.
    EXPECT_EQ(r.plate[4], '\0');
    EXPECT_EQ(r.epoch, (float)(1950 + f.plate + 0.25 - 2000));
  }
}

TEST(DecodeC, AllZeroAndAllOnes) {
  fixture fx;
  make16(fx);
  packed zero{};
  tavrec r = decode(zero, fx.hdr);
  EXPECT_EQ(r.num, 0);
  EXPECT_EQ(r.ra, 100.25);
  EXPECT_EQ(r.dec, -37.5);
  EXPECT_EQ(r.mag, 3.0f);
  EXPECT_EQ(r.pos_e, 0.0f);
  EXPECT_EQ(r.mag_e, 0.0f);
  EXPECT_EQ(r.band, 0);
  EXPECT_EQ(r.cls, 0);
  EXPECT_EQ(r.mu, 'F');
  EXPECT_STREQ(r.plate, "P000");
  EXPECT_EQ(r.epoch, -49.75f);

  // Here bits 0 and 88 are set too, and band code 15 has no band, hence -1.
  packed ones;
  ones.fill(0xff);
  r = decode(ones, fx.hdr);
  EXPECT_EQ(r.num, 16383);
  EXPECT_EQ(r.ra, 4194303 / 524288.0 + 100.25);
  EXPECT_EQ(r.dec, 524287 / 65536.0 - 37.5);
  EXPECT_EQ(r.pos_e, 5.11f);
  EXPECT_EQ(r.mag_e, (float)(127 / 50.0));
  EXPECT_EQ(r.mag, (float)(2047 / 50.0 + 3));
  EXPECT_EQ(r.band, -1);
  EXPECT_EQ(r.cls, 7);
  EXPECT_EQ(r.mu, 'T');
  EXPECT_STREQ(r.plate, "P015");
}

TEST(DecodeC, IgnoredBitsChangeNothing) {
  fixture fx;
  make16(fx);
  packed base = pack({1234, 99999, 4444, 55, 66, 777, 11, 1, 3, 9});
  tavrec want = decode(base, fx.hdr);
  // Bit 88 is the top bit of byte 11, so the mask there is 0x80. ASSERT_NE confirms that the bit
  // really changed before the decoded records are compared.
  for (int bit : {0, 88}) {
    packed p = base;
    p[bit / 8] |= 0x80 >> (bit % 8);
    ASSERT_NE(p, base);
    tavrec r = decode(p, fx.hdr);
    EXPECT_EQ(memcmp(&r, &want, sizeof r), 0) << bit;
    EXPECT_EQ(packed_num(p.data()), 1234);
  }
}

TEST(DecodeC, BandTable) {
  fixture fx;
  make16(fx);
  // Written out as literals: EveryFieldAtItsBits takes its expected band from band_tab itself and
  // would not notice a changed table.
  const int codes[16] = {0, 1, 6, 8, 10, 11, 12, 13, 14, 18, 4, 3, 16,
                         -1, -1, -1};
  for (unsigned i = 0; i < 16; i++) {
    packed p = pack({0, 0, 0, 0, 0, 0, i, 0, 0, 0});
    EXPECT_EQ(decode(p, fx.hdr).band, codes[i]) << i;
  }
}

TEST(DecodeC, EpochEntries) {
  fixture fx;
  // Only entries that begin with a digit give an epoch here; dashes, a blank, a sign or a letter
  // give 0. A true 2000.000 is also 0, so the two cannot be told apart in the record.
  make(fx, {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE", "FFFF", "GGGG"},
       {"1989.500", "--------", " 1990.00", "+1990.00", "A1990.00",
        "2000.000", "0123.500"});
  const float want[] = {-10.5f, 0, 0, 0, 0, 0, 123.5f - 2000};
  for (unsigned k = 0; k < 7; k++) {
    tavrec r = decode(pack({0, 0, 0, 0, 0, 0, 0, 0, 0, k}), fx.hdr);
    EXPECT_EQ(r.epoch, want[k]) << k;
    EXPECT_EQ(r.plate[0], 'A' + (int)k);
  }
}

TEST(DecodeC, RightAscensionFoldsOnceEachWay) {
  fixture fx;
  make16(fx);
  // One raw step is now a quarter of a degree, which is exact in binary.
  fx.hdr.ra_scale = 4;
  // 359.5 + 2/4 is 360 and folds to 0. Only one turn is taken off or added: 700 + 100/4 = 725
  // gives 365, and -400 gives -40, both still outside 0 to 360.
  const struct {
    double off;
    unsigned pra;
    double ra;
  } cases[] = {
      {359.5, 2, 0.0},     {359.5, 3, 0.25},  {359.5, 1, 359.75},
      {355.0, 40, 5.0},    {-0.5, 0, 359.5},  {-0.5, 2, 0.0},
      {-400.0, 0, -40.0},  {700.0, 100, 365.0}, {0.0, 0, 0.0},
  };
  for (const auto &c : cases) {
    fx.hdr.ra_off = c.off;
    tavrec r = decode(pack({0, c.pra, 0, 0, 0, 0, 0, 0, 0, 0}), fx.hdr);
    EXPECT_EQ(r.ra, c.ra) << c.off << " + " << c.pra;
  }
}

TEST(DecodeC, PlateIndexBeyondThePlatesStaysInTheText) {
  fixture fx;
  // The text is 29 characters long. Plate index 2 would start at 1 + 2 * 5 = 11, the first
  // character of 1989.500, and index 15 at 76.
  make(fx, {"+017", "+056"}, {"1989.500", "--------"});
  // Index 2 lands on the epoch table (text that is there); index 15 lies
  // past the end of the text: empty plate, no epoch.
  tavrec r = decode(pack({0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), fx.hdr);
  EXPECT_STREQ(r.plate, "1989");
  r = decode(pack({0, 0, 0, 0, 0, 0, 0, 0, 0, 15}), fx.hdr);
  EXPECT_STREQ(r.plate, "");
  EXPECT_EQ(r.epoch, 0);
  // A plate table shorter than its count, and counts far off the text.
  for (int n : {3, 16, 1000, INT_MAX, -1, INT_MIN}) {
    // The epoch table starts where the plates end, so a wrong count moves it. With 3, epoch 1
    // falls on character 25, among the dashes; with 1000 it is far past the end; 5 * INT_MAX does
    // not fit an int. The plate code does not depend on the count.
    fx.hdr.nplates = n;
    r = decode(pack({0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), fx.hdr);
    EXPECT_STREQ(r.plate, "+056") << n;
    EXPECT_EQ(r.epoch, 0) << n;
  }
  // No plate table at all: a header that was refused.
  fx.hdr.plates = nullptr;
  r = decode(pack({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), fx.hdr);
  EXPECT_STREQ(r.plate, "");
  EXPECT_EQ(r.epoch, 0);
}

TEST(DecodeC, ShortPlateCodeStopsAtTheText) {
  // The last plate entry runs into the end of the text.
  fixture fx;
  // Called only for the scales and offsets. The text is replaced next, so plates has to be pointed
  // at it again.
  make(fx, {}, {});
  fx.text = {' ', 'A', 'B', '\0'};
  fx.hdr.plates = fx.text.data();
  fx.hdr.nplates = 1;
  tavrec r = decode(pack({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), fx.hdr);
  EXPECT_STREQ(r.plate, "AB");
  EXPECT_EQ(r.epoch, 0);
}

}  // namespace
