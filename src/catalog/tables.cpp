// The region tables: regions.bin (kept open, read a chunk of 100 records
// at a time) and regions.ind (loaded whole at start-up).
//
// The tables are stored most significant byte first.  The Unix build reads
// them as such on any host, decoding every value explicitly; the Windows
// build takes them as host integers and converts them when its order test
// finds them in the other order.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cstdio>

#include "tav/catalog.h"

int reg_fd = -1;
int32_t *reg_index = nullptr;
int reg_n = 0;
int swap_mode = 0;
int swap_verbose = 0;

int32_t be32(const unsigned char *p) {
  uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 |
               (uint32_t)p[2] << 8 | (uint32_t)p[3];
  return (int32_t)v;
}

int host_swap(int32_t *a, int count) {
  const uint32_t probe = 0x00010203;
  unsigned char b[4];
  std::memcpy(b, &probe, 4);
  unsigned char *p = reinterpret_cast<unsigned char *>(a);
  if (b[0] == 0 && b[1] == 1 && b[2] == 2) return 0;
  if (b[0] == 1 && b[1] == 0 && b[2] == 3) {
    for (long i = 0; i < (long)count * 4; i += 2) {
      unsigned char t = p[i];
      p[i] = p[i + 1];
      p[i + 1] = t;
    }
    if (swap_verbose) std::fprintf(stderr, "....HW-swapped %d integers\n", count);
    return 1;
  }
  if (b[0] == 3 && b[1] == 2 && b[2] == 1) {
    for (long i = 0; i < (long)count * 4; i += 4) {
      unsigned char t = p[i];
      p[i] = p[i + 3];
      p[i + 3] = t;
      t = p[i + 1];
      p[i + 1] = p[i + 2];
      p[i + 2] = t;
    }
    if (swap_verbose) std::fprintf(stderr, "....FW-swapped %d integers\n", count);
    return 2;
  }
  std::fprintf(stderr, "****Irrationnal Byte Swap %02x%02x%02X%02x\n", b[0], b[1],
               b[2], b[3]);
  return 1;
}

static std::string table_path(const char *bin_dir, const char *name) {
  std::string p = bin_dir;
  if (!tav_windows) p += "/";
  return p + name;
}

int load_tables(const char *bin_dir) {
  std::string bin = table_path(bin_dir, "regions.bin");
  reg_fd = open_data(bin.c_str());
  if (reg_fd < 0) return 1;
  std::string ind = table_path(bin_dir, "regions.ind");
  int fd = open_data(ind.c_str());
  if (fd < 0) return 1;
  int64_t size = file_size(fd);
  if (size < 0) {
    std::perror(ind.c_str());
    close_data(fd);
    return 1;
  }
  // One entry per 100 regions: a catalogue needs a few kilobytes at most,
  // and a huge file would only cost memory and time to read.
  if (size > index_max) {
    std::fprintf(stderr,
                 "****Region index %s is %" PRId64 " bytes, more than any catalogue needs (at most %d)\n",
                 ind.c_str(), size, index_max);
    close_data(fd);
    return 1;
  }
  unsigned char *raw = (unsigned char *)std::calloc((size_t)size + 4, 1);
  if (!raw) {
    std::fprintf(stderr, "****Not enough memory for %s\n", ind.c_str());
    close_data(fd);
    return 1;
  }
  long got = (long)read_full(fd, raw, size);
  if (got < 0) {
    std::perror(ind.c_str());
    std::free(raw);
    close_data(fd);
    return 1;
  }
  close_data(fd);
  // Only the entries that arrived are used: a file that shrank while it
  // was read must not leave unread memory in the index.
  reg_n = (int)(got / 4);
  if (reg_n < 3) {
    std::fprintf(stderr, "****Region index %s holds %d entries, at least 3 needed\n",
                 ind.c_str(), reg_n);
    std::free(raw);
    return 1;
  }
  reg_index = (int32_t *)std::calloc((size_t)reg_n, sizeof(int32_t));
  if (!reg_index) {
    std::fprintf(stderr, "****Not enough memory for %s\n", ind.c_str());
    std::free(raw);
    return 1;
  }
  for (int i = 0; i < reg_n; i++) {
    if (tav_windows) std::memcpy(&reg_index[i], raw + 4 * i, 4);
    else reg_index[i] = be32(raw + 4 * i);
  }
  std::free(raw);
  reg_index[0] = 0;
  if (tav_windows && (reg_index[1] < reg_index[0] || reg_index[1] > reg_index[2]))
    swap_mode = host_swap(reg_index, reg_n);
  return 0;
}

// Converts in place the r bytes of one chunk as read from the file into
// its records; returns the number of whole records.
static int convert_chunk(tavreg *recs, long r) {
  int k = (int)(r / (long)sizeof(tavreg));
  if (tav_windows) {
    if (swap_mode) host_swap(reinterpret_cast<int32_t *>(recs), (int)(r / 4));
    return k;
  }
  int32_t *w = reinterpret_cast<int32_t *>(recs);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The usual host: one byte reversal per integer, a record per turn.
  for (int i = 0; i < k; i++, w += 6)
    for (int j = 0; j < 6; j++) w[j] = (int32_t)__builtin_bswap32((uint32_t)w[j]);
#else
  for (long i = 0; i < (long)k * 6; i++) {
    unsigned char p[4];
    std::memcpy(p, w + i, 4);
    w[i] = be32(p);
  }
#endif
  return k;
}

int read_chunk(tavreg *recs, long *bytes) {
  long r = read_data(reg_fd, recs, chunk_recs * sizeof(tavreg));
  if (bytes) *bytes = r;
  if (r < 1) return 0;
  return convert_chunk(recs, r);
}

// The chunks of regions.bin read so far, in file order from chunk 0, each
// read and converted once: the table is a few hundred KB, and a query
// touches a few of its chunks where re-reading it from the start would
// cost three quarters of the bytes a small cone reads.  Beyond max_cached
// chunks (a table far larger than any catalogue) chunks are read again
// for every query, as they come.
constexpr int max_cached = 8192;
static tavreg *cache = nullptr;    // cached chunks of 100 records each
static int32_t *reach_lo = nullptr; // highest dec_max in chunks 0 to i
static int32_t *reach_hi = nullptr; // highest dec_min in chunks 0 to i
static int n_cached = 0;   // chunks in memory
static int cache_cap = 0;  // chunks the arrays have room for
static int last_recs = 0;  // records of the last cached chunk
static int table_end = 0;  // the last cached chunk is the file's last
static int scan_next = 0;  // the chunk a scan takes next
static long file_pos = 0;  // offset of reg_fd, -1 when not known
// Bytes read ahead and not yet converted: they follow the cached chunks
// in the file and sit where those chunks go in the cache.
static long pending = 0;

static int grow_cache() {
  // Room for the whole table at once, as large as it is now: one
  // allocation and no copying in the common case; a table that grows
  // later doubles the room.
  int cap = cache_cap ? 2 * cache_cap : 16;
  int64_t size = cache_cap ? 0 : stat_size(reg_fd);
  if (size > 0) {
    long long n = (long long)size / ((long long)sizeof(tavreg) * chunk_recs) + 1;
    cap = n < max_cached ? (int)n : max_cached;
  }
  if (cap > max_cached) cap = max_cached;
  if (cap <= cache_cap) return 0;
  tavreg *c = (tavreg *)std::realloc(cache, sizeof(tavreg) * chunk_recs * (size_t)cap);
  if (!c) return 0;
  cache = c;
  int32_t *lo = (int32_t *)std::realloc(reach_lo, sizeof(int32_t) * (size_t)cap);
  if (!lo) return 0;
  reach_lo = lo;
  int32_t *hi = (int32_t *)std::realloc(reach_hi, sizeof(int32_t) * (size_t)cap);
  if (!hi) return 0;
  reach_hi = hi;
  cache_cap = cap;
  return 1;
}

// Moves reg_fd to offset want unless it is there already, so chunks read
// in order cost no seek; 0 when it cannot.
static int seek_to(long want) {
  if (file_pos == want) return 1;
  if (seek_data(reg_fd, want) != want) {
    file_pos = -1;
    return 0;
  }
  file_pos = want;
  return 1;
}

// Reads chunk k into recs.
static int read_chunk_at(int k, tavreg *recs, long *bytes) {
  long want = (long)sizeof(tavreg) * chunk_recs * k;
  *bytes = -1;
  if (!seek_to(want)) return 0;
  int n = read_chunk(recs, bytes);
  file_pos = *bytes > 0 ? want + *bytes : -1;
  return n;
}

// Chunks per read: 16 (38 KB) take a one-query run's reads of the table
// from about 80 to 6; reading the whole rest at once measured slower, as
// it fills pages of the cache that the query never looks at.
constexpr int read_ahead = 16;

// Chunk k, the one after the cached ones, into its place dst in the
// cache: from the bytes read ahead, or by one read of up to read_ahead
// chunks.  Each chunk is converted only when taken, so a
// chunk the scans never reach costs no work and no conversion note.  A
// read that ends inside a chunk makes that chunk the short last one, as
// a read of that chunk alone would.
static int take_chunk(int k, tavreg *dst, long *bytes) {
  const long chunk_bytes = (long)sizeof(tavreg) * chunk_recs;
  if (pending == 0) {
    long want = chunk_bytes * k;
    *bytes = -1;
    if (!seek_to(want)) return 0;
    int room = cache_cap - k < read_ahead ? cache_cap - k : read_ahead;
    long r = read_data(reg_fd, dst, (unsigned)(chunk_bytes * room));
    file_pos = r > 0 ? want + r : -1;
    *bytes = r;
    if (r < 1) return 0;
    pending = r;
  }
  long r = pending < chunk_bytes ? pending : chunk_bytes;
  pending -= r;
  *bytes = r;
  return convert_chunk(dst, r);
}

int chunk_start(int idec_lo, int idec_hi) {
  // The first cached chunk with a record that can reach the window, or
  // one that ends the scan; reach_lo and reach_hi never decrease.
  int a = 0, b = n_cached;
  while (a < b) {
    int m = a + (b - a) / 2;
    if (reach_lo[m] >= idec_lo || reach_hi[m] > idec_hi) b = m;
    else a = m + 1;
  }
  return a;
}

void seek_chunk(int k) { scan_next = k; }

int next_chunk(const tavreg **recs) {
  static tavreg scratch[chunk_recs];
  int k = scan_next;
  if (k < n_cached) {
    scan_next++;
    *recs = cache + (size_t)chunk_recs * k;
    return k == n_cached - 1 ? last_recs : chunk_recs;
  }
  if (table_end) return 0;
  // Only the chunk after the cached ones is added, so the cache stays a
  // prefix of the file; a later one (past the cap) goes to scratch.
  tavreg *dst = scratch;
  int keep = k == n_cached && (n_cached < cache_cap || grow_cache());
  if (keep) dst = cache + (size_t)chunk_recs * k;
  long bytes;
  int n = keep ? take_chunk(k, dst, &bytes) : read_chunk_at(k, dst, &bytes);
  if (bytes < 1) {
    if (bytes == 0 && keep) table_end = 1;
    return 0;
  }
  scan_next++;
  if (keep) {
    int32_t lo = k ? reach_lo[k - 1] : INT32_MIN, hi = k ? reach_hi[k - 1] : INT32_MIN;
    for (int i = 0; i < n; i++) {
      if (dst[i].dec_max > lo) lo = dst[i].dec_max;
      if (dst[i].dec_min > hi) hi = dst[i].dec_min;
    }
    reach_lo[k] = lo;
    reach_hi[k] = hi;
    n_cached++;
    last_recs = n;
    // A short chunk is the last: a regular file reads whole up to its end.
    if (n < chunk_recs) table_end = 1;
  }
  *recs = dst;
  return n;
}

void close_tables() {
  if (reg_fd >= 0) close_data(reg_fd);
  reg_fd = -1;
  std::free(cache);
  std::free(reach_lo);
  std::free(reach_hi);
  cache = nullptr;
  reach_lo = reach_hi = nullptr;
  n_cached = cache_cap = last_recs = table_end = scan_next = 0;
  file_pos = 0;
  pending = 0;
}
