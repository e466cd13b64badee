// tavchart: finder charts drawn from the tables that `tav` prints.
//
// The program reads the star lines of tav's formats 0 and 1, groups them
// into queries, projects each query's stars onto the tangent plane at its
// centre and writes the chart as one SVG document.
#ifndef TAVCHART_CHART_H
#define TAVCHART_CHART_H

#include <cstdio>
#include <string>
#include <vector>

// ---- records ------------------------------------------------------------
struct chstar {
  double ra = 0;      // degrees
  double dec = 0;     // degrees
  double mag = 0;
  int cls = 0;        // 3 is a non-stellar object
  char mu = 'F';      // 'T' for a multiple object
  char id[11] = {};   // the ten digits of the identifier, as printed
  int line = 0;       // input line number, from 1
};

struct chquery {
  int has_pos = 0;    // a "#" position line gave the centre
  double ra = 0;      // centre, degrees
  double dec = 0;
  int line = 0;       // first line of the query that tavchart used
  int star_line = 0;  // first star line, 0 without stars
  std::vector<chstar> stars;
};

struct chopts {
  int has_center = 0; // --center overrides the position lines
  double ra = 0;
  double dec = 0;
  int has_radius = 0; // --radius
  double r_in = 0;    // arcmin; 0 without an annulus
  double r_out = 0;
  int size = 600;     // --size, pixels
  int labels = 5;     // --labels
  int flip = 0;       // --flip: east to the right
  std::string title;  // --title, first words of the title line
};

// ---- reading (read.cpp) -------------------------------------------------
// Reads the position part of a star line or position line, from column 11
// on. Returns the format (0 decimal, 1 sexagesimal) or -1; *len receives
// the length of the line up to the end of the declination.
int read_pos(const char *line, double *ra, double *dec, int *len);
// Reads one star line of format 0 or 1; returns 1, or 0 when it is not one.
int read_star(const char *line, chstar *st);
// Reads a whole table. Returns 0, or 1 with the message (naming the line)
// in *err.
int read_table(FILE *in, std::vector<chquery> *out, std::string *err);

// ---- projection (proj.cpp) ----------------------------------------------
constexpr double deg_rad = 57.29577951308232;     // degrees per radian
constexpr double amin_rad = 3437.7467707849392;   // arcminutes per radian

// Gnomonic projection at (ra0, dec0): x to the east and y to the north in
// arcminutes of the tangent plane (1 unit is 1' at the centre). Returns 0
// for a point 90 degrees or more from the centre, which has no image.
int tproj(double ra0, double dec0, double ra, double dec, double *x, double *y);
// Angular distance in arcminutes, exact for tiny and for large angles.
double sep_amin(double ra0, double dec0, double ra, double dec);
// Projected radius of a circle of angular radius r arcmin.
double proj_radius(double r);

// The chart's placement of the tangent plane on the page.
struct chview {
  double cx = 0, cy = 0;  // page position of the centre, pixels
  double scale = 1;       // pixels per unit of the tangent plane
  int flip = 0;           // east to the right instead of the left
};
// Page position of a tangent-plane point: north up, east left (or right).
void to_page(const chview *v, double x, double y, double *px, double *py);

// ---- drawing (svg.cpp) --------------------------------------------------
// Appends text to out with the five XML special characters escaped.
void xml_text(std::string *out, const char *text);
// Chart radius of a query: --radius, or the farthest star rounded up.
double chart_radius(const chquery *q, const chopts *o);
// Writes the chart of one query as an SVG document.
std::string draw_chart(const chquery *q, const chopts *o);

#endif
