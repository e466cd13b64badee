// The catalogue on disk: the region tables, the region files' names and
// headers, the packed star records.  Reads files and prints only the
// errors the formats define; knows nothing of the program's settings.
#ifndef TAV_CATALOG_H
#define TAV_CATALOG_H

#include <cstdint>

#include "tav/coords.h"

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
// only when it is a regular file.  Returns the descriptor, or -1 after
// "<path>: <reason>" on standard error (standard output flushed first).
int open_data(const char *path);
// One read of at most n bytes: the bytes read, 0 at the end, -1 on an
// error (errno set).
long read_data(int fd, void *buf, unsigned n);
// Moves to byte off from the start; returns off, or -1 on an error.
long seek_data(int fd, long off);
void close_data(int fd);
// The size of an open file as its status gives it, or -1.
int64_t stat_size(int fd);
// The size of an open file, counted in 64 bits, and the file positioned
// at its start; -1 on an error (errno set).
int64_t file_size(int fd);
// Reads up to n bytes, going on after short reads until the end of the
// file; returns the bytes read, or -1 on a read error.
int64_t read_full(int fd, void *buf, int64_t n);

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

// Loaded once; regions.bin stays open.
extern int reg_fd;          // descriptor of regions.bin, -1 when closed
extern int32_t *reg_index;  // regions.ind, host values, entry 0 set to 0
extern int reg_n;           // entries of reg_index
extern int swap_mode;       // Windows build: chunks pass through host_swap
// Not 0: host_swap writes its "....HW-swapped" / "....FW-swapped" note on
// standard error (the program's -v).  0 at start-up.
extern int swap_verbose;
// Converts count integers in place from the tables' order (most
// significant byte first) to the host's.  Returns 0 on a host of that
// order (nothing touched), 1 after swapping the bytes of each half-word,
// 2 after reversing each integer; 1 also, with "****Irrationnal Byte
// Swap" on standard error and nothing touched, for an order it does not
// know.
int host_swap(int32_t *a, int count);
// Opens and loads both tables from bin_dir ("" in the Windows build: the
// working directory); prints its own errors and returns 0 on success, 1
// when the program must end with status 1.
int load_tables(const char *bin_dir);
// Reads the chunk of regions.bin at the descriptor's position into recs
// (room for 100), converted; returns the number of records, 0 at the end
// or on a read error, and the bytes read (or -1) in *bytes when given.
int read_chunk(tavreg *recs, long *bytes = nullptr);
// The scan's view of regions.bin: chunks once read stay in memory.
// chunk_start gives the first chunk that can hold a record whose
// declination range reaches idec_lo..idec_hi (or above it), exact over
// the chunks in memory and the first chunk past them otherwise.
int chunk_start(int idec_lo, int idec_hi);
void seek_chunk(int k);  // the chunk the scan takes next
// The scan's next chunk, from memory or read (and kept); the number of
// records, 0 at the end of the table or on a read error.
int next_chunk(const tavreg **recs);
// Closes regions.bin and frees the chunks in memory (the index stays).
void close_tables();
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
// Returns 1; returns 0 with buf emptied when the path would not fit,
// after printing "****Path too long for region %d" on standard error.
int region_path(char *buf, const char *dir, int region);
// region_path under TAVDAT (unset reads as ""), read on every call; the
// Windows build reads no environment and names the file relative to the
// working directory.
int find_reg(char *buf, int region);

// The decoded header of one region file, valid until the next header is
// read.  A packed value p of a field with scale s and offset o stands for
// p / s + o.
struct tavhdr {
  int hlen;           // header length, prefix included: records start here
  int num1;           // read, not used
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
// Reads the header of an open region file. Returns the header buffer, or
// nullptr: on fewer than 4 bytes (header_fault() then gives nullptr) or on
// a header it refuses (header_fault() then says why, for the caller's
// "<path>: <reason>" line).  *hdr is zeroed whenever nullptr is returned.
const char *get_header(int fd, tavhdr *hdr);
const char *header_fault();
// Not 0 for a text inside the header buffer of get_header: a number that
// changes whenever that buffer is read anew (0 for any other text).
unsigned header_serial(const char *text);

// ---- packed star records (src/catalog/packed.cpp) ---------------------
// Band code of each 4-bit packed band; -1 where valid data never points.
extern const signed char band_tab[16];
// Unpacks the 12 bytes at p with the scales and tables of hdr into *rec
// (every field but dist and pa); ra is brought into 0 <= ra < 360, and a
// plate or epoch entry past the header text reads as empty or 0.
// Returns 0.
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

#endif
