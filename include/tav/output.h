// Results: star lines and column headers, the ranked result list and its
// comparators, the help pages.  Writes to standard output only; what it
// needs of the settings is handed to it in listset.
#ifndef TAV_OUTPUT_H
#define TAV_OUTPUT_H

#include "tav/coords.h"

// ---- lines and headers (src/output/format.cpp) ------------------------
// The column header of format 0 to 3, by plate (0), epoch (1) or both (2).
extern const char *const head_tab[4][3];
// The line of star in format fmt (bits 0 to 3: format 0 to 15; bit 8:
// end the line at its ';', for identifier searches) with epoch_mode 0
// (plate), 1 (epoch) or any other (plate and epoch).  A star whose
// mu is 0 is a bare position: identifier and position only.  star
// nullptr gives the header of the format ("" for formats 4 to 15).  The
// text lives in a static buffer until the next call; no line end.
char *tav2a(int fmt, int epoch_mode, const tavrec *star);
// tav2a and a line end on standard output; EOF when a write fails.
int prttav(int fmt, int epoch_mode, const tavrec *star);

// ---- ranked list (src/output/ranked.cpp) ------------------------------
// The settings the list reads, set once before the first query.
struct listset {
  int sort_col = 0;    // 1 to 13; 0: no list
  int sort_dir = 1;    // +1 ascending, -1 descending
  int verbose = 0;     // above 1: a trace line per kept star
  int out_fmt = 0;     // of the lines flush_list prints
  int epoch_mode = 0;
};
extern listset lset;
// A comparator: negative when a sorts before b, positive after, 0 when
// neither; each carries the sign of lset.sort_dir.
typedef int (*tavcmp)(const tavrec *a, const tavrec *b);
extern const tavcmp cmp_tab[14];  // index 1..13; 0 unused
extern tavcmp cmp_fn;             // the comparator of lset.sort_col
struct tavnode {
  tavnode *next;
  tavrec rec;
};
extern tavnode *atav;  // the pool, mtav entries
extern int mtav;       // capacity
extern int itav;       // entries used
extern tavnode *last;  // chain head: the kept star that sorts last
// reg, then num, then mag.
int cmp_id(const tavrec *a, const tavrec *b);
// Offers a star; returns 1 when it was kept, 0 when the full list refused
// it.  Never allocates.
int instav(const tavrec *star);
// The key of column lset.sort_col on standard output, no line end.
void prtkey(const tavrec *star);
// End of a sorted query: prints the kept stars best first, empties the chain.
void flush_list();
// Start of a query: empties the ranked list.
void reset_list();

// ---- help pages (src/output/help.cpp) ---------------------------------
extern const char *const usage_text;
extern const char *const descr_text;
extern const char *const columns_text;
// 0: the usage text; 1: the description page, an empty line, the columns.
void print_help(int which);

#endif
