// Inside the library: the catalogue handle, the query, the search window,
// the region scan, the region cache and the source map behind the public
// calls of tav/tav.h.  Private to src/api: every program, tav included,
// uses tav/tav.h alone (tests may reach in).
#ifndef TAV_API_H
#define TAV_API_H

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tav/catalog.h"
#include "tav/tav.h"

// ---- caller's sized structs (src/api/sized.cpp) ------------------------
// Copies a caller's struct of given_size bytes into own (own_size bytes,
// already set to the defaults): an older, shorter struct keeps the
// defaults of what it lacks.  Returns 1; 0 when it is shorter than v1, the
// size of the first version (so not set up by its _init call); -1 when it
// sets fields this library does not know.  The caller sets own's size.
int take_sized(const void *given, size_t given_size, size_t v1, void *own, size_t own_size);

// ---- search window (src/api/window.cpp) -------------------------------
// The window of one position query.  Right ascensions in units of
// 1/3600000 degree, declinations in degrees and, for the idec fields, on
// the same units counted from the south pole.
struct tavwin {
  int ra_c;       // right ascension of the centre, truncated
  double cos_dc;  // cosine of the centre's declination
  double r_deg;   // outer radius, degrees
  double dec_lo;  // declination band, clamped to -90..+90
  double dec_hi;
  int idec_lo;    // (dec_lo + 90) * 3600000, truncated
  int idec_hi;
  int ira_lo;     // right ascension interval: 0 <= lo <= hi <= full_circle
  int ira_hi;     // without wrap, lo < 0 <= hi with it
  int wrap;       // 1 when the interval crosses right ascension 0
};
// Fills *w for the centre (ra, dec), degrees, and the outer radius rad_hi,
// arcmin.
void set_window(tavwin *w, double ra, double dec, double rad_hi);
// Where the window w meets the region r of regions.bin.  Given: w's
// declination band idec_lo..idec_hi and its right ascension interval
// ira_lo..ira_hi with wrap (units of 1/3600000 degree); r's bounds in the
// same units, ra_max above full_circle for a region that crosses right
// ascension 0.  Returns 1 when they meet, with *lo and *hi the window's
// right ascension bounds in degrees in the range the region file stores
// (360 above for the stretch past 0 of a region that crosses it); 0 when
// they do not, with *lo and *hi untouched.  Bounds that touch meet.  A
// region that crosses 0 is compared with both copies of a window, 360
// degrees apart; when both meet it, *lo..*hi spans them both.
int region_window(const tavwin *w, const tavreg *r, double *lo, double *hi);

// ---- region cache (src/api/cache.cpp) ---------------------------------
// The records of a cached region in file order with their positions
// decoded, and the star's part of the separation, for the scans that take
// most of a region (large cones): a scan then reads the file order
// straight through, with no sine of a declination left to compute.  Built
// once, by the first such scan while the cache has room for it
// (cache_reserve).
struct tavview {
  struct pos {
    double ra, dec;  // as decode_pos gives them
    double a, sd, cd;  // as sep_star gives them
  };
  std::vector<unsigned char> recs;
  std::vector<pos> at;
  double ra_lo = 0, ra_hi = 0, dec_lo = 0, dec_hi = 0;  // the records' bounds
};

// One region file as read whole: its header decoded (or the reason it was
// refused) and its packed records.
struct tavregion {
  // What every scan of the region reads comes first, beside the shared
  // count that make_shared puts before it: a few cache lines, which a
  // walk can ask for before it visits the region.
  int ok = 0;              // 0: the file could not be opened (warn_msg says why)
  int warn_kind = 0;       // TAV_WARN_* of the file, 0 when sound
  int header_read = 0;     // 0: fewer than 4 bytes (no header, no records)
  // by_number: record i of the file is star i + 1, as every catalogue
  // tavmake writes has it, so a record's place is its number less 1 and
  // place is left empty.
  int by_number = 0;
  // Strip s holds the records start[s] to start[s + 1] - 1 (in file order),
  // those whose (pdec - dec_min) >> strip_shift is s.
  int dec_min = 0, strip_shift = 0;
  // The packed records strip by strip of packed declination, and their
  // places in the file.
  std::vector<unsigned char> recs;
  std::vector<uint32_t> start;
  tavhdr h{};
  std::string io_msg;      // a read that failed: the search stops there
  // The view, once built (counted in the cache's bytes from then on);
  // view_state 0 none, 1 being built, 2 built, 3 not to be built.
  mutable std::atomic<int> view_state{0};
  mutable std::unique_ptr<tavview> view;
  tavmemo memo;            // every plate and epoch entry, decoded once
  std::vector<uint32_t> place;
  std::string warn_msg;
  tavhbuf hb;              // h.plates points into hb.text
  size_t bytes() const {
    return sizeof *this + recs.size() + warn_msg.size() +
           4 * (place.size() + start.size());
  }
};
typedef std::shared_ptr<const tavregion> tavregion_ptr;
struct tavcache;
// A cache of at most budget bytes (nullptr for 0).
tavcache *cache_new(size_t budget);
void cache_free(tavcache *c);
// The file of region under the catalogue directory dir, from memory (*hit
// 1) or read (and kept while the budget allows, one not used lately given
// up first).  nullptr only without memory or for a path too long.
tavregion_ptr cache_get(tavcache *c, int region, const char *dir, int *hit);
void cache_stats(const tavcache *c, tav_cache_stats *st);
// A scan that looks ahead at the regions it will visit: cache_peek gives
// where the entry of region lies in memory, to be prefetched and never
// read (it may be given up at any time), nullptr when the cache does not
// hold it; cache_find the entry itself when the cache holds it (marked as
// used), else nullptr, reading nothing and counting nothing; cache_hit
// counts the hit of an entry cache_find gave, once its scan takes it.
const void *cache_peek(tavcache *c, int region);
tavregion_ptr cache_find(tavcache *c, int region);
void cache_hit(tavcache *c, int region);
// Counts more bytes for r, the cached entry of region, when the cache
// holds r and, with them, fills at most half its budget (so that nothing
// is given up for them and the room meant for regions stays theirs);
// returns 1 then, else 0 (nothing counted).
int cache_reserve(tavcache *c, int region, const tavregion *r, size_t more);
// Reads a region file whole into a new entry (no cache).
tavregion_ptr read_region(const char *path);

// ---- source map (src/api/sources.cpp) ---------------------------------
struct tavsources;
// Loads DIR/ids.tsv into *out: TAV_OK with nullptr when there is none,
// TAV_OK with the map, or a status with the reason in *msg (TAV_DAMAGED
// "<path>:<line>: ..." for a line that is not a source map line).
int sources_load(const std::string &dir, tavsources **out, std::string *msg);
void sources_free(tavsources *s);
// The source identifier of a star, nullptr when the map has none.
const char *sources_find(const tavsources *s, int region, int number);
// The longest source identifier of the map, in bytes (at least 1).
size_t sources_width(const tavsources *s);
// The stars of a source identifier: their (region, number) pairs.
std::vector<std::pair<int, int>> sources_lookup(const tavsources *s, const char *id);

// ---- the sky order of a cross-match (src/api/order.cpp) ----------------
// The region that holds a position (degrees): the place of its record in
// the flat region table (tables_flatten done), or -1 when the table is not
// flat or no region is found within a few steps.
long region_at(const tavtables *t, double ra, double dec);
// A window's rows on the sky in the order of the regions that hold them,
// and the runs the threads take.  Rows off the sky are left out.
struct tavorder {
  std::vector<uint32_t> rows;     // window rows (from 0), in sky order
  std::vector<uint32_t> cuts;     // run k is rows[cuts[k] .. cuts[k + 1])
  std::vector<uint32_t> regions;  // flat indexes of the regions holding rows, ascending
  // Scratch, kept for the next window.
  std::vector<uint64_t> key, sorted;
  std::vector<uint32_t> count;
};
// Sorts the m rows at ra, dec (m at most 2^20) for nt threads.
void sky_order(const tav_catalogue *cat, const double *ra, const double *dec, size_t m, int nt,
               tavorder *o);

// ---- what the region files take (src/api/budget.cpp) ------------------
// The size of each region's file, in the order of regions.bin (0 for a
// file that is not there), looked up on first use and kept.
struct tavsizes {
  tav_mutex lock;
  std::atomic<int> done{0};  // 1: bytes holds
  std::vector<uint64_t> bytes;
};
struct tav_catalogue;
// The bytes of the region files of the regions marked in touched (places
// in regions.bin, as tables_flatten's table has them).
uint64_t region_files_bytes(const tav_catalogue *cat, const std::vector<unsigned char> &touched);

// ---- the catalogue's identity (src/api/fingerprint.cpp) ---------------
// SHA-256, fed in pieces.
struct tavsha {
  uint32_t h[8];
  unsigned char block[64];
  size_t fill = 0;
  uint64_t total = 0;  // bytes fed
};
void sha_begin(tavsha *s);
void sha_feed(tavsha *s, const void *data, size_t n);
void sha_end(tavsha *s, unsigned char digest[32]);

// What tav_describe gives, worked out once per handle.
struct tavident {
  tav_mutex lock;
  std::atomic<int> done{0};  // 1: info holds
  tav_catalogue_info info{};
};

// ---- the catalogue handle (src/api/catalogue.cpp) ---------------------
// Nothing in it changes after tav_open but what has its own lock.
struct tav_catalogue {
  int status = TAV_OK;
  std::string msg;
  std::string dat_dir;           // region files
  mutable tavtables tables;      // its chunk cache only grows, under its lock
  tavcache *cache = nullptr;
  int sources_only = 0;          // TAV_OPEN_SOURCES_ONLY: no tables, no search
  tavsources *sources = nullptr; // the source map, nullptr when none
  mutable tavsizes sizes;        // the region files' sizes, on first use
  mutable tavident ident;        // tav_describe's answer, on first use
};

// ---- the query (src/api/query.cpp, src/api/scan.cpp) ------------------
// What a query asks for, as its setters left it.
struct tavparams {
  // TAV_COMPAT_* (tav_set_compat), kept by tav_query_reset.  TAV_COMPAT_TAV:
  // the setters take tav's values unchecked, the scan takes tav's own
  // distance and position angle arithmetic, the sort tav's ranked list.
  int compat = TAV_COMPAT_NONE;
  int id_mode = 0;                 // 1: an identifier query
  double ra = 0, dec = 0;          // degrees
  double rad_lo = 0, rad_hi = 10;  // arcmin
  int reg = 0, num = 0;            // identifier; num 0 the whole region
  double mag_lo = -INFINITY, mag_hi = INFINITY;
  int sort_col = 0;                // TAV_COL_*, 0 unsorted
  int sort_dir = 1;                // -1 descending
  long limit = 0;                  // 0: none
  double deadline = -1;            // seconds, negative: none
  unsigned columns = TAV_COLUMNS_ALL;  // TAV_COLUMN bits the sink reads
  // The stars of a source identifier (tav_find_source): an identifier
  // query of each of them, in one run.
  std::vector<std::pair<int, int>> stars;
};

// What the scan settles without a sine or an arc cosine: a star whose
// lower bound of the haversine of its distance lies above hav_out is
// outside the outer radius by more than any rounding of the exact test.
struct tavquick {
  double dec0, ra0;  // the centre, degrees
  double dec_far;    // |dec| beyond which a star is left to the exact test
  double k_ra;       // cos(dec0) times a lower bound of cos(dec) in the window
  double hav_out;    // the haversine of the outer radius, and a margin
  // Whether the sink is handed the distance and the position angle; a
  // cone that computes no distance decides on the cosine of it instead:
  // z >= z_in within the outer radius and z <= z_out beyond it, z <= z_keep
  // beyond the inner radius and z >= z_drop within it, whatever the
  // rounding of the arc cosine; between them the exact test decides.
  int need_dist, need_pa;
  int edges;  // 1 once the edges below are set for the run
  double z_in, z_out, z_keep, z_drop;
  // The same edges for bounds of the haversine of the distance, taken
  // without a sine: h <= h_in within the outer radius, h >= h_out beyond
  // it, h >= h_keep beyond the inner radius, h <= h_drop within it.
  double h_in, h_out, h_keep, h_drop;
  double cos_dec0, sin_dec0;
};

// The stars a sorted query holds (src/api/sort.cpp).
struct tavsorted {
  std::vector<tav_star> stars;
  std::vector<uint64_t> seq;         // each star's place in the order found
  std::vector<uint32_t> heap;        // indexes of stars, the one that sorts last on top
  std::vector<int> next;             // tav's ranked list: the chain, from last
  int last = -1;
  std::vector<const tav_star *> trace;
  uint64_t n_seen = 0;
  int col = 0;                       // the column sorted on
};

struct tav_query {
  const tav_catalogue *cat = nullptr;
  tavparams p;
  tav_rank_fn rank = nullptr;
  void *rank_user = nullptr;
  tav_warning_fn warn = nullptr;
  void *warn_user = nullptr;
  tav_trace_fn trace = nullptr;
  void *trace_user = nullptr;
  // The run in progress and its outcome.
  std::string msg;
  int n_regions = 0;
  int n_tested = 0;        // saturated
  long n_found = 0;
  int n_damaged = 0;
  int complete = 1;
  tav_row_fn sink = nullptr;
  void *sink_user = nullptr;
  int sink_status = 0;     // TAV_STOPPED once the sink asked to stop
  const tavsources *sources = nullptr;
  int has_deadline = 0;
  std::chrono::steady_clock::time_point until;
  tavsorted sorted;            // a sorted query's stars
  // Records of a cached region in the window, as places in memory; the
  // same as a bitmap of their places in the file, and their place in
  // memory by place in the file.
  std::vector<uint32_t> cand;
  std::vector<uint64_t> marks;
  std::vector<uint32_t> at_place;
  // Buffers of the scan, reused by every run.
  unsigned char *rec_buf = nullptr;  // block_recs packed records
  tavhbuf hbuf;
  tavmemo memo;
  tavcursor cursor;
  tavctr ctr;
  tavwin win;
  tavquick quick;
};
// The run of q->p: the regions meeting the window (or the identifier's
// region alone, or those of q->p.stars), every star that passes handed to
// q->sink (unsorted) or to sort_offer (sorted).  Returns TAV_OK,
// TAV_STOPPED, TAV_TIMEOUT or TAV_IO with q->msg.
int scan_run(tav_query *q);

// ---- sorted queries (src/api/sort.cpp) --------------------------------
// Before the scan: nothing kept.
void sort_begin(tav_query *q);
// A star that passed: kept when it is among the best q->p.limit so far.
void sort_offer(tav_query *q, const tav_star &star);
// After the scan: the kept stars to q->sink, best first; q->complete 0
// when stars were left out.  TAV_OK or TAV_STOPPED.
int sort_hand_on(tav_query *q);
// After the run: the kept stars dropped.
void sort_end(tav_query *q);

#endif
