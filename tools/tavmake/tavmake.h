// tavmake: builds a catalogue directory in the format the search reads.
#ifndef TAVMAKE_H
#define TAVMAKE_H

#include "tav.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int n_regions = 9537;   // regions of the whole sky
constexpr int max_stars = 16383;  // star numbers are 14 bits, from 1
constexpr int max_plates = 16;    // plate indexes are 4 bits
constexpr int band_units = 27000000;  // 7°30' on the table scale

// One region of the sky layout, bounds as written to regions.bin.
struct cell {
  int rnum;
  int band;        // index into band_dir
  int32_t ra_min;  // the region crossing RA 0 has ra_max above full_circle
  int32_t ra_max;
  int32_t dec_min;  // (dec + 90) * 3600000
  int32_t dec_max;
};

// One plate of a region: the 4-character code and the 8-character epoch
// text of the header tables.
struct plate_ent {
  char code[5];
  char epoch[9];
};

// A star to be packed, in its region.
struct star {
  double ra;   // degrees, 0 <= ra < 360
  double dec;  // degrees
  float pos_e;
  float mag;
  float mag_e;
  signed char band;  // a band code of band_tab
  signed char cls;   // 0 to 7
  unsigned char plate;  // index into the region's plate table
  char mu;              // 'T' or 'F'
  int src;              // import: index of its row, for the source map
};

// ---- layout.cpp ----
extern cell cells[n_regions];  // cells[r - 1] is region r
void make_layout();
int locate(double ra, double dec);  // region number holding a position

// ---- pack.cpp ----
// Appends the whole region file (header and records) to out. Returns 0, or
// -1 with a message in err when the region cannot be written.
// Stars whose magnitude, magnitude error or position error the region's
// frame keeps coarser than 0.01 (mag or arcsec), and the coarsest step.
enum { loss_mag, loss_mag_e, loss_pos_e, n_losses };
struct loss {
  int stars[n_losses] = {0, 0, 0};
  double step[n_losses] = {0, 0, 0};
};
// fine 0 keeps the magnitude frame of a whole-magnitude offset whatever the
// span, as the synthetic sky has always been built (a seed gives the same
// sky); fine 1 moves the offset when that keeps a finer scale.
int build_region(const cell &c, const plate_ent *plates, int nplates,
                 const star *stars, int n, std::vector<unsigned char> &out,
                 std::string &err, loss *lost = nullptr, int fine = 1);
int band_index(int code);  // index into band_tab, -1 for no band code

// ---- output.cpp ----
// What a run was asked for, beside the catalogue's name.
struct opts {
  int host_order = 0;
  const char *truth = nullptr;  // --truth FILE
  int quiet = 0;
  int header = -1;  // text tables: -1 found out, 1 the first row is one
  std::vector<std::string> cols;  // cols[i]: the column named for field i
  std::string id_col;             // --id-column: name or number, "" none
  int skip_invalid = 0;
  int strict_precision = 0;
  int has_mag_missing = 0;
  // --mag-missing: the values of an empty or NaN magnitude and error
  double mag_missing = 0, mag_e_missing = 0;
  // --set KEY=VALUE: field i (of the n_fields below) is set_val[i] in
  // every row where set_on[i]
  std::string set_val[10];
  int set_on[10] = {};
  int ra_unit = 0;  // --ra-unit: ra_hours or ra_degrees; 0 by the text's form
  int threads = 0;  // --threads: rows checked, regions packed at once; 0: the cores
  // --memory: bytes of rows held before they are spilled to a sorted run
  unsigned long long memory = 64ULL << 20;
};
enum { ra_hours = 1, ra_degrees = 2 };
struct outdir {
  std::string final_dir;  // the catalogue's name (a link's target)
  std::string shown;      // the name as given, for messages
  std::string tmp;        // where it is built
  int host_order = 0;
  int quiet = 0;
  int lock = -1;          // the build's lock, held until it ends
  double start = 0;       // seconds, for the summary
  std::vector<int32_t> counts;  // stars per region, for regions.bin
  long long skipped = -1;       // --skip-invalid: rows left out, for the summary
  // --truth: the file, where it is written first ("" when straight into it)
  std::string truth, truth_tmp;
  int truth_direct = 0;
};
// Checks the target, the parent and the truth file before any work, and
// removes what builds that have died left beside the target; 0, or -1
// after a message.
int out_prepare(outdir &o, const std::string &dir, const opts &op);
int out_begin(outdir &o);
int out_region(outdir &o, const cell &c, const std::vector<unsigned char> &f,
               int nstars);
int out_finish(outdir &o);
void out_abort(outdir &o);
// The truth file (truth.cpp): checked by out_prepare, written by out_finish.
int truth_prepare(outdir &o, const char *truth);
int write_truth(outdir &o);
int truth_commit(outdir &o);
void truth_abort(outdir &o);

// ---- synth.cpp / import.cpp ----
int synth(const std::string &dir, long long nstars, uint64_t seed,
          const opts &op);
// The fields of a star row, in the order of the text table's columns; the
// keys of --columns.
constexpr int n_fields = 10;
static_assert(n_fields == sizeof(opts::set_on) / sizeof(int), "one --set per field");
constexpr const char *field_keys[n_fields] = {
    "ra", "dec", "pos_e", "mag", "mag_e", "band", "class", "plate", "epoch",
    "mu"};
// The value of a field that a table has no column for; ra, dec and mag
// have none.
constexpr const char *default_vals[n_fields] = {"", "", "0", "", "0",
                                                "0", "0", "", "-", "F"};
int import(const std::string &dir, const char *table, const opts &op);

// Rows that cannot be stored, each counted, the first shown_rejects
// reported as "FILE:LINE: reason" (values.cpp).
struct rejects {
  const char *file;
  int skip;
  long long n = 0;
};
constexpr int shown_rejects = 10;
void reject(rejects &rj, long long line, const std::string &why);

// ---- rows.cpp: the text table of import ----
struct row {
  double ra, dec;
  float pos_e, mag, mag_e;
  int band, cls;
  char plate[5];  // padded on the left with blanks to 4 characters
  char epoch[9];  // "%08.3f" of the year, or "--------"
  char mu;
  int line;
  std::string id;  // --id-column: the identifier as read
};
constexpr int max_line = 8192;  // bytes of a text row, line end not counted
// Where a table's reader gives each good row, in table order: 0, or -1 to
// stop the reading after a message.
using row_sink = std::function<int(row &)>;
// Reads the text table open on fd (head: its first bytes, already read);
// every bad row goes to rj. Returns 0, -1 when the file cannot be read or
// the sink refused a row.
int read_rows(const char *file, int fd, const std::string &head,
              const opts &op, const row_sink &put, rejects &rj);
// The same for a named file with the defaults (no --columns); the number
// of bad rows.
int read_rows(const char *file, std::vector<row> &rows);

// ---- values.cpp: the fields of a row as values ----
// Checks the ten fields of one row (texts) into r: the reason it is bad, or
// the empty text. names[i] names field i in the reason; blank_plate admits
// an empty plate code; a missing magnitude or error (empty, NaN) takes
// op.mag_missing or op.mag_e_missing when given; a field of --set takes
// its value. A position with blanks or colons between its numbers is
// sexagesimal (tav_parse_angle): the right ascension in hours, the
// declination in degrees; op.ra_unit fixes the right ascension's unit.
std::string parse_row(const std::vector<std::string> &f, row &r,
                      const char *const *names, int blank_plate,
                      const opts &op);
// Records --set for field (an index of field_keys) in op, after checking
// value as every row would: the reason it cannot be stored, or "".
std::string check_set(int field, const std::string &value, opts &op);
// The whole text is a finite decimal number (sign, point and exponent
// allowed; no hexadecimal, infinity or NaN).
int read_decimal(const std::string &s, double *v);
// An identifier that ids.tsv can hold: the reason it cannot, or "".
std::string check_id(const std::string &id, const std::string &name);
// ---- ids.cpp: the source map of --id-column, in the catalogue being built ----
struct id_src {  // one stored star: its input row and identifier
  int line;
  std::string_view id;
};
// ids.idx, the index of ids.tsv (its layout in catalog.h), built line by
// line as ids.tsv is written: begin with at least as many lines as will
// be added, add each line's region, offset in ids.tsv and identifier in
// the file's order, write once ids.tsv is complete (0, or -1 after a
// message). Memory: one 8-byte slot per 0.75 line.
struct ids_index {
  std::vector<unsigned char> regions;  // entries as written
  std::vector<uint64_t> slots;         // 0, or a line's (ids_slot)
  uint64_t lines = 0;
  uint32_t width = 0;                  // the longest identifier
  int region = 0;                      // the region being added, 0 none
  uint32_t in_region = 0;
  uint64_t region_off = 0;
};
void ids_index_begin(ids_index &x, uint64_t lines);
void ids_index_add(ids_index &x, int region, uint64_t off, const std::string_view &id);
int ids_index_write(const std::string &path, ids_index &x, uint64_t tsv_size);
struct ids_writer {
  FILE *out = nullptr;
  std::string path;
  uint64_t off = 0;  // bytes of ids.tsv written
  ids_index index;
};
// Called in this order, from one thread: ids_begin (lines: at least the
// stars that will be written), ids_region for every region from 1 to
// n_regions (s[k] is star number k + 1), ids_end, which also writes
// ids.idx. Each returns 0, or -1 after a message; ids_abort closes
// without completing.
int ids_begin(ids_writer &w, const outdir &o, uint64_t lines);
int ids_region(ids_writer &w, int region, const id_src *s, int n);
int ids_end(ids_writer &w);
void ids_abort(ids_writer &w);
// A field as a message shows it: at most a short prefix, control bytes
// and bytes beyond ASCII written as \xHH.
std::string shown(const std::string &s);
// A --columns value that is a column number (1, 2, ...), else 0.
long column_number(const std::string &s);

// ---- fits.cpp (built with CFITSIO only): the FITS tables of import ----
// Reads the first table of a FITS file as read_rows does, row numbers in
// place of line numbers.
int read_fits(const char *file, const opts &op, const row_sink &put,
              rejects &rj);

// ---- runs.cpp: the rows of an import in region order, in bounded memory ----
struct run_file {  // one sorted run in the spill file
  std::vector<long long> at;  // where region r's rows begin; at[n_regions] its end
};
struct row_sort {
  size_t budget = 64 << 20;  // bytes of rows held in memory
  // Names the directory of the spill file, at the first spill: 0, or -1
  // after a message.
  std::function<int(std::string &)> spill_dir;
  std::vector<char> buf;
  std::vector<uint32_t> offs, order, first;
  int fd = -1;          // the spill file, unlinked once made
  std::string name;     // what messages call it
  long long file_end = 0;
  std::vector<run_file> runs;
};
// Adds a good row of region (from 0); 0, or -1 after a message.
int sort_add(row_sort &s, int region, const row &r);
// Ends the adding; then sort_region gives the rows of a region in table
// order to put (0, or -1 after a message), for regions in any order and on
// any number of threads at once.
int sort_end(row_sort &s);
int sort_region(const row_sort &s, int region, const std::function<int(row &)> &put);
void sort_close(row_sort &s);

// ---- pool.cpp: threads that run the tasks handed to them ----
struct task {
  std::function<void()> run;
  int state = 0;  // 0 not handed over, 1 waiting or running, 2 run
};
struct pool_impl;
struct workers {
  explicit workers(int n);  // n 0: submit runs the task at once
  ~workers();               // after the tasks handed over have run
  void submit(task &t);
  void wait(task &t);  // until t has run
  std::unique_ptr<pool_impl> p;
};
// --threads, or the processors this process may use, at most 16 (more
// gain nothing: the table's records are read on one thread).
int thread_count(const opts &op);

// ---- main.cpp ----
double now_seconds();

#endif
