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
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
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

// Chunks per read of those after the ones taken.  They are read into one
// buffer used again for every read, so a chunk passed over costs no page
// of memory: in a one-query run the pages first touched cost more than
// the reads, and 6 chunks (14 KB, four pages) cost least of 3, 6, 10 and
// 16.
constexpr int read_ahead = 6;
constexpr long chunk_bytes = (long)sizeof(tavreg) * chunk_recs;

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
  // The read-ahead buffer heads the same block: the first read fills the
  // page the allocator writes its header on, which would else be a page
  // of its own (a page first touched costs more than the read).
  unsigned char *block = (unsigned char *)std::malloc(
      (size_t)(chunk_bytes * read_ahead) + sizeof(tavreg) * chunk_recs * (size_t)cap);
  t->ahead = block;
  t->cache = block ? reinterpret_cast<tavreg *>(block + chunk_bytes * read_ahead) : nullptr;
  t->reach_lo = (int32_t *)std::malloc(sizeof(int32_t) * (size_t)cap);
  t->reach_hi = (int32_t *)std::malloc(sizeof(int32_t) * (size_t)cap);
  t->n_recs = (unsigned char *)std::malloc((size_t)cap);
  t->held = new (std::nothrow) std::atomic<unsigned char>[(size_t)cap];
  if (!t->cache || !t->reach_lo || !t->reach_hi || !t->n_recs || !t->held)
    return fail(msg, TAV_NOMEM, printed("Not enough memory for %s", bin.c_str()));
  t->cap = (int)cap;
  return 0;
}

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TAV_SSE2_LE 1
// The four integers of x, each with its bytes reversed.
static inline __m128i swap4(__m128i x) {
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xb1), 0xb1);
}
// The signed maximum of each lane (SSE2 has no such instruction).
static inline __m128i max4(__m128i a, __m128i b) {
  __m128i gt = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
}
#endif

// Converts the r bytes of one chunk as read from the file at src into its
// records at dst (src itself, or room that does not overlap it); returns
// the number of whole records.  The Windows build converts in place only.
static int convert_chunk(tavtables *t, tavreg *dst, const void *src, long r) {
  int k = (int)(r / (long)sizeof(tavreg));
  if (tav_windows) {
    if (t->swap_mode) host_swap(reinterpret_cast<int32_t *>(dst), (int)(r / 4), &t->notes);
    return k;
  }
  int32_t *w = reinterpret_cast<int32_t *>(dst);
  const unsigned char *b = static_cast<const unsigned char *>(src);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The usual host: one byte reversal per integer, four at a time where
  // the host has SSE2.
  long i = 0, m = (long)k * 6;
#if defined(TAV_SSE2_LE)
  for (; i + 4 <= m; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + i), swap4(x));
  }
#endif
  for (; i < m; i++) {
    uint32_t v;
    std::memcpy(&v, b + 4 * i, 4);
    w[i] = (int32_t)__builtin_bswap32(v);
  }
#else
  for (long i = 0; i < (long)k * 6; i++) w[i] = be32(b + 4 * i);
#endif
  return k;
}

// An integer of a chunk as its record holds it: the Unix build takes the
// reach of a chunk from the bytes as read, the Windows build after their
// conversion.
static inline int32_t held_value(const unsigned char *p) {
  if (!tav_windows) return be32(p);
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Raises *lo to the highest dec_max and *hi to the highest dec_min of the
// n records of a chunk at p, read as held_value() reads them: all that a
// scan needs of a chunk it passes over.
static void fold_reach(const unsigned char *p, int n, int32_t *lo, int32_t *hi) {
  constexpr int rec = (int)sizeof(tavreg), at_min = 16, at_max = 20;
  static_assert(offsetof(tavreg, dec_min) == at_min && offsetof(tavreg, dec_max) == at_max,
                "the declinations end a record");
  int i = 0;
  int32_t a = *lo, b = *hi;
#if defined(TAV_SSE2_LE)
  if (!tav_windows && n >= 2) {
    // Two records to a vector: dec_min, dec_max of one, then of the next.
    __m128i m = _mm_set1_epi32(INT32_MIN);
    for (; i + 2 <= n; i += 2) {
      const unsigned char *q = p + rec * i + at_min;
      __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + rec)));
      m = max4(m, swap4(x));
    }
    m = max4(m, _mm_shuffle_epi32(m, 0x4e));
    int32_t dmin = _mm_cvtsi128_si32(m), dmax = _mm_cvtsi128_si32(_mm_srli_si128(m, 4));
    if (dmax > a) a = dmax;
    if (dmin > b) b = dmin;
  }
#endif
  for (; i < n; i++) {
    int32_t dmin = held_value(p + rec * i + at_min), dmax = held_value(p + rec * i + at_max);
    if (dmax > a) a = dmax;
    if (dmin > b) b = dmin;
  }
  *lo = a;
  *hi = b;
}

int read_chunk(tavtables *t, tavreg *recs, long *bytes) {
  long r = read_data(t->fd, recs, chunk_recs * sizeof(tavreg));
  if (bytes) *bytes = r;
  if (r < 1) return 0;
  return convert_chunk(t, recs, recs, r);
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

// Up to n bytes at offset want into buf, in one read; the bytes read (0
// at the end), or -1.  Under the lock.
static long read_at_pos(tavtables *t, long want, void *buf, long n) {
  if (!seek_to(t, want)) return -1;
  long r = read_data(t->fd, buf, (unsigned)n);
  t->file_pos = r > 0 ? want + r : -1;
  return r;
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

// The bytes of chunk k, the one after those taken, at *p: from the bytes
// read ahead, or by one read of up to read_ahead chunks.  A read that ends
// inside a chunk makes that chunk the short last one, as a read of that
// chunk alone would.  Returns the bytes (0 at the end, -1 on an error).
// Under the lock.
static long take_bytes(tavtables *t, int k, const unsigned char **p) {
  if (t->pending == 0) {
    int room = t->cap - k < read_ahead ? t->cap - k : read_ahead;
    long r = read_at_pos(t, chunk_bytes * k, t->ahead, chunk_bytes * room);
    if (r < 1) return r;
    t->pending = r;
    t->ahead_at = 0;
  }
  long r = t->pending < chunk_bytes ? t->pending : chunk_bytes;
  *p = t->ahead + t->ahead_at;
  t->ahead_at += r;
  t->pending -= r;
  return r;
}

// Takes chunk k == n_cached and publishes it with its reach.  Its records
// go to the cache unless win (a scan's idec_lo, idec_hi) passes over the
// chunk whole: a chunk no scan uses costs no conversion and no memory.
// With spare (a scan's own room), they go there instead and the chunk is
// kept as one passed over: a chunk only one scan takes costs no page of
// the cache, and a second scan reads it again into the cache.  The
// Windows build keeps every chunk, converted (and noted) as it is taken.
// Returns the records, the bytes (or -1) in *bytes.  Under the lock.
static int add_chunk(tavtables *t, int k, const int32_t *win, long *bytes,
                     tavreg *spare = nullptr) {
  const unsigned char *src = nullptr;
  long r = take_bytes(t, k, &src);
  *bytes = r;
  if (r < 1) {
    if (r == 0) t->table_end.store(1, std::memory_order_relaxed);
    return 0;
  }
  tavreg *dst = t->cache + (size_t)chunk_recs * k;
  int n = (int)(r / (long)sizeof(tavreg));
  if (tav_windows) {
    std::memcpy(dst, src, (size_t)r);
    convert_chunk(t, dst, dst, r);
    src = reinterpret_cast<const unsigned char *>(dst);
  }
  int32_t lo = k ? t->reach_lo[k - 1] : INT32_MIN, hi = k ? t->reach_hi[k - 1] : INT32_MIN;
  fold_reach(src, n, &lo, &hi);
  t->reach_lo[k] = lo;
  t->reach_hi[k] = hi;
  t->n_recs[k] = (unsigned char)n;
  int passed = !tav_windows && win && lo < win[0] && hi <= win[1];
  int kept = !passed && (tav_windows || !spare);
  if (!passed && !tav_windows) convert_chunk(t, kept ? dst : spare, src, r);
  t->held[k].store(kept, std::memory_order_relaxed);
  // A short chunk is the last: a regular file reads whole up to its end.
  if (n < chunk_recs) t->table_end.store(1, std::memory_order_relaxed);
  t->n_cached.store(k + 1, std::memory_order_release);
  return n;
}

// Brings taken chunk k into the cache if it was passed over, with the
// chunks passed over after it (most chunks at most, in one read straight
// into their places); 0 when it cannot be read again whole.  Under the
// lock.
static int fetch(tavtables *t, int k, int most) {
  if (t->held[k].load(std::memory_order_relaxed)) return 1;
  int have = t->n_cached.load(std::memory_order_relaxed), e = k + 1;
  while (e < have && e - k < most && !t->held[e].load(std::memory_order_relaxed)) e++;
  tavreg *dst = t->cache + (size_t)chunk_recs * k;
  long r = read_at_pos(t, chunk_bytes * k, dst, chunk_bytes * (e - k));
  for (int j = k; j < e; j++) {
    long at = chunk_bytes * (j - k), need = (long)t->n_recs[j] * (long)sizeof(tavreg);
    if (r < at + need) break;
    convert_chunk(t, dst + (size_t)chunk_recs * (j - k), dst + (size_t)chunk_recs * (j - k), need);
    t->held[j].store(1, std::memory_order_release);
  }
  return t->held[k].load(std::memory_order_relaxed);
}

// A scan of window lo..hi passes taken chunk k over: every record up to
// it ends below the window, and none starts above it.
static int passes(const tavtables *t, int k, int lo, int hi) {
  return t->reach_lo[k] < lo && t->reach_hi[k] <= hi;
}

int chunk_start(tavtables *t, int idec_lo, int idec_hi, tavcursor *c) {
  // The first chunk taken with a record that can reach the window, or one
  // that ends the scan; reach_lo and reach_hi never decrease.  When the
  // window passes over every chunk taken, those after them are taken up
  // to the first it does not pass over.
  int b = t->n_cached.load(std::memory_order_acquire);
  if (c) c->in_scratch = -1;
  if (b == 0 || passes(t, b - 1, idec_lo, idec_hi)) {
    tav_guard g(t->lock);
    const int32_t win[2] = {idec_lo, idec_hi};
    b = t->n_cached.load(std::memory_order_relaxed);
    while (b < t->cap && !t->table_end.load(std::memory_order_relaxed) &&
           (b == 0 || passes(t, b - 1, idec_lo, idec_hi))) {
      long bytes;
      add_chunk(t, b, win, &bytes, c ? c->scratch : nullptr);
      if (bytes < 1) break;
      // The chunk the window reaches, if read now, is in c's scratch.
      if (c && !t->held[b].load(std::memory_order_relaxed) && !passes(t, b, idec_lo, idec_hi))
        c->in_scratch = b;
      b++;
    }
  }
  int a = 0;
  while (a < b) {
    int m = a + (b - a) / 2;
    if (!passes(t, m, idec_lo, idec_hi)) b = m;
    else a = m + 1;
  }
  return a;
}

int next_chunk(tavtables *t, tavcursor *c, const tavreg **recs) {
  int k = c->next;
  if (k == c->in_scratch) {
    c->next++;
    *recs = c->scratch;
    return t->n_recs[k];
  }
  if (k >= t->n_cached.load(std::memory_order_acquire) ||
      !t->held[k].load(std::memory_order_acquire)) {
    tav_guard g(t->lock);
    int have = t->n_cached.load(std::memory_order_relaxed);
    if (k >= have) {
      if (t->table_end.load(std::memory_order_relaxed)) return 0;
      // Only the chunk after those taken is added, so the cache stays a
      // prefix of the file; a later one (past the room) goes to scratch.
      long bytes;
      if (k == have && have < t->cap) {
        int n = add_chunk(t, k, nullptr, &bytes, c->own ? c->scratch : nullptr);
        if (bytes < 1) return 0;
        c->next++;
        if (t->held[k].load(std::memory_order_relaxed)) {
          *recs = t->cache + (size_t)chunk_recs * k;
        } else {
          c->in_scratch = k;
          *recs = c->scratch;
        }
        return n;
      }
      c->in_scratch = -1;
      int n = read_chunk_at(t, k, c->scratch, &bytes);
      if (bytes < 1) return 0;
      c->next++;
      *recs = c->scratch;
      return n;
    }
    if (!fetch(t, k, read_ahead)) return 0;
  }
  c->next++;
  *recs = t->cache + (size_t)chunk_recs * k;
  return t->n_recs[k];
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
  for (int k = 0; k < have; k++)
    if (!fetch(t, k, have)) {
      t->flat_tried = 1;
      return 0;
    }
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
  std::free(t->ahead);  // with the cache
  std::free(t->reach_lo);
  std::free(t->reach_hi);
  std::free(t->n_recs);
  delete[] t->held;
  t->index = nullptr;
  t->held = nullptr;
  t->ahead = nullptr;
  t->cache = nullptr;
  t->reach_lo = t->reach_hi = nullptr;
  t->n_recs = nullptr;
  t->n_index = t->cap = 0;
  t->n_cached.store(0);
  t->table_end.store(0);
  t->file_pos = t->pending = t->ahead_at = 0;
  t->flat_ready.store(0);
  t->flat_tried = 0;
  t->runs.clear();
}
