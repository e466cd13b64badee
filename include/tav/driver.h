// The search driver: settings, the query in progress, the command line,
// the query loop, the search window and the region scan.  The functions
// that meet an error print its message where they find it and return a
// status; only main ends the program (with tav_exit).
#ifndef TAV_DRIVER_H
#define TAV_DRIVER_H

#include <cstdio>
#include <string>

#include "tav/api.h"
#include "tav/output.h"

#ifdef TAV_WINDOWS
constexpr int tav_max_limit = 10000;  // upper limit of -n
#else
constexpr int tav_max_limit = 1000;
#endif

// ---- settings and query (src/driver/state.cpp) ------------------------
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

extern settings set;
extern query qry;
extern FILE *input;             // the query lines
extern const char *input_name;  // its name, for a read error
extern char line[line_max];     // the line buffer of the command line and the input
extern std::string dat_dir;     // region files
extern std::string bin_dir;     // region tables
extern tav_catalogue *cat;      // the catalogue, open from start-up to the end
extern tav_query *tq;           // the search of every query

// ---- start-up (src/driver/options.cpp, src/driver/setup.cpp) ----------
// What read_args and check_settings return when the program goes on;
// any other value is the status the program must end with.
constexpr int go_on = -1;
// The data directories from TAVDAT, TAVBIN and the program's name prog
// (Unix build; the Windows build uses the working directory), with TAVDAT
// put into the environment.
void data_dirs(const char *prog);
// Opens the catalogue of dat_dir and bin_dir into cat and makes tq.
// Returns 0, or 1 after the table's error on standard error.
int open_catalogue();
// The command line, left to right, into set and qry.  Returns go_on; 0
// after a help page was printed; 1 after an error message on standard
// error.
int read_args(int argc, char **argv);
// The checks between options, then the defaults and limits.  Returns
// go_on, or 1 after an error message on standard error.
int check_settings();
// What the lower layers read of set, handed to them: lset for the ranked
// list.
void pass_settings();

// ---- query loop (src/driver/loop.cpp) ---------------------------------
// Every query, from the command line or the input, to its last line.
// Returns 0 at the end of the input; 1 after a failed read of the input,
// a failed write of the output or a failed read of a region file, each
// already reported on standard error.
int query_loop();
// An identifier "RRRRR[-]NNNNN" after blanks, at most 5 digits each, into
// q->reg and q->num (0 where no digit is); returns the characters read.
int parse_id(const char *text, query *q);

// ---- the search (src/driver/search.cpp) ------------------------------
// The search of the query in qry with the settings in set, through the
// library: each star that passes printed or offered to the ranked list,
// the counters of qry set.  Returns 0, or 1 after a failed read of a
// region file, reported on standard error.
int search();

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
