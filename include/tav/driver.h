// The command-line client, tav: its settings, the command line, the query
// loop and the searches it asks of the library (through tav/tav.h alone),
// printed as tav prints them.  Everything the program keeps lives in one
// context that main owns and hands down.  The functions that meet an
// error print its message where they find it and return a status; only
// main ends the program (with tav_exit).
#ifndef TAV_DRIVER_H
#define TAV_DRIVER_H

#include <cstdio>
#include <string>

#include "tav/catalog.h"
#include "tav/output.h"
#include "tav/tav.h"

#ifdef TAV_WINDOWS
constexpr int tav_max_limit = 10000;  // upper limit of -n
#else
constexpr int tav_max_limit = 1000;
#endif

// ---- settings and query -----------------------------------------------
// Set once at start-up (read_args, check_settings), read afterwards.
struct settings {
  int verbose = 0;       // -v 1, -v+ (or longer) 2
  int want_header = 0;   // -h
  int id_mode = 0;       // 0 position; -g: 1 from the input, 2 from argv
  int epoch_mode = 0;    // -e 1, -e+ 3
  int out_fmt = 0;       // -p; bit 8 set for identifier searches
  int sort_col = 0;      // -s column 1 to 13, 0 unsorted
  int sort_dir = 1;      // -1 for a negative -s
  int max_out = 0;       // -n; 0 until check_settings sets the default
  double rad_lo = 0.0;   // arcmin
  double rad_hi = 10.0;  // arcmin
  float mag_lo = 0.0f;
  float mag_hi = 25.0f;
  int radius_given = 0;
  int position_given = 0;
  int file_given = 0;
};

struct query {
  double ra = 0;         // degrees
  double dec = 0;        // degrees
  int reg = 0;           // identifier: region
  int num = 0;           // identifier: star, 0 for the whole region
  int n_printed = 0;     // stars passed (printed or kept)
  int n_tested = 0;      // records read, saturated
  int n_regions = 0;     // region files opened
};

// The whole state of one run of the program.
struct tavctx {
  settings set;
  query qry;
  FILE *input = stdin;             // the query lines
  const char *input_name = "stdin";  // its name, for a read error
  char line[line_max] = {};        // the line buffer of the command line and the input
  std::string dat_dir;             // region files
  std::string bin_dir;             // region tables
  tav_catalogue *cat = nullptr;    // the catalogue, open from start-up to the end
  tav_query *tq = nullptr;         // the search of every query
  // The command line while read_args walks it.
  int argc = 0;
  char **argv = nullptr;
  int cur = 0;                     // the argument being handled
};

// ---- start-up (src/driver/options.cpp, src/driver/setup.cpp) ----------
// What read_args and check_settings return when the program goes on;
// any other value is the status the program must end with.
constexpr int go_on = -1;
// The data directories from TAVDAT, TAVBIN and the program's name prog
// (Unix build; the Windows build uses the working directory).
void data_dirs(tavctx *c, const char *prog);
// Opens the catalogue of c->dat_dir and c->bin_dir into c->cat and makes
// c->tq, set up for tav's printed rules.  Returns 0, or 1 after the
// error on standard error.
int open_catalogue(tavctx *c);
// Closes what open_catalogue opened.
void close_catalogue(tavctx *c);
// The command line, left to right, into c->set and c->qry.  Returns go_on;
// 0 after a help page was printed; 1 after an error message on standard
// error.
int read_args(tavctx *c, int argc, char **argv);
// The checks between options, then the defaults and limits.  Returns
// go_on, or 1 after an error message on standard error.
int check_settings(tavctx *c);

// ---- query loop (src/driver/loop.cpp) ---------------------------------
// Every query, from the command line or the input, to its last line.
// Returns 0 at the end of the input; 1 after a failed read of the input,
// a failed write of the output or a failed read of a region file, each
// already reported on standard error.
int query_loop(tavctx *c);
// An identifier "RRRRR[-]NNNNN" after blanks, at most 5 digits each, into
// q->reg and q->num (0 where no digit is); returns the characters read.
int parse_id(const char *text, query *q);

// ---- the search (src/driver/search.cpp) ------------------------------
// The search of the query in c->qry with the settings in c->set, through
// the library: each star printed as it comes (sorted: best first at the
// end), the counters of c->qry set.  Returns 0, or 1 after a failed read
// of a region file, reported on standard error.
int search(tavctx *c);
// The key of sort column col as -v+ shows it (no line end; the distance
// for any column without a format of its own).
void print_key(int col, const tavrec *star);
// -v+'s line for a star that entered the ranked list: "!...(key)" and
// the keys of the list, the star that sorts last first.
void print_rank(int col, const tav_star *entered, const tav_star *const *list, size_t n);

// ---- the end (src/driver/finish.cpp, src/driver/stdfds.cpp) -----------
// Ends the program with status (1 when status is 0 but standard output
// could not be delivered): the Windows build reads one character first.
[[noreturn]] void tav_exit(int status);
// Flushes standard output; returns 0, or 1 after "stdout: <error>" on
// standard error when a write failed.
int check_output();
// At the very start: descriptors 0 to 2 opened on the null device when
// closed.  Returns 0, or 1 when the null device cannot be opened.
int open_std_fds();

#endif
