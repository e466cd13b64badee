// Which catalogue a handle sees: a fingerprint of its files, and the counts
// that say how two catalogues differ.  Cheap by design: the region tables
// whole, and of each region file its size and header alone, so that every
// worker of a cluster can check its copy before it searches.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "tav/api.h"

// ---- SHA-256 ------------------------------------------------------------
// Written out here: the library depends on the standard library alone,
// and the digest must be the same on every host whatever its byte order.

static const uint32_t sha_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void sha_block(tavsha *s, const unsigned char *p) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 |
           (uint32_t)p[4 * i + 3];
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3];
  uint32_t e = s->h[4], f = s->h[5], g = s->h[6], h = s->h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha_k[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s->h[0] += a;
  s->h[1] += b;
  s->h[2] += c;
  s->h[3] += d;
  s->h[4] += e;
  s->h[5] += f;
  s->h[6] += g;
  s->h[7] += h;
}

void sha_begin(tavsha *s) {
  static const uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(s->h, h0, sizeof h0);
  s->fill = 0;
  s->total = 0;
}

void sha_feed(tavsha *s, const void *data, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  s->total += n;
  if (s->fill) {
    size_t take = 64 - s->fill < n ? 64 - s->fill : n;
    std::memcpy(s->block + s->fill, p, take);
    s->fill += take;
    p += take;
    n -= take;
    if (s->fill < 64) return;
    sha_block(s, s->block);
    s->fill = 0;
  }
  for (; n >= 64; p += 64, n -= 64) sha_block(s, p);
  std::memcpy(s->block, p, n);
  s->fill = n;
}

void sha_end(tavsha *s, unsigned char digest[32]) {
  uint64_t bits = s->total * 8;
  unsigned char pad[72] = {0x80};
  size_t n = (s->fill < 56 ? 56 : 120) - s->fill;
  for (int i = 0; i < 8; i++) pad[n + i] = (unsigned char)(bits >> (56 - 8 * i));
  sha_feed(s, pad, n + 8);
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++) digest[4 * i + k] = (unsigned char)(s->h[i] >> (24 - 8 * k));
}

// ---- the fingerprint ----------------------------------------------------
// What is hashed, in this order, every number most significant byte
// first: a version tag; each region table as its length (8 bytes) and
// bytes; for each record of regions.bin in the table's order its region
// number (4), what its file is (1: 0 does not open, 1 opens, 2 no path),
// its size (8) and its header's length (4) and bytes; and the size of
// ids.tsv (8, or 1 byte 0 with none).  A change of any of these is a
// change of the catalogue a search sees.

static void feed_be(tavsha *s, uint64_t v, int bytes) {
  unsigned char b[8];
  for (int i = 0; i < bytes; i++) b[i] = (unsigned char)(v >> (8 * (bytes - 1 - i)));
  sha_feed(s, b, (size_t)bytes);
}

// A table file's length and bytes into the hash; 0 when it cannot be read
// whole (or changed its length meanwhile).
static int feed_file(tavsha *s, const std::string &path, uint64_t *bytes) {
  int64_t size = 0;
  int fd = open_data(path.c_str(), nullptr, &size);
  if (fd < 0) return 0;
  feed_be(s, (uint64_t)size, 8);
  const int64_t step = 1 << 16;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[step]);
  int64_t left = size, got = 0;
  while (left > 0 && (got = read_full(fd, buf.get(), left < step ? left : step)) > 0) {
    sha_feed(s, buf.get(), (size_t)got);
    left -= got;
  }
  close_data(fd);
  if (left) return 0;
  *bytes += (uint64_t)size;
  return 1;
}

// One region's file into the hash and the counts.
static void feed_region(tavsha *s, const tav_catalogue *cat, int rnum, tav_catalogue_info *in) {
  char path[path_max];
  feed_be(s, (uint32_t)rnum, 4);
  auto missing = [&](int kind) {
    unsigned char k = (unsigned char)kind;
    sha_feed(s, &k, 1);
    in->missing++;
    if (!in->first_missing || rnum < in->first_missing) in->first_missing = rnum;
  };
  if (!find_reg(path, cat->dat_dir.c_str(), rnum)) return missing(2);
  int64_t size = 0;
  int fd = open_data(path, nullptr, &size);
  if (fd < 0) return missing(0);
  unsigned char head[hdr_max - 1];
  int64_t got = read_full(fd, head, sizeof head);
  close_data(fd);
  if (got < 0) got = 0;
  in->region_files++;
  in->region_bytes += (uint64_t)size;
  tavhdr h;
  tavhbuf hb;
  int64_t len = got;
  int sound = parse_header(head, (long)got, &h, &hb) != nullptr;
  if (sound && h.hlen < len) len = h.hlen;
  if (sound && (h.num1 < 0 || size < (int64_t)h.hlen + (int64_t)h.num1 * rec_size)) sound = 0;
  if (sound) {
    in->stars += (uint64_t)h.num1;
  } else {
    in->damaged++;
    if (!in->first_damaged || rnum < in->first_damaged) in->first_damaged = rnum;
  }
  unsigned char one = 1;
  sha_feed(s, &one, 1);
  feed_be(s, (uint64_t)size, 8);
  feed_be(s, (uint64_t)len, 4);
  sha_feed(s, head, (size_t)len);
}

static int describe(const tav_catalogue *cat, tav_catalogue_info *in) {
  tavtables *t = &cat->tables;
  tavsha s;
  sha_begin(&s);
  static const char tag[] = "tav catalogue fingerprint 1";
  sha_feed(&s, tag, sizeof tag);
  if (!feed_file(&s, t->bin_path, &in->table_bytes) || !feed_file(&s, t->ind_path, &in->table_bytes))
    return TAV_IO;
  // The regions as the search reads them from the table.
  std::unique_ptr<tavcursor> c(new tavcursor);
  const tavreg *recs;
  int n;
  while ((n = next_chunk(t, c.get(), &recs)) > 0) {
    for (int i = 0; i < n; i++) feed_region(&s, cat, recs[i].rnum, in);
    in->regions += n;
  }
  if (in->regions < t->n_records) return TAV_IO;
  int64_t size = 0;
  int fd = open_data((cat->dat_dir + "/ids.tsv").c_str(), nullptr, &size);
  if (fd >= 0) {
    close_data(fd);
    in->source_bytes = (uint64_t)size;
    feed_be(&s, (uint64_t)size, 8);
  } else {
    unsigned char none = 0;
    sha_feed(&s, &none, 1);
  }
  unsigned char d[32];
  sha_end(&s, d);
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    in->fingerprint[2 * i] = hex[d[i] >> 4];
    in->fingerprint[2 * i + 1] = hex[d[i] & 15];
  }
  in->fingerprint[64] = '\0';
  return TAV_OK;
}

// The handle's answer, worked out by the first caller; TAV_OK with *out
// pointing at it, or the status of a failure (tried again next time).
static int identity(const tav_catalogue *cat, const tav_catalogue_info **out) {
  if (!cat || cat->status != TAV_OK || cat->sources_only) return TAV_ERROR;
  tavident &id = cat->ident;
  if (!id.done.load(std::memory_order_acquire)) {
    tav_guard g(id.lock);
    if (!id.done.load(std::memory_order_relaxed)) {
      tav_catalogue_info in{};
      int st;
      try {
        st = describe(cat, &in);
      } catch (const std::bad_alloc &) {
        st = TAV_NOMEM;
      }
      if (st) return st;
      id.info = in;
      id.done.store(1, std::memory_order_release);
    }
  }
  *out = &id.info;
  return TAV_OK;
}

int tav_describe_size(const tav_catalogue *cat, tav_catalogue_info *info, size_t size) {
  const tav_catalogue_info *in = nullptr;
  int st = identity(cat, &in);
  tav_catalogue_info zero{};
  std::memcpy(info, st ? &zero : in, size < sizeof zero ? size : sizeof zero);
  return st;
}

int tav_fingerprint(const tav_catalogue *cat, char *buf, size_t size) {
  if (!buf || size < TAV_FINGERPRINT_SIZE) return TAV_RANGE;
  const tav_catalogue_info *in = nullptr;
  int st = identity(cat, &in);
  if (st) return st;
  std::memcpy(buf, in->fingerprint, TAV_FINGERPRINT_SIZE);
  return TAV_OK;
}
