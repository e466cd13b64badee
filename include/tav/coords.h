// Celestial coordinates: positions read from text, angles written as
// sexagesimal text, distance and position angle.  Pure functions; every
// angle is a double in degrees passed by pointer, every distance in
// arcminutes.
#ifndef TAV_COORDS_H
#define TAV_COORDS_H

#include "tav/common.h"

// ---- reading (src/coords/parse.cpp) -----------------------------------
// tod: one angle from text, a decimal number or up to three numbers
// (whole, minutes, seconds) separated by blanks or colons; a "-" anywhere
// makes minutes and seconds count negative.  text is changed in place (a
// sign separated from its digits by blanks is moved onto them).  Stores
// the value in *value (0 when no number is read) and returns the count of
// numbers read, 0 to 3, or -1 when the text is empty or blank.
int tod(char *text, double *value);
// to_d: a typed position, the right ascension first and unsigned, then
// the declination with its "+" or "-"; a right ascension written with
// blanks or colons is in hours.  text is changed in place and restored
// but for the moves of tod.  Returns 1 with *ra and *dec set, whatever
// their range; -1 (nothing stored) for an empty or blank text, a text
// that begins with punctuation, or one without a sign.
int to_d(char *text, double *ra, double *dec);
// Ends text just before the character that precedes its first letter (at
// the letter when it comes first): a word of -c or -r runs up to a word
// such as "e" or "10m".
void cut_at_letter(char *text);
// Not 0 when 0 <= ra <= 360 and -90 <= dec <= +90; NaN is never inside.
int in_sky(double ra, double dec);
// The reading of every typed position: to_d, then in_sky.  Returns 1 with
// *ra and *dec set, or -1 with nothing stored.
int read_pos(char *text, double *ra, double *dec);

// ---- radii (src/coords/radii.cpp) -------------------------------------
// The text of -r: cut as cut_at_letter cuts, "-" ":" "/" "," read as
// blanks, then one or two numbers.
// Returns 2 with the inner radius in *lo and the outer in *hi, 1 with
// *lo 0 and the one number in *hi, or 0 with nothing stored.  text is
// changed in place.
int read_radii(char *text, double *lo, double *hi);

// ---- writing (src/coords/sexa.cpp) ------------------------------------
// dtos writes at most sexa_max bytes into buf, the terminator included.
constexpr int sexa_max = 32;
// *value as "sDD MM SS.ss": the sign ('+' for 0 and -0, '-' for NaN), the
// whole part with at least 2 digits, minutes, and seconds with prec
// decimals (3, 1, 0; any other value 2), or with prec -1 "sDD MM.m"
// (minutes with one decimal).  Returns the characters stored, the
// terminator excluded; a longer text (absurd values only) is cut.
int dtos(const double *value, char *buf, int prec);

// ---- distance and position angle (src/coords/dispos.cpp) --------------
// Of the star at (*ra, *dec) seen from the centre (*ra0, *dec0): the
// distance along the great circle in *dist (arcmin, 0 to 10800) and the
// position angle as the result (degrees from north through east, 0 to
// 360).  Coincident points (closer than about 0.08 arcsec) give a
// position angle of 0; a centre at the north pole gives 180 for every
// star, one at the south pole 0.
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
// The two halves of dispos_from, for a caller that wants the position
// angle only of a star the distance keeps: dist_from gives the distance
// (arcmin) and keeps in *t what pa_from needs; together the same bits.
struct tavsep {
  double a, sd, cd, ca, r;
  double sa;  // sine of the right ascension difference: sep_parts only
};
double dist_from(const tavctr *c, const double *ra, const double *dec, tavsep *t);
double pa_from(const tavctr *c, const tavsep *t);
// dist_from's distance from parts that sep_parts computed: the same bits.
double dist_of(const tavctr *c, tavsep *t);
// The cosine of that distance, as dist_of takes it before its arc cosine.
double cos_dist_of(const tavctr *c, const tavsep *t);

// ---- exact separation and position angle (src/coords/sep.cpp) ---------
// The one separation and position angle of every door that gives them at
// full precision (the library's stars, the cross-match, the charts):
// Vincenty's formula with atan2, exact for tiny angles, near 180 degrees
// and on the poles.  Degrees in and out; the position angle from north
// through east, 0 <= pa < 360, 0 for coincident points; a centre on a
// pole takes the limit along its own meridian (ra0).
void sep_pa(double ra0, double dec0, double ra, double dec, double *sep, double *pa);
// The same in parts, for a centre set once (set_centre): sep_parts keeps
// in *t what the others need (also what dist_of needs); sep_exact gives
// the separation in degrees, pa_exact the position angle.
void sep_parts(const tavctr *c, const double *ra, const double *dec, tavsep *t);
// sep_parts in two steps, for a star seen from many centres: sep_star the
// star's own part (right ascension in radians, sine and cosine of the
// declination), sep_parts_of the rest; together the same bits.
void sep_star(const double *ra, const double *dec, double *a, double *sd, double *cd);
void sep_parts_of(const tavctr *c, double a, double sd, double cd, tavsep *t);
double sep_exact(const tavctr *c, const tavsep *t);
double pa_exact(const tavctr *c, const tavsep *t);

#endif
