// The bottom layer: the build variant, the units and buffer sizes every
// layer shares, the star record, the character classes and the saturating
// number conversions.  No I/O and no program state.
//
// One set of sources gives two programs: `tav` (the Unix build) and
// `Tav_Lum` (the Windows build, compiled with TAV_WINDOWS defined).
// Nothing chooses the variant at run time.
#ifndef TAV_COMMON_H
#define TAV_COMMON_H

#include <cstdint>

#ifdef TAV_WINDOWS
constexpr int tav_windows = 1;
#else
constexpr int tav_windows = 0;
#endif

// Integer scale of the region tables and the search window: 1/3600000
// degree; declinations on it are counted from the south pole.
constexpr int units_deg = 3600000;
constexpr int full_circle = 1296000000;
constexpr int half_circle = 648000000;
constexpr int quarter_circle = 324000000;

constexpr int line_max = 256;  // line buffer: 255 characters and the NUL

// ---- star record (filled by decode_c, printed by the output) ----------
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
  char mu;            // 'T' or 'F'; 0 for a bare position
  float dist;         // arcmin from the asked position
  float pa;           // degrees from north through east
  float epoch;        // plate epoch minus 2000; 0 when missing
};

// ---- character classes (src/common/chars.cpp) -------------------------
// Those of the POSIX locale, over ASCII only: given a byte as an unsigned
// char value (or EOF), not 0 when it is in the class.  Bytes above 127 and
// negative values are in none.
int is_space(int c);  // blank, \t \n \v \f \r
int is_digit(int c);  // 0 to 9
int is_alpha(int c);  // a to z, A to Z
int is_punct(int c);  // printable, not blank, digit or letter

// ---- number conversions (src/common/numbers.cpp) ----------------------
// Read as the C library's conversions read in the "C" locale, whatever
// the process's locale: leading blanks skipped, a sign, then a decimal or
// "0x" hexadecimal number, "inf", "infinity" or "nan" (what follows the
// number ignored, no number reads as 0), with every out-of-range value
// saturated instead of left undefined (beyond a double: an infinity, or 0).
// read_num: strtod; *end (when given) past the number, or s itself when
// there is none.
double read_num(const char *s, const char **end);
double to_num(const char *s);  // read_num without the end
int to_int(const char *s);     // strtol saturated to the range of int
// Truncation toward zero, saturated to the range of int; NaN gives 0.
int dbl_to_int(double v);
// Rounded to float; a value beyond the float range gives an infinity of
// its sign.
float to_float(double v);
int sat_add(int a, int b);     // a + b, saturated to the range of int

#endif
