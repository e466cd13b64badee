// The catalogue on disk: the region tables, the region files' names and
// headers, the packed star records.  Reads files and hands every error
// back as a value with its message; prints nothing and knows nothing of
// the program's settings.
#ifndef TAV_CATALOG_H
#define TAV_CATALOG_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tav/coords.h"
#include "tav/lock.h"
#include "tav/tav.h"

constexpr int path_max = 256;       // path buffer of a region file
constexpr int hdr_max = 512;        // header buffer of get_header
constexpr int rec_size = 12;        // one packed star record
constexpr int block_recs = 1000;    // records read at a time
constexpr int chunk_recs = 100;     // regions.bin records per chunk
constexpr int index_max = 1 << 20;  // bytes of regions.ind accepted

// ---- file access (src/catalog/fileio.cpp) -----------------------------
// The one place that knows the platform's descriptor calls (<io.h> or
// <unistd.h>, text translation off on Windows).
// Opens a catalogue file for reading without ever blocking (a FIFO), and
// only when it is a regular file.  Returns the descriptor, or -1 with
// "<path>: <reason>" in *why (when given) and errno set (0 for a file that
// is not a regular one); the file's size in *size when given.
int open_data(const char *path, std::string *why = nullptr, int64_t *size = nullptr);
// "<path>: <the system's text for err>", as perror writes it.
std::string sys_message(const char *path, int err);
// One read of at most n bytes: the bytes read, 0 at the end, -1 on an
// error (errno set).
long read_data(int fd, void *buf, unsigned n);
// Moves to byte off from the start; returns off, or -1 on an error.
long seek_data(int fd, long off);
void close_data(int fd);
// The size of an open file as its status gives it, or -1.
int64_t stat_size(int fd);
// The size of the regular file at path, without opening it; -1 for one
// that is not there or not a regular file.
int64_t regular_size(const char *path);
// The size of an open file, counted in 64 bits, and the file positioned
// at its start; -1 on an error (errno set).
int64_t file_size(int fd);
// Reads up to n bytes, going on after short reads until the end of the
// file; returns the bytes read, or -1 on a read error.
int64_t read_full(int fd, void *buf, int64_t n);

// Reads up to n bytes at offset off of the file, going on after short
// reads until the end of the file, without moving the file's position on
// POSIX hosts (pread: threads may share fd).  On Windows it seeks and
// reads, so that threads sharing fd must take turns.  Returns the bytes
// read, or -1 on an error.
int64_t read_at(int fd, int64_t off, void *buf, int64_t n);
// 1 where read_at leaves the file's position alone.
#ifdef _WIN32
constexpr int read_at_shared = 0;
#else
constexpr int read_at_shared = 1;
#endif

// ---- the source map's index (ids.idx beside ids.tsv) ------------------
// Written by tavmake import beside the map it indexes, so that a search
// reads of ids.tsv only the lines it needs, when it needs them.  Numbers
// most significant byte first.  A header of 32 bytes: "TAVIDX1\n", the size of ids.tsv in
// bytes (8), its star lines n (4), its regions r (4), its longest
// identifier in bytes (4), the slots s (4); r entries of 16 bytes:
// region (4), its lines (4), the offset of its first line in ids.tsv (8),
// regions ascending, lines contiguous; s slots of 8 bytes, each 0 (empty)
// or one line's: the top 24 bits of the hash of its identifier, then 40
// bits of 1 + its offset.  The line of identifier id lies in the first
// slots from ids_hash(id) % s on (wrapping) up to an empty one.
constexpr int ids_head = 32;
constexpr int ids_region_bytes = 16;
constexpr char ids_magic[9] = "TAVIDX1\n";
// The slots of an index of n lines: a quarter of them empty, at least one.
inline uint64_t ids_slot_count(uint64_t n) { return n + n / 3 + 1; }
// The hash of an identifier's bytes: 64-bit FNV-1a, then mixed so that
// identifiers alike but for their last digits spread over the slots.
inline uint64_t ids_hash(const char *p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)p[i]) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}
// A line's slot, and the parts of one.
inline uint64_t ids_slot(uint64_t hash, uint64_t off) { return (hash >> 40) << 40 | (off + 1); }
constexpr uint64_t ids_off_mask = ((uint64_t)1 << 40) - 1;
// Numbers of the index, most significant byte first.
inline uint64_t be_get(const unsigned char *p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
  return v;
}

// ---- region tables (src/catalog/tables.cpp) ---------------------------
// One record of regions.bin: six 32-bit integers, no padding, so that a
// chunk is read straight into them.  Right ascensions in units of
// 1/3600000 degree (ra_max above full_circle for a region that crosses
// 0), declinations on the same scale counted from the south pole.
struct tavreg {
  int32_t rnum;       // region number, names the region file
  int32_t spare;      // read, not used
  int32_t ra_min;
  int32_t ra_max;
  int32_t dec_min;    // (dec + 90) * 3600000; the records ascend in it
  int32_t dec_max;
};
static_assert(sizeof(tavreg) == 24, "tavreg must be 24 bytes");

// Where the notes of the byte-order conversion go (the Windows build):
// kind 1 (TAV_NOTE_SWAP) for "HW-swapped %d integers" and "FW-swapped %d
// integers", 2 (TAV_NOTE_BYTE_ORDER) for an order no conversion knows
// ("Irrationnal Byte Swap ...").  fn nullptr: nowhere.
struct tavnotes {
  void (*fn)(void *user, int kind, const char *text) = nullptr;
  void *user = nullptr;
};
// Converts count integers in place from the tables' order (most
// significant byte first) to the host's.  Returns 0 on a host of that
// order (nothing touched), 1 after swapping the bytes of each half-word,
// 2 after reversing each integer; 1 also, with the note "Irrationnal Byte
// Swap ..." and nothing touched, for an order it does not know.
int host_swap(int32_t *a, int count, const tavnotes *notes = nullptr);

// A run of consecutive records of regions.bin with the same declination
// bounds.  In a sorted run every region is plain (0 <= ra_min <= ra_max <=
// full_circle) and both ra_min and ra_max never decrease, so the regions
// that meet an interval of right ascension are one stretch of it, found by
// bisection.
struct tavrun {
  int32_t dec_min, dec_max;
  int32_t reach;  // the highest dec_max of this run and those before it
  int first, count;
  int sorted;
};

// The region tables of one catalogue: regions.ind whole, regions.bin kept
// open with its chunks read on first use and kept (those a search passed
// over as their reach alone, until a scan takes them), so that a search
// reads only the part of the table it needs.  Shared by every thread: the
// chunks in memory only ever grow, each published once complete, and
// reading more takes the lock.
struct tavtables {
  std::string bin_path;            // of regions.bin, for messages
  std::string ind_path;            // of regions.ind
  int fd = -1;                     // regions.bin
  int32_t *index = nullptr;        // regions.ind, host values, entry 0 set to 0
  int n_index = 0;
  int swap_mode = 0;               // Windows build: chunks pass through host_swap
  long n_records = 0;              // whole records of regions.bin at the open
  tavnotes notes;
  tav_mutex lock;                  // for reading more chunks
  tavreg *cache = nullptr;         // cap chunks of 100 records
  int32_t *reach_lo = nullptr;     // highest dec_max in chunks 0 to i
  int32_t *reach_hi = nullptr;     // highest dec_min in chunks 0 to i
  unsigned char *n_recs = nullptr; // records of chunk i
  // 1 once chunk i's records are in the cache; 0 for a chunk that a scan
  // passed over whole when it was read, or took into its own scratch:
  // only its reach and records are known, and it is read again when a
  // scan takes it.
  std::atomic<unsigned char> *held = nullptr;
  int cap = 0;
  std::atomic<int> n_cached{0};    // chunks complete in memory
  std::atomic<int> table_end{0};   // the last of them is the file's last
  long file_pos = 0;               // offset of fd, -1 when not known
  unsigned char *ahead = nullptr;   // the bytes of the chunks read ahead
  long ahead_at = 0;               // where the next of them starts in it
  long pending = 0;                // bytes read ahead, not yet taken
  // The whole table as one flat array (the chunks, once all are in
  // memory) cut into runs, set once under the lock and then never changed.
  std::atomic<int> flat_ready{0};  // 1: cache[0 .. n_records) and runs hold
  int flat_tried = 0;              // under the lock: a flattening failed
  std::vector<tavrun> runs;
};
// Where one scan stands in the chunks, with room for a chunk past those in
// memory (only a table far larger than any catalogue has such chunks) or
// for one the cursor is the first to take.
struct tavcursor {
  int next = 0;
  int own = 0;          // 1: a chunk first taken goes to scratch, not the cache
  int in_scratch = -1;  // the chunk scratch holds, or -1
  tavreg scratch[chunk_recs];
};
// Opens and loads both tables from bin_dir ("" in the Windows build: the
// working directory) into *t.  Returns 0, or a TAV_* status with the
// line to report in *msg.
int load_tables(tavtables *t, const char *bin_dir, std::string *msg);
// Reads the chunk of regions.bin at the descriptor's position into recs
// (room for 100), converted; returns the number of records, 0 at the end
// or on a read error, and the bytes read (or -1) in *bytes when given.
int read_chunk(tavtables *t, tavreg *recs, long *bytes = nullptr);
// The first chunk that can hold a record whose declination range reaches
// idec_lo..idec_hi (or above it).  The chunks after those taken are read
// up to that one; of those the window passes over only the reach is kept
// (a scan that takes one later reads it again).  When the room for chunks
// runs out before it, the first chunk past the room.  With c, that chunk,
// if read now, goes to c's scratch (c->in_scratch) rather than the cache.
int chunk_start(tavtables *t, int idec_lo, int idec_hi, tavcursor *c = nullptr);
// The scan's next chunk (c->next), from memory or read (and kept); the
// number of records, 0 at the end of the table or on a read error.
int next_chunk(tavtables *t, tavcursor *c, const tavreg **recs);
// Reads every chunk not yet in memory and cuts the table into runs, once
// for all threads.  Returns 1 when t->cache and t->runs hold the whole
// table, 0 when they cannot (a read error, a table of more chunks than
// are kept): the scan then takes the chunks one by one.  only_held:
// flatten only a table whose chunks scans have all taken already (reading
// again those passed over).
int tables_flatten(tavtables *t, int only_held);
// Closes regions.bin and frees everything loaded.
void close_tables(tavtables *t);
// The 4 bytes at p as a signed integer, most significant byte first.
int32_t be32(const unsigned char *p);

// ---- region files (src/catalog/region.cpp) ----------------------------
// The 24 declination bands: the first region number of each, and its
// directory N0000 to S8230.
extern const int band_first[24];
extern const char *const band_dir[24];
// Writes the path of region's file into buf (path_max bytes): under dir
// as "<dir>/<band>/<region>.TAV", or with dir nullptr relative to the
// working directory as "<band>/<region>.TAV"; the number has at least 4
// digits, and a region below the first band gets the directory "-----".
// Returns 1; returns 0 with buf emptied when the path would not fit (the
// caller reports "Path too long for region %d").
int region_path(char *buf, const char *dir, int region);
// The path of region's file in the catalogue under dir: the Unix build
// names it under dir, the Windows build relative to the working directory.
int find_reg(char *buf, const char *dir, int region);

// The decoded header of one region file, valid until the next header is
// read.  A packed value p of a field with scale s and offset o stands for
// p / s + o.
struct tavhdr {
  int hlen;           // header length, prefix included: records start here
  int num1;           // records the file holds, as its header counts them
  int region;         // region number
  int num3;           // read, not used
  double ra_off;      // degrees
  double num5;        // read, not used
  double dec_off;     // degrees
  double num7;        // read, not used
  double mag_off;     // magnitudes
  double ra_scale;    // packed units per degree
  double dec_scale;   // packed units per degree
  double pose_scale;  // packed units per arcsecond
  double mag_scale;   // packed units per magnitude (and magnitude error)
  int nplates;        // entries of the plate table and of the epoch table
  const char *plates; // the space after the 13th number, in the header buffer
};
// The buffer a header is read into, and the reason of a refusal; one per
// search.
struct tavhbuf {
  char text[hdr_max];
  const char *fault = nullptr;
};
// Reads the header of an open region file into b. Returns b->text, or
// nullptr: on fewer than 4 bytes (b->fault nullptr) or on a header it
// refuses (b->fault says why, for the caller's "<path>: <reason>" line).
// *hdr is zeroed whenever nullptr is returned; hdr->plates points into
// b->text.
const char *get_header(int fd, tavhdr *hdr, tavhbuf *b);
// The same from the first n bytes of a region file held in memory.
const char *parse_header(const unsigned char *data, long n, tavhdr *hdr, tavhbuf *b);

// ---- packed star records (src/catalog/packed.cpp) ---------------------
// Band code of each 4-bit packed band; -1 where valid data never points.
extern const signed char band_tab[16];
// The plate and epoch of each plate entry of one region, looked up once:
// every star of a plate repeats the same header text.  Emptied (known 0)
// whenever another header is used.
struct tavmemo {
  unsigned short known = 0;  // bit k: plate[k] and epoch[k] are set
  char plate[16][5];
  double epoch[16];          // the entry's year, NaN when it has none
};
// Unpacks the 12 bytes at p with the scales and tables of hdr into *star
// (every field but dist, pa and source_id); ra is brought into 0 <= ra <
// 360, and a plate or epoch entry past the header text reads as empty or
// missing.  memo may be nullptr.
void decode_star(const unsigned char *p, const tavhdr *hdr, tavmemo *memo, tav_star *star);
// Every entry of hdr's plate and epoch tables into *memo.
void memo_fill(const tavhdr *hdr, tavmemo *memo);
// decode_star with a memo that holds the record's entry already.
void decode_known(const unsigned char *p, const tavhdr *hdr, const tavmemo *memo, tav_star *star);
// decode_known but for ra, dec and mag, which the caller decoded already.
void decode_rest(const unsigned char *p, const tavhdr *hdr, const tavmemo *memo, tav_star *star);
// The position alone of the record at p, as decode_star gives it.
inline void decode_pos(const unsigned char *p, const tavhdr *hdr, double *ra, double *dec);
// The star as tav prints it: single precision, the epoch as the year
// minus 2000 and 0 when missing; dist and pa copied.
void star_to_rec(const tav_star *star, tavrec *rec);
// decode_star without a memo, then star_to_rec, dist and pa left as they
// were.  Returns 0.
int decode_c(const unsigned char *p, const tavhdr *hdr, tavrec *rec);
// Packed fields read straight from the bytes by the pre-filter.
inline int packed_num(const unsigned char *p) {
  return ((p[0] & 0x7f) << 7) | (p[1] >> 1);
}
inline int packed_ra(const unsigned char *p) {
  return ((p[1] & 1) << 21) | (p[2] << 13) | (p[3] << 5) | (p[4] >> 3);
}
inline int packed_dec(const unsigned char *p) {
  return ((p[4] & 7) << 16) | (p[5] << 8) | p[6];
}
// The magnitude alone of the record at p, as decode_star gives it.
inline double decode_mag(const unsigned char *p, const tavhdr *hdr) {
  return ((p[9] << 3) | (p[10] >> 5)) / hdr->mag_scale + hdr->mag_off;
}
inline void decode_pos(const unsigned char *p, const tavhdr *hdr, double *ra, double *dec) {
  double a = packed_ra(p) / hdr->ra_scale + hdr->ra_off;
  if (a < 0) a += 360;
  if (a >= 360) a -= 360;
  *ra = a;
  *dec = packed_dec(p) / hdr->dec_scale + hdr->dec_off;
}

#endif
