// The region tables: regions.bin (kept open, read a chunk of 100 records
// at a time) and regions.ind (loaded whole at start-up).
//
// The tables are stored most significant byte first.  The Unix build reads
// them as such on any host, decoding every value explicitly; the Windows
// build takes them as host integers and converts them when its order test
// finds them in the other order.
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tav/catalog.h"

int32_t be32(const unsigned char *p) {
  uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 |
               (uint32_t)p[2] << 8 | (uint32_t)p[3];
  return (int32_t)v;
}

static void note(const tavnotes *n, int kind, const char *text) {
  if (n && n->fn) n->fn(n->user, kind, text);
}

int host_swap(int32_t *a, int count, const tavnotes *notes) {
  char text[64];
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
    std::snprintf(text, sizeof text, "HW-swapped %d integers", count);
    note(notes, TAV_NOTE_SWAP, text);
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
    std::snprintf(text, sizeof text, "FW-swapped %d integers", count);
    note(notes, TAV_NOTE_SWAP, text);
    return 2;
  }
  std::snprintf(text, sizeof text, "Irrationnal Byte Swap %02x%02x%02X%02x", b[0], b[1],
                b[2], b[3]);
  note(notes, TAV_NOTE_BYTE_ORDER, text);
  return 1;
}

static std::string table_path(const char *bin_dir, const char *name) {
  std::string p = bin_dir;
  if (!tav_windows) p += "/";
  return p + name;
}

// Chunks kept in memory at most: beyond them (a table far larger than any
// catalogue) chunks are read again for every scan, as they come.
constexpr int max_cached = 8192;

// The status of a table that cannot be opened.
static int open_status(int err) {
  return err == ENOENT || err == ENOTDIR ? TAV_NOTFOUND : TAV_ERROR;
}

static int fail(std::string *msg, int status, const std::string &text) {
  if (msg) *msg = text;
  return status;
}

static std::string printed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string printed(const char *fmt, ...) {
  char buf[path_max * 2 + 200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

int load_tables(tavtables *t, const char *bin_dir, std::string *msg) {
  std::string bin = table_path(bin_dir, "regions.bin");
  t->bin_path = bin;
  t->fd = open_data(bin.c_str(), msg);
  if (t->fd < 0) return open_status(errno);
  std::string ind = table_path(bin_dir, "regions.ind");
  t->ind_path = ind;
  int fd = open_data(ind.c_str(), msg);
  if (fd < 0) return open_status(errno);
  int64_t size = file_size(fd);
  if (size < 0) {
    int err = errno;
    close_data(fd);
    return fail(msg, TAV_IO, sys_message(ind.c_str(), err));
  }
  // One entry per 100 regions: a catalogue needs a few kilobytes at most,
  // and a huge file would only cost memory and time to read.
  if (size > index_max) {
    close_data(fd);
    return fail(msg, TAV_DAMAGED,
                printed("Region index %s is %" PRId64
                        " bytes, more than any catalogue needs (at most %d)",
                        ind.c_str(), size, index_max));
  }
  unsigned char *raw = (unsigned char *)std::calloc((size_t)size + 4, 1);
  if (!raw) {
    close_data(fd);
    return fail(msg, TAV_NOMEM, printed("Not enough memory for %s", ind.c_str()));
  }
  long got = (long)read_full(fd, raw, size);
  if (got < 0) {
    int err = errno;
    std::free(raw);
    close_data(fd);
    return fail(msg, TAV_IO, sys_message(ind.c_str(), err));
  }
  close_data(fd);
  // Only the entries that arrived are used: a file that shrank while it
  // was read must not leave unread memory in the index.
  int n = (int)(got / 4);
  if (n < 3) {
    std::free(raw);
    return fail(msg, TAV_DAMAGED,
                printed("Region index %s holds %d entries, at least 3 needed",
                        ind.c_str(), n));
  }
  t->index = (int32_t *)std::calloc((size_t)n, sizeof(int32_t));
  if (!t->index) {
    std::free(raw);
    return fail(msg, TAV_NOMEM, printed("Not enough memory for %s", ind.c_str()));
  }
  t->n_index = n;
  for (int i = 0; i < n; i++) {
    if (tav_windows) std::memcpy(&t->index[i], raw + 4 * i, 4);
    else t->index[i] = be32(raw + 4 * i);
  }
  std::free(raw);
  t->index[0] = 0;
  if (tav_windows && (t->index[1] < t->index[0] || t->index[1] > t->index[2]))
    t->swap_mode = host_swap(t->index, n, &t->notes);

  // A table that no build of a catalogue writes: nothing in it, or not
  // one index entry per chunk (a catalogue of fewer than three chunks
  // pads its index to three).  Searched, it would be an empty or partial
  // sky reported as a success.
  int64_t bin_size = stat_size(t->fd);
  long long r = bin_size > 0 ? bin_size / (int64_t)sizeof(tavreg) : 0;
  long long c = (r + chunk_recs - 1) / chunk_recs;
  if (r == 0 || (c != n && !(c < 3 && n == 3)))
    return fail(msg, TAV_DAMAGED,
                printed("Region table %s is damaged: %lld records for %d index entries",
                        bin.c_str(), r, n));
  t->n_records = (long)r;
  // Room for every chunk of the table as it is now, allocated once so
  // that a chunk never moves while another thread reads it; untouched
  // pages cost nothing.
  long long cap = c + 1 < max_cached ? c + 1 : max_cached;
  t->cache = (tavreg *)std::malloc(sizeof(tavreg) * chunk_recs * (size_t)cap);
  t->reach_lo = (int32_t *)std::malloc(sizeof(int32_t) * (size_t)cap);
  t->reach_hi = (int32_t *)std::malloc(sizeof(int32_t) * (size_t)cap);
  t->n_recs = (unsigned char *)std::malloc((size_t)cap);
  if (!t->cache || !t->reach_lo || !t->reach_hi || !t->n_recs)
    return fail(msg, TAV_NOMEM, printed("Not enough memory for %s", bin.c_str()));
  t->cap = (int)cap;
  return 0;
}

// Converts in place the r bytes of one chunk as read from the file into
// its records; returns the number of whole records.
static int convert_chunk(tavtables *t, tavreg *recs, long r) {
  int k = (int)(r / (long)sizeof(tavreg));
  if (tav_windows) {
    if (t->swap_mode) host_swap(reinterpret_cast<int32_t *>(recs), (int)(r / 4), &t->notes);
    return k;
  }
  int32_t *w = reinterpret_cast<int32_t *>(recs);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The usual host: one byte reversal per integer, four at a time where
  // the host has SSE2 (a one-query run converts thousands of records to
  // reach its window).
  long i = 0, m = (long)k * 6;
#if defined(__SSE2__)
  for (; i + 4 <= m; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xb1), 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + i), x);
  }
#endif
  for (; i < m; i++) w[i] = (int32_t)__builtin_bswap32((uint32_t)w[i]);
#else
  for (long i = 0; i < (long)k * 6; i++) {
    unsigned char p[4];
    std::memcpy(p, w + i, 4);
    w[i] = be32(p);
  }
#endif
  return k;
}

int read_chunk(tavtables *t, tavreg *recs, long *bytes) {
  long r = read_data(t->fd, recs, chunk_recs * sizeof(tavreg));
  if (bytes) *bytes = r;
  if (r < 1) return 0;
  return convert_chunk(t, recs, r);
}

// Moves the descriptor to offset want unless it is there already, so
// chunks read in order cost no seek; 0 when it cannot.  Under the lock.
static int seek_to(tavtables *t, long want) {
  if (t->file_pos == want) return 1;
  if (seek_data(t->fd, want) != want) {
    t->file_pos = -1;
    return 0;
  }
  t->file_pos = want;
  return 1;
}

// Reads chunk k into recs.  Under the lock.
static int read_chunk_at(tavtables *t, int k, tavreg *recs, long *bytes) {
  long want = (long)sizeof(tavreg) * chunk_recs * k;
  *bytes = -1;
  if (!seek_to(t, want)) return 0;
  int n = read_chunk(t, recs, bytes);
  t->file_pos = *bytes > 0 ? want + *bytes : -1;
  return n;
}

// Chunks per read: 16 (38 KB) take a one-query run's reads of the table
// from about 80 to 6; reading the whole rest at once measured slower, as
// it fills pages of the cache that the query never looks at.
constexpr int read_ahead = 16;

// Chunk k, the one after the cached ones, into its place dst in the
// cache: from the bytes read ahead, or by one read of up to read_ahead
// chunks.  Each chunk is converted only when taken, so a chunk the scans
// never reach costs no work and no conversion note.  A read that ends
// inside a chunk makes that chunk the short last one, as a read of that
// chunk alone would.  Under the lock.
static int take_chunk(tavtables *t, int k, tavreg *dst, long *bytes) {
  const long chunk_bytes = (long)sizeof(tavreg) * chunk_recs;
  if (t->pending == 0) {
    long want = chunk_bytes * k;
    *bytes = -1;
    if (!seek_to(t, want)) return 0;
    int room = t->cap - k < read_ahead ? t->cap - k : read_ahead;
    long r = read_data(t->fd, dst, (unsigned)(chunk_bytes * room));
    t->file_pos = r > 0 ? want + r : -1;
    *bytes = r;
    if (r < 1) return 0;
    t->pending = r;
  }
  long r = t->pending < chunk_bytes ? t->pending : chunk_bytes;
  t->pending -= r;
  *bytes = r;
  return convert_chunk(t, dst, r);
}

int chunk_start(const tavtables *t, int idec_lo, int idec_hi) {
  // The first cached chunk with a record that can reach the window, or
  // one that ends the scan; reach_lo and reach_hi never decrease.
  int a = 0, b = t->n_cached.load(std::memory_order_acquire);
  while (a < b) {
    int m = a + (b - a) / 2;
    if (t->reach_lo[m] >= idec_lo || t->reach_hi[m] > idec_hi) b = m;
    else a = m + 1;
  }
  return a;
}

int next_chunk(tavtables *t, tavcursor *c, const tavreg **recs) {
  int k = c->next;
  if (k < t->n_cached.load(std::memory_order_acquire)) {
    c->next++;
    *recs = t->cache + (size_t)chunk_recs * k;
    return t->n_recs[k];
  }
  tav_guard g(t->lock);
  int have = t->n_cached.load(std::memory_order_relaxed);
  if (k < have) {  // another scan read it meanwhile
    c->next++;
    *recs = t->cache + (size_t)chunk_recs * k;
    return t->n_recs[k];
  }
  if (t->table_end.load(std::memory_order_relaxed)) return 0;
  // Only the chunk after the cached ones is added, so the cache stays a
  // prefix of the file; a later one (past the room) goes to scratch.
  int keep = k == have && have < t->cap;
  tavreg *dst = keep ? t->cache + (size_t)chunk_recs * k : c->scratch;
  long bytes;
  int n = keep ? take_chunk(t, k, dst, &bytes) : read_chunk_at(t, k, dst, &bytes);
  if (bytes < 1) {
    if (bytes == 0 && keep) t->table_end.store(1, std::memory_order_relaxed);
    return 0;
  }
  c->next++;
  if (keep) {
    int32_t lo = k ? t->reach_lo[k - 1] : INT32_MIN, hi = k ? t->reach_hi[k - 1] : INT32_MIN;
    for (int i = 0; i < n; i++) {
      if (dst[i].dec_max > lo) lo = dst[i].dec_max;
      if (dst[i].dec_min > hi) hi = dst[i].dec_min;
    }
    t->reach_lo[k] = lo;
    t->reach_hi[k] = hi;
    t->n_recs[k] = (unsigned char)n;
    // A short chunk is the last: a regular file reads whole up to its end.
    if (n < chunk_recs) t->table_end.store(1, std::memory_order_relaxed);
    t->n_cached.store(k + 1, std::memory_order_release);
  }
  *recs = dst;
  return n;
}

int tables_flatten(tavtables *t, int only_held) {
  if (t->flat_ready.load(std::memory_order_acquire)) return 1;
  const long chunks = (t->n_records + chunk_recs - 1) / chunk_recs;
  if (chunks > t->cap) return 0;
  if (!only_held) {
    // Each chunk taken as a scan takes it, so the cache stays a prefix of
    // the file; nothing is read twice.
    tavcursor c;
    c.next = t->n_cached.load(std::memory_order_acquire);
    const tavreg *recs;
    while (c.next < chunks && next_chunk(t, &c, &recs) > 0) {
    }
  }
  tav_guard g(t->lock);
  if (t->flat_ready.load(std::memory_order_relaxed)) return 1;
  if (t->flat_tried) return 0;
  int have = t->n_cached.load(std::memory_order_relaxed);
  if (!t->table_end.load(std::memory_order_relaxed) || have != chunks) {
    if (!only_held) t->flat_tried = 1;
    return 0;
  }
  // The records held: every chunk is whole but the last.
  long n = have ? (long)(have - 1) * chunk_recs + t->n_recs[have - 1] : 0;
  try {
    std::vector<tavrun> runs;
    for (long i = 0; i < n; i++) {
      const tavreg &r = t->cache[i];
      int plain = r.ra_min >= 0 && r.ra_min <= r.ra_max && r.ra_max <= full_circle;
      if (!runs.empty()) {
        tavrun &b = runs.back();
        const tavreg &p = t->cache[i - 1];
        if (b.sorted && plain && b.dec_min == r.dec_min && b.dec_max == r.dec_max &&
            p.ra_min <= r.ra_min && p.ra_max <= r.ra_max) {
          b.count++;
          continue;
        }
      }
      runs.push_back(tavrun{r.dec_min, r.dec_max, r.dec_max, (int)i, 1, plain});
    }
    for (size_t k = 1; k < runs.size(); k++)
      if (runs[k].reach < runs[k - 1].reach) runs[k].reach = runs[k - 1].reach;
    t->runs.swap(runs);
  } catch (const std::bad_alloc &) {
    t->flat_tried = 1;
    return 0;
  }
  t->flat_ready.store(1, std::memory_order_release);
  return 1;
}

void close_tables(tavtables *t) {
  if (t->fd >= 0) close_data(t->fd);
  t->fd = -1;
  std::free(t->index);
  std::free(t->cache);
  std::free(t->reach_lo);
  std::free(t->reach_hi);
  std::free(t->n_recs);
  t->index = nullptr;
  t->cache = nullptr;
  t->reach_lo = t->reach_hi = nullptr;
  t->n_recs = nullptr;
  t->n_index = t->cap = 0;
  t->n_cached.store(0);
  t->table_end.store(0);
  t->file_pos = t->pending = 0;
  t->flat_ready.store(0);
  t->flat_tried = 0;
  t->runs.clear();
}
