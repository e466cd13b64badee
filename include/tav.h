// Shared records, constants and prototypes of the tav search tool.
//
// One set of sources gives two programs: `tav` (the Unix build) and
// `Tav_Lum` (the Windows build, compiled with TAV_WINDOWS defined).
// Nothing chooses the variant at run time.
#ifndef TAV_H
#define TAV_H

#include <cstdint>
#include <cstdio>
#include <string>

#ifdef TAV_WINDOWS
constexpr int tav_windows = 1;
constexpr int tav_max_limit = 10000;  // upper limit of -n
#else
constexpr int tav_windows = 0;
constexpr int tav_max_limit = 1000;
#endif

// Integer scale of the region tables and the search window: 1/3600000 degree.
constexpr int units_deg = 3600000;
constexpr int full_circle = 1296000000;
constexpr int half_circle = 648000000;
constexpr int quarter_circle = 324000000;

constexpr int line_max = 256;    // line buffer: 255 characters and the NUL
constexpr int path_max = 256;    // path buffer of a region file
constexpr int hdr_max = 512;     // header buffer of get_header
constexpr int rec_size = 12;     // one packed star record
constexpr int block_recs = 1000; // records read at a time
constexpr int chunk_recs = 100;  // regions.bin records per chunk
constexpr int index_max = 1 << 20;  // bytes of regions.ind accepted

// ---- star record -------------------------------------------------------
// Column numbers used by -s, the comparators and the traces:
// 1 identifier, 2 ra, 3 dec, 4 pos_e, 5 mag, 6 mag_e, 7 band, 8 cls,
// 9 plate, 10 mu, 11 dist, 12 pa, 13 epoch; 0 is unsorted.
struct tavrec {
  double ra;          // degrees, 0 <= ra < 360
  double dec;         // degrees
  int32_t reg;        // region number (first half of the identifier)
  int32_t num;        // star number within the region
  float pos_e;        // arcsec
  float mag;          // magnitudes
  float mag_e;        // magnitudes
  signed char band;   // emulsion band code
  signed char cls;    // 0 star, 3 non-stellar
  char plate[5];      // at most 4 characters, NUL in the fifth
  char mu;            // 'T' or 'F'
  float dist;         // arcmin from the asked position
  float pa;           // degrees from north through east
  float epoch;        // plate epoch minus 2000; 0 when missing
};

// ---- region file header ------------------------------------------------
struct tavhdr {
  int hlen;           // header length, prefix included
  int num1;
  int region;
  int num3;
  double ra_off;
  double num5;
  double dec_off;
  double num7;
  double mag_off;
  double ra_scale;
  double dec_scale;
  double pose_scale;
  double mag_scale;
  int nplates;
  const char *plates; // the space after the 13th number, in the header buffer
};

// ---- region tables ----------------------------------------------------
// Six 32-bit integers, no padding: a chunk is read straight into them.
struct tavreg {
  int32_t rnum;
  int32_t spare;
  int32_t ra_min;
  int32_t ra_max;
  int32_t dec_min;    // (dec + 90) * 3600000
  int32_t dec_max;
};

static_assert(sizeof(tavreg) == 24, "tavreg must be 24 bytes");

// ---- search window ----------------------------------------------------
struct tavwin {
  int ra_c;
  double cos_dc;
  double r_deg;
  double dec_lo;
  double dec_hi;
  int idec_lo;
  int idec_hi;
  int ira_lo;
  int ira_hi;
  int wrap;
};

// ---- ranked list -------------------------------------------------------
struct tavnode {
  tavnode *next;
  tavrec rec;
};

// ---- settings and query -----------------------------------------------
struct settings {
  int verbose = 0;
  int want_header = 0;
  int id_mode = 0;
  int epoch_mode = 0;
  int out_fmt = 0;
  int sort_col = 0;
  int sort_dir = 1;
  int max_out = 0;
  double rad_lo = 0.0;
  double rad_hi = 10.0;
  float mag_lo = 0.0f;
  float mag_hi = 25.0f;
  int radius_given = 0;
  int position_given = 0;
  int file_given = 0;
};

struct query {
  double ra = 0;
  double dec = 0;
  int reg = 0;
  int num = 0;
  int n_printed = 0;
  int n_tested = 0;
  int n_regions = 0;
};

// ---- program-wide state (src/driver/state.cpp) -------------------------
extern settings set;
extern query qry;

// ---- coordinates (src/coords) -----------------------------------------
// Character classes of the POSIX locale, over ASCII only.
int is_space(int c);
int is_digit(int c);
int is_alpha(int c);
int is_punct(int c);
int to_d(char *text, double *ra, double *dec);
int tod(char *text, double *value);
// to_d returns what it reads, in range or not; every typed position goes
// through read_pos, which also refuses a position off the sky (and writes
// nothing then, as to_d on a text it cannot read).
int in_sky(double ra, double dec);
int read_pos(char *text, double *ra, double *dec);
// dtos writes at most sexa_max bytes into buf, the terminator included.
constexpr int sexa_max = 32;
int dtos(const double *value, char *buf, int prec);
double dispos(const double *ra0, const double *dec0, const double *ra,
              const double *dec, double *dist);
// The centre of a position query with its sine and cosine, computed once
// per query; dispos_from gives the bits dispos gives for that centre.
struct tavctr {
  double ra, dec;       // degrees, as asked
  double a0;            // right ascension in radians
  double sin_d0, cos_d0;
};
void set_centre(tavctr *c, const double *ra0, const double *dec0);
double dispos_from(const tavctr *c, const double *ra, const double *dec, double *dist);

// ---- catalogue (src/catalog) ------------------------------------------
// Region tables: loaded once; regions.bin stays open.
extern int reg_fd;          // descriptor of regions.bin, -1 when closed
extern int32_t *reg_index;  // regions.ind, host values
extern int reg_n;           // entries of reg_index
extern int swap_mode;       // Windows build: chunks pass through host_swap
int host_swap(int32_t *a, int count);
// Opens and loads both tables from bin_dir; prints its own errors and
// returns 0 on success, 1 when the program must end with status 1.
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
void close_tables();
int32_t be32(const unsigned char *p);
// Opens a catalogue file for reading without ever blocking (a FIFO), and
// only when it is a regular file.  Returns the descriptor, or -1 after
// "<path>: <reason>" on standard error (standard output flushed first).
int open_data(const char *path);
// The size of an open file, counted in 64 bits, and the file positioned
// at its start; -1 on an error (errno set).
int64_t file_size(int fd);
// Reads up to n bytes, going on after short reads until the end of the
// file; returns the bytes read, or -1 on a read error.
int64_t read_full(int fd, void *buf, int64_t n);

extern const int band_first[24];
extern const char *const band_dir[24];
// Writes the path of a region file into buf (path_max bytes). Returns 1;
// returns 0 when the path would not fit, after printing
// "****Path too long for region %d" on standard error.
int find_reg(char *buf, int region);
// Reads the header of an open region file. Returns the header buffer, or
// nullptr: on fewer than 4 bytes (header_fault() then gives nullptr) or on
// a header it refuses (header_fault() then says why, for the caller's
// "<path>: <reason>" line).
const char *get_header(int fd, tavhdr *hdr);
const char *header_fault();
// Not 0 for a text inside the header buffer of get_header: a number that
// changes whenever that buffer is read anew (0 for any other text).
unsigned header_serial(const char *text);
extern const signed char band_tab[16];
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

// ---- output (src/output) ----------------------------------------------
char *tav2a(int fmt, int epoch_mode, const tavrec *star);
int prttav(int fmt, int epoch_mode, const tavrec *star);
typedef int (*tavcmp)(const tavrec *a, const tavrec *b);
extern const tavcmp cmp_tab[14];  // index 1..13; 0 unused
extern tavcmp cmp_fn;
extern tavnode *atav;
extern int mtav;
extern int itav;
extern tavnode *last;
int cmp_id(const tavrec *a, const tavrec *b);
int instav(const tavrec *star);
void prtkey(const tavrec *star);
extern const char *const usage_text;
extern const char *const descr_text;
extern const char *const columns_text;
// End of a sorted query: prints the kept stars best first, empties the chain.
void flush_list();
// Start of a query: empties the ranked list.
void reset_list();
// 0: the usage text; 1: the description page, an empty line, the columns.
void print_help(int which);

// ---- driver (src/driver) ----------------------------------------------
extern FILE *input;             // the query lines
extern const char *input_name;  // its name, for a read error
extern char line[line_max];     // the line buffer
extern std::string dat_dir;     // region files
extern std::string bin_dir;     // region tables
extern unsigned char *rec_buf;  // block of packed records
void read_args(int argc, char **argv);
void query_loop();
int parse_id(const char *text, query *q);
void set_window(tavwin *w, double ra, double dec, double rad_hi);
// Where the window w (set_window) meets the region r of regions.bin.
// Given: w's declination band idec_lo..idec_hi and its right ascension
// interval ira_lo..ira_hi with wrap (units of 1/3600000 degree); r's bounds
// in the same units, ra_max above full_circle for a region that crosses
// right ascension 0.  Returns 1 when they meet, with *lo and *hi the
// window's right ascension bounds in degrees in the range the region file
// stores (360 above for the stretch past 0 of a region that crosses it);
// 0 when they do not, with *lo and *hi untouched.  Bounds that touch meet.
// A region that crosses 0 is compared with both copies of a window, 360
// degrees apart; when both meet it, *lo..*hi spans them both.
int region_window(const tavwin *w, const tavreg *r, double *lo, double *hi);
void search(const tavwin *w);
// Ends the program: the Windows build reads one character first.
[[noreturn]] void tav_exit(int status);
// Flushes standard output; a failed write ends the program with status 1.
void check_output();
// At the very start: descriptors 0 to 2 opened on the null device when closed.
void open_std_fds();
double to_num(const char *s);   // strtod with saturating conversions
int to_int(const char *s);      // strtol saturated to the range of int
int dbl_to_int(double v);       // truncation, saturated to the range of int
float to_float(double v);       // out of range gives an infinity
int sat_add(int a, int b);      // a + b, saturated to the range of int

#endif
