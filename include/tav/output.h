// tav's output: star lines and column headers, the help pages.  Writes to
// standard output only; what it needs of the settings comes as arguments.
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

// ---- help pages (src/output/help.cpp) ---------------------------------
extern const char *const usage_text;
extern const char *const descr_text;
extern const char *const columns_text;
// 0: the usage text; 1: the description page, an empty line, the columns.
void print_help(int which);

#endif
