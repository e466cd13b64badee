// The region tables: loading, the byte order, reading chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "tav.h"

namespace {

void put_be(std::vector<unsigned char> &b, int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int s = 24; s >= 0; s -= 8) b.push_back((unsigned char)(u >> s));
}

void put_host(std::vector<unsigned char> &b, int32_t v) {
  unsigned char t[4];
  std::memcpy(t, &v, 4);
  b.insert(b.end(), t, t + 4);
}

struct TablesTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tav-tables-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (T) close_tables(T.get());
    std::remove((dir + "/regions.bin").c_str());
    std::remove((dir + "/regions.ind").c_str());
    std::remove(dir.c_str());
  }
  void write(const char *name, const std::vector<unsigned char> &b) {
    FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  std::string prefix() { return tav_windows ? dir + "/" : dir; }
  // Loads through the path that the build uses: the Windows build names
  // the tables relative to its directory text with no separator.
  // Notes and errors are written into err as tav writes them on standard
  // error (with its prefixes), the conversion notes only when verbose
  // (tav's -v).
  int load() {
    if (T) close_tables(T.get());
    T.reset(new tavtables);
    T->notes.fn = [](void *u, int kind, const char *text) {
      auto *t = static_cast<TablesTest *>(u);
      if (kind != TAV_NOTE_SWAP || t->verbose)
        t->err += std::string(kind == TAV_NOTE_SWAP ? "...." : "****") + text + "\n";
    };
    T->notes.user = this;
    C.next = 0;
    std::string msg;
    int st = load_tables(T.get(), prefix().c_str(), &msg);
    if (st == 0) return 0;
    err += (st == TAV_DAMAGED || st == TAV_NOMEM ? "****" : "") + msg + "\n";
    return 1;
  }
  std::string take() {
    std::string e = err;
    err.clear();
    return e;
  }
  std::unique_ptr<tavtables> T;
  tavcursor C;
  int verbose = 0;
  std::string err;
};

std::vector<unsigned char> regions(bool big_endian, int n) {
  std::vector<unsigned char> b;
  for (int i = 0; i < n; i++) {
    int32_t v[6] = {i + 1, 0, 1000 * i, 1000 * i + 999, 27000000 * (i / 10), 27000000 * (i / 10 + 1)};
    for (int32_t x : v) big_endian ? put_be(b, x) : put_host(b, x);
  }
  return b;
}

TEST_F(TablesTest, MissingTablesAreReportedWithTheirPath) {
  err.clear();
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(take(),
            dir + "/regions.bin: No such file or directory\n");
  write("regions.bin", regions(true, 1));
  err.clear();
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(take(),
            dir + "/regions.ind: No such file or directory\n");
}

TEST_F(TablesTest, ShortIndexIsRefused) {
  write("regions.bin", regions(true, 1));
  for (int bytes : {0, 4, 8, 11}) {
    write("regions.ind", std::vector<unsigned char>((size_t)bytes, 0));
    err.clear();
    EXPECT_EQ(load(), 1) << bytes;
    EXPECT_EQ(take(),
              "****Region index " + dir + "/regions.ind holds " +
                  std::to_string(bytes / 4) + " entries, at least 3 needed\n");
    close_tables(T.get());
  }
}

// A table that no catalogue can be: no whole record, or not one index
// entry per chunk of 100 records (three entries at the least).
TEST_F(TablesTest, DamagedRegionTableIsRefused) {
  struct { int records, cut, entries, ok; } cases[] = {
      {0, 0, 3, 0},     {1, 11, 3, 0},  {150, 0, 3, 1}, {301, 0, 4, 1},
      {350, 0, 3, 0},   {250, 0, 4, 0}, {1, 0, 3, 1},   {301, 23, 4, 0},
  };
  for (auto c : cases) {
    std::vector<unsigned char> bin = regions(true, c.records);
    bin.resize(bin.size() - (size_t)c.cut);
    write("regions.bin", bin);
    std::vector<unsigned char> ind;
    for (int i = 0; i < c.entries; i++) put_be(ind, 27000000 * i);
    write("regions.ind", ind);
    err.clear();
    EXPECT_EQ(load(), c.ok ? 0 : 1) << c.records;
    long whole = (long)bin.size() / 24;
    EXPECT_EQ(take(), c.ok ? "" : "****Region table " + dir + "/regions.bin is damaged: " +
                                      std::to_string(whole) + " records for " +
                                      std::to_string(c.entries) + " index entries\n")
        << c.records;
  }
}

TEST_F(TablesTest, BigEndianTablesReadTheSameInBothBuilds) {
  std::vector<unsigned char> ind;
  for (int32_t v : {12345, 27000000, 54000000}) put_be(ind, v);
  write("regions.ind", ind);
  write("regions.bin", regions(true, 150));
  verbose = 1;
  err.clear();
  ASSERT_EQ(load(), 0);
  std::string err = take();
  EXPECT_EQ(T->n_index, 3);
  EXPECT_EQ(T->index[0], 0);  // whatever the file holds
  EXPECT_EQ(T->index[1], 27000000);
  EXPECT_EQ(T->index[2], 54000000);
  const uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  const bool little = first == 1;
  if (tav_windows && little) EXPECT_EQ(err, "....FW-swapped 3 integers\n");
  else EXPECT_EQ(err, "");

  tavreg chunk[chunk_recs];
  err.clear();
  ASSERT_EQ(read_chunk(T.get(), chunk), 100);
  EXPECT_EQ(chunk[0].rnum, 1);
  EXPECT_EQ(chunk[99].rnum, 100);
  EXPECT_EQ(chunk[99].ra_max, 99999);
  EXPECT_EQ(chunk[99].dec_min, 27000000 * 9);
  ASSERT_EQ(read_chunk(T.get(), chunk), 50);
  EXPECT_EQ(chunk[49].rnum, 150);
  EXPECT_EQ(read_chunk(T.get(), chunk), 0);
  err = take();
  if (tav_windows && little)
    EXPECT_EQ(err, "....FW-swapped 600 integers\n....FW-swapped 300 integers\n");
  else EXPECT_EQ(err, "");
}

TEST_F(TablesTest, HostOrderTablesPassTheWindowsTest) {
  if (!tav_windows) GTEST_SKIP() << "the Unix build reads the stored order only";
  std::vector<unsigned char> ind;
  for (int32_t v : {0, 27000000, 54000000}) put_host(ind, v);
  write("regions.ind", ind);
  write("regions.bin", regions(false, 3));
  verbose = 1;
  err.clear();
  ASSERT_EQ(load(), 0);
  tavreg chunk[chunk_recs];
  ASSERT_EQ(read_chunk(T.get(), chunk), 3);
  EXPECT_EQ(take(), "");
  EXPECT_EQ(T->swap_mode, 0);
  EXPECT_EQ(chunk[2].rnum, 3);
}

TEST_F(TablesTest, PartialLastRecordIsNotARecord) {
  std::vector<unsigned char> ind;
  for (int32_t v : {0, 1, 256}) put_be(ind, v);
  write("regions.ind", ind);
  std::vector<unsigned char> bin = regions(true, 2);
  bin.resize(bin.size() - 5);
  write("regions.bin", bin);
  ASSERT_EQ(load(), 0);
  tavreg chunk[chunk_recs];
  EXPECT_EQ(read_chunk(T.get(), chunk), 1);
  EXPECT_EQ(chunk[0].rnum, 1);
}

bool little_host() {
  const uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// Chunks stay in memory once read: a second pass reads and converts
// nothing, and the same records come back.
TEST_F(TablesTest, ChunksAreReadAndConvertedOnce) {
  std::vector<unsigned char> ind;
  for (int32_t v : {0, 270000000, 540000000}) put_be(ind, v);
  write("regions.ind", ind);
  write("regions.bin", regions(true, 250));
  verbose = 1;
  ASSERT_EQ(load(), 0);
  const tavreg *c;
  for (int pass = 0; pass < 2; pass++) {
    err.clear();
    C.next = pass;
    if (pass == 0) {
      ASSERT_EQ(next_chunk(T.get(), &C, &c), 100);
      EXPECT_EQ(c[99].rnum, 100);
    }
    ASSERT_EQ(next_chunk(T.get(), &C, &c), 100);
    EXPECT_EQ(c[0].rnum, 101);
    ASSERT_EQ(next_chunk(T.get(), &C, &c), 50);
    EXPECT_EQ(c[49].rnum, 250);
    EXPECT_EQ(c[49].dec_max, 27000000 * 25);
    EXPECT_EQ(next_chunk(T.get(), &C, &c), 0);
    std::string err = take();
    if (pass == 0 && tav_windows && little_host()) {
      EXPECT_EQ(err, "....FW-swapped 600 integers\n....FW-swapped 600 integers\n"
                     "....FW-swapped 300 integers\n");
    } else {
      EXPECT_EQ(err, "") << pass;
    }
  }
}

// The chunks after the cached ones come several to a read, yet each is
// converted (and noted under -v) only when the scan takes it, and the
// end of the file falls where a read of each chunk alone would put it.
TEST_F(TablesTest, ReadAheadChunksKeepTheirOwnEnd) {
  std::vector<unsigned char> ind;
  for (int32_t v : {0, 270000000, 540000000}) put_be(ind, v);
  write("regions.ind", ind);
  // Records and bytes cut from the end: one read or several, ending on a
  // chunk's bound, inside its last record, or with no whole record left.
  struct { int recs, cut; } cases[] = {{250, 0}, {200, 0}, {250, 5}, {201, 5},
                                       {1600, 0}, {1750, 0}, {1701, 5}, {3333, 7}};
  const bool noted = tav_windows && little_host();
  for (auto t : cases) {
    std::vector<unsigned char> bin;
    for (int i = 0; i < t.recs; i++)
      for (int32_t x : {i + 1, 0, i, i, i, i}) put_be(bin, x);
    bin.resize(bin.size() - (size_t)t.cut);
    write("regions.bin", bin);
    const long size = (long)bin.size();
    const int chunks = (int)((size + 2399) / 2400);
    // One index entry per chunk of whole records, three at the least.
    std::vector<unsigned char> idx;
    int whole = (int)((size / 24 + 99) / 100);
    for (int i = 0; i < (whole < 3 ? 3 : whole); i++) put_be(idx, 270000000 * (i < 2 ? i : 2));
    write("regions.ind", idx);
    verbose = 1;
    ASSERT_EQ(load(), 0);
    std::vector<int> want;
    const tavreg *c;
    C.next = 0;
    for (int i = 0; i < chunks; i++) {
      long left = size - 2400L * i < 2400 ? size - 2400L * i : 2400;
      want.push_back((int)(left / 24));
      err.clear();
      int n = next_chunk(T.get(), &C, &c);
      std::string err = take();
      EXPECT_EQ(n, want[i]) << t.recs << " " << i;
      if (n > 0) {
        EXPECT_EQ(c[0].rnum, 100 * i + 1);
        EXPECT_EQ(c[n - 1].rnum, 100 * i + n);
        EXPECT_EQ(c[n - 1].dec_max, 100 * i + n - 1);
      }
      std::string note = "....FW-swapped " + std::to_string(left / 4) + " integers\n";
      EXPECT_EQ(err, noted ? note : "") << t.recs << " " << i;
    }
    EXPECT_EQ(next_chunk(T.get(), &C, &c), 0);
    // Taken again from memory: the same records, nothing converted twice.
    C.next = 0;
    err.clear();
    for (int n : want) EXPECT_EQ(next_chunk(T.get(), &C, &c), n);
    EXPECT_EQ(take(), "");
    if (want.back() > 0) {
      EXPECT_EQ(c[want.back() - 1].rnum, (int)(size / 24));
    }
    close_tables(T.get());
  }
}

// The start chunk never passes a record that the scan from chunk 0 would
// act on: one reaching the window, or one above it that ends the scan,
// even out of order.  Before any chunk is read it reads up to the first
// that reaches the window, and no further.
TEST_F(TablesTest, StartChunkKeepsEveryRecordThatMatters) {
  std::vector<unsigned char> ind;
  for (int32_t v : {0, 270000000, 540000000}) put_be(ind, v);
  write("regions.ind", ind);
  std::vector<unsigned char> bin = regions(true, 250);
  write("regions.bin", bin);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(chunk_start(T.get(), 400000000, 400000000), 1);
  EXPECT_EQ(T->n_cached.load(), 2);
  const tavreg *c;
  C.next = 0;
  while (next_chunk(T.get(), &C, &c) > 0) {}
  // Chunk 0 reaches dec 270000000, chunk 1 540000000, chunk 2 675000000.
  struct { int lo, hi, want; } cases[] = {
      {0, 0, 0},
      {270000000, 270000000, 0},   // touching bounds reach
      {270000001, 300000000, 1},
      {540000001, 650000000, 2},
      {675000000, 700000000, 2},
      {675000001, 700000000, 3},   // above every region: nothing to read
      {600000000, 26999999, 0},    // chunk 0 ends the scan at once
      {600000000, 297000000, 1},   // chunk 1 holds the first dec_min above
  };
  for (auto t : cases) EXPECT_EQ(chunk_start(T.get(), t.lo, t.hi), t.want) << t.lo << " " << t.hi;
  C.next = 3;
  EXPECT_EQ(next_chunk(T.get(), &C, &c), 0);
  close_tables(T.get());

  // A record of chunk 0 out of order, above a window whose band only
  // chunk 1 reaches: the scan from chunk 0 stops there, so must this one.
  const int32_t odd[6] = {1, 0, 0, 999, 600000000, 1};
  for (int i = 0; i < 6; i++)
    for (int b = 0; b < 4; b++) bin[4 * i + b] = (unsigned char)((uint32_t)odd[i] >> (24 - 8 * b));
  write("regions.bin", bin);
  ASSERT_EQ(load(), 0);
  C.next = 0;
  while (next_chunk(T.get(), &C, &c) > 0) {}
  EXPECT_EQ(chunk_start(T.get(), 300000000, 310000000), 0);
  EXPECT_EQ(chunk_start(T.get(), 300000000, 600000000), 1);
}

// A chunk that the start passes over keeps only its reach; whenever a
// scan takes it later (from chunk 0, or as a whole-table walk) its records
// are those a plain conversion gives, and so is the reach of every chunk.
// The declinations are out of order and of either sign, so that the
// reach is the highest value anywhere in a chunk, not its last; the other
// fields have four distinct bytes, so that a field left as read shows.
TEST_F(TablesTest, ChunksPassedOverAreConvertedWhenTaken) {
  // The last record of the table (top) holds the highest declinations,
  // so that a chunk's odd last record counts too.
  int top = 0;
  auto field = [&top](int i, int f) -> int32_t {
    uint32_t h = (uint32_t)(i + 1) * 2654435761u;
    switch (f) {
      case 0: return i + 1;
      case 1: return (int32_t)(0x01020304u + (uint32_t)i * 0x01010101u);
      case 2: return -(int32_t)(h >> 4);
      case 3: return (int32_t)(h >> 3);
      case 4: return i == top ? 2000000000 : 1000 * i + (int32_t)(h >> 20) - 2000;
      default: return i == top ? 2100000000 : 1000 * i + (int32_t)(h >> 16) - 32768 - 3000000;
    }
  };
  // Records, bytes cut from the end, and the window (idec_lo, idec_hi)
  // of the first start: above every record; at the reach of a chunk,
  // touching it or one unit past it; a top below that stops the scan.
  struct { int recs, cut; int32_t lo, hi; } cases[] = {
      {250, 0, INT32_MAX, INT32_MAX},  {201, 5, INT32_MAX, INT32_MAX},
      {699, 7, INT32_MAX, INT32_MAX},  {777, 0, INT32_MAX, INT32_MAX},
      {1750, 0, INT32_MAX, INT32_MAX},
      {1750, 0, 0, 0},                 {1750, 0, -1, 0},
      {1750, 0, 0, INT32_MAX},         {1750, 0, 0, -1},
  };
  for (auto t : cases) {
    std::vector<unsigned char> bin;
    const int whole = (int)((t.recs * 24 - t.cut) / 24);
    top = whole - 1;
    for (int i = 0; i < t.recs; i++)
      for (int f = 0; f < 6; f++) put_be(bin, field(i, f));
    bin.resize(bin.size() - (size_t)t.cut);
    write("regions.bin", bin);
    // A cut can leave a last chunk of bytes but no whole record.
    const int chunks = (int)((bin.size() + 2399) / 2400);
    const int entries = std::max(3, (whole + 99) / 100);
    std::vector<unsigned char> idx;
    for (int i = 0; i < entries; i++) put_be(idx, 270000000 * (i < 2 ? i : 2));
    write("regions.ind", idx);
    ASSERT_EQ(load(), 0);
    std::vector<int32_t> lo(chunks), hi(chunks);
    for (int k = 0; k < chunks; k++) {
      lo[k] = k ? lo[k - 1] : INT32_MIN;
      hi[k] = k ? hi[k - 1] : INT32_MIN;
      for (int i = 100 * k; i < whole && i < 100 * (k + 1); i++) {
        lo[k] = std::max(lo[k], field(i, 5));
        hi[k] = std::max(hi[k], field(i, 4));
      }
    }
    // Windows at the edges of the reach of a chunk in the middle.
    int32_t wlo = t.lo, whi = t.hi;
    if (wlo == 0 || wlo == -1) wlo = lo[chunks / 2] - wlo;
    if (whi == 0 || whi == -1) whi = hi[chunks / 2] + whi;
    int first = 0;
    while (first < chunks && lo[first] < wlo && hi[first] <= whi) first++;
    SCOPED_TRACE(std::to_string(t.recs) + " " + std::to_string(wlo) + " " + std::to_string(whi));
    // A scan's own cursor: the chunks it is the first to take come to
    // its scratch, the cache keeps them as passed over.
    auto own = std::make_unique<tavcursor>();
    own->own = 1;
    EXPECT_EQ(chunk_start(T.get(), wlo, whi, own.get()), first);
    const int taken = T->n_cached.load();
    EXPECT_EQ(taken, first < chunks ? first + 1 : chunks);
    for (int k = 0; k < taken; k++) {
      EXPECT_EQ(T->reach_lo[k], lo[k]) << k;
      EXPECT_EQ(T->reach_hi[k], hi[k]) << k;
    }
    own->next = first;
    for (int k = first; k < chunks; k++) {
      const tavreg *c;
      int n = next_chunk(T.get(), own.get(), &c);
      ASSERT_EQ(n, std::min(100, whole - 100 * k)) << k;
      if (n == 0) break;
      for (int i = 0; i < n; i++)
        ASSERT_EQ(c[i].rnum, field(100 * k + i, 0)) << k << " " << i;
      EXPECT_EQ(T->held[k].load() != 0, tav_windows) << k;
    }
    // From chunk 0 twice (read again, then held), then the whole table.
    for (int pass = 0; pass < 2; pass++) {
      const tavreg *c;
      C.next = 0;
      for (int k = 0; k < chunks; k++) {
        int n = next_chunk(T.get(), &C, &c);
        ASSERT_EQ(n, std::min(100, whole - 100 * k)) << pass << " " << k;
        if (n == 0) break;
        for (int i = 0; i < n; i++) {
          const int32_t *r = &c[i].rnum;
          for (int f = 0; f < 6; f++) ASSERT_EQ(r[f], field(100 * k + i, f)) << k << " " << i;
        }
        EXPECT_EQ(T->reach_lo[k], lo[k]) << k;
        EXPECT_EQ(T->reach_hi[k], hi[k]) << k;
      }
      EXPECT_EQ(next_chunk(T.get(), &C, &c), 0);
    }
    // A last chunk of bytes without a record keeps the table unflattened.
    if (chunks != (whole + 99) / 100) continue;
    ASSERT_EQ(load(), 0);
    chunk_start(T.get(), wlo, whi);
    ASSERT_EQ(tables_flatten(T.get(), 0), 1);
    for (int i = 0; i < whole; i++) {
      const int32_t *r = &T->cache[i].rnum;
      for (int f = 0; f < 6; f++) ASSERT_EQ(r[f], field(i, f)) << i;
    }
    close_tables(T.get());
  }
}

TEST(HostSwap, ReversesEveryIntegerOnLittleEndianHosts) {
  int32_t a[2] = {0x01020304, 0x0a0b0c0d};
  const uint32_t probe = 0x00010203;
  unsigned char b0;
  std::memcpy(&b0, &probe, 1);
  int r = host_swap(a, 2);
  if (b0 == 0) {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(a[0], 0x01020304);
  } else {
    EXPECT_EQ(r, 2);
    EXPECT_EQ(a[0], 0x04030201);
    EXPECT_EQ(a[1], 0x0d0c0b0a);
  }
}

}  // namespace
