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
  double dist = -1;   // distance from the search centre, arcmin; -1 absent
  int line = 0;       // input line number, from 1
  std::string source; // the imported table's identifier; "" when unknown
};

// What the table tells of the search that printed it, beyond its stars:
// tav's options trace (-v) and its notices.
struct chsearch {
  int has_radius = 0; // the search radius is known
  double r_in = 0;    // arcmin
  double r_out = 0;
  int sort_col = -1;  // -1 unknown, 0 unsorted, 1 to 13 the sort column
  int sort_dir = 1;   // -1 descending
  int max_out = 0;    // rows kept per query (-n); 0 unknown
};

struct chquery {
  int has_pos = 0;    // a "#" position line gave the centre
  double ra = 0;      // centre, degrees
  double dec = 0;
  int line = 0;       // first line of the query that tavchart used
  int star_line = 0;  // first star line, 0 without stars
  int truncated = 0;  // "####Output truncated to N records": N
  chsearch search;    // as known when the query was read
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
  int mags = 0;       // --mags: the magnitude follows each label
  int label_source = 0; // --label source: the imported identifiers
  int grid = 1;       // --no-grid turns the RA/Dec grid off
  int limit = 0;      // --limit: the -n of the search; 0 not given
  int flip = 0;       // --flip: east to the right
  std::string title;  // --title, first words of the title line
};

// The largest and smallest chart radius, arcmin: 80 degrees, where the
// tangent plane already stretches the rim more than five times, and 0.6",
// below which tav's printed positions (0.036") are all a chart would show.
constexpr double max_radius = 4800;
constexpr double min_radius = 0.01;
// The longest input line read; tav's own lines are below 300 bytes.
constexpr int max_line = 4096;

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

// ---- what tav said of its search (trace.cpp) ----------------------------
// Reads tav's options trace ("!###Options: -v ..."), which shows the
// command line from -v on, into *s: the radii, the sort column and -n
// where they appear in it. Returns 1 when the line is such a trace.
int read_trace(const char *line, chsearch *s);
// The text that tells a list cut short, such as "30 brightest shown", or
// "" when the query's list is complete as far as can be known.
std::string cut_note(const chquery *q, const chopts *o);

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
// The inverse of tproj: the sky position of a tangent-plane point.
void tunproj(double ra0, double dec0, double x, double y, double *ra, double *dec);

// The chart's placement of the tangent plane on the page.
struct chview {
  double cx = 0, cy = 0;  // page position of the centre, pixels
  double scale = 1;       // pixels per unit of the tangent plane
  int flip = 0;           // east to the right instead of the left
};
// Page position of a tangent-plane point: north up, east left (or right).
void to_page(const chview *v, double x, double y, double *px, double *py);

// ---- drawing (svg.cpp, grid.cpp) ----------------------------------------
// Appends printf-formatted text to out, whatever its length.
void add(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends text to out with the five XML special characters escaped; a byte
// that XML cannot carry (a control character, broken UTF-8) becomes "?".
void xml_text(std::string *out, const char *text);

// The search circle of a chart.
struct chcircle {
  double r_in = 0, r_out = 10;  // arcmin; r_out also sets the scale
  int kind = 0;  // 0 none (no star, radius unknown), 1 the search's radius
                 // (--radius or tav's), 2 through the farthest star
};
chcircle search_circle(const chquery *q, const chopts *o);
// Chart radius of a query: the radius of its circle.
double chart_radius(const chquery *q, const chopts *o);

// A rectangle on the page, for keeping texts apart.
struct chbox {
  double x0, y0, x1, y1;
};
int overlaps(const chbox &a, const chbox &b);
// Draws the RA/Dec grid of the field (left, top, right, bottom) with its
// tick labels; labels are left out where they would touch a box of *taken.
void draw_grid(std::string *out, const chview *v, double ra0, double dec0, chbox field,
               double fs, std::vector<chbox> *taken);
// Writes the chart of one query as an SVG document.
std::string draw_chart(const chquery *q, const chopts *o);

// ---- labels (place.cpp) --------------------------------------------------
// A mark on the page: a disc, or a square (a non-stellar object), of
// radius r; bar > 0 is the half length of a multiple object's bar.
struct chmark {
  double x = 0, y = 0, r = 0;
  int square = 0;
  double bar = 0;
};
// A label wanted beside marks[mark], in the order they choose places.
struct chwant {
  int mark;
  std::string text;
};
// A label placed: its entry of want, its box, and where its text is
// drawn (the baseline's x and y, anchored at its start, middle or end).
struct chplaced {
  int want;
  chbox box;
  int anchor;  // 0 start, 1 middle, 2 end
  double x, y;
};
// Width in pixels of text (UTF-8) at font size size, rounded up.
double text_width(const std::string &text, double size);
// Each label in turn at the first of eight places around its mark, right,
// left, above, below, then the diagonals, whose box lies in field and
// covers no mark, no box of taken and no label placed before, nor a box
// of spare where another place does without; a label without such a place
// is left out of the result.
std::vector<chplaced> place_labels(const std::vector<chmark> &marks,
                                   const std::vector<chwant> &want, const chbox &field,
                                   const std::vector<chbox> &taken,
                                   const std::vector<chbox> &spare, double size);

// ---- from a catalogue (catalogue.cpp) -------------------------------------
// What --catalogue asks of the field beyond the centre and the radius of
// the options: the magnitude limits (bounds included; infinite for none)
// and the most stars read, the brightest kept beyond it.
struct chfield {
  double mag_lo, mag_hi;
  long cap;
};
// The query of the chart: every star of the catalogue in dir within the
// circle (or annulus) of o around o's centre. Returns 0, or 1 with the
// message in *err.
int read_catalogue(const char *dir, const chopts *o, const chfield *f, chquery *q,
                   std::string *err);
// The imported identifier (source map) of each star of qs, looked up by
// its TAV identifier in the catalogue in dir. 0, or 1 with the message.
int read_sources(const char *dir, std::vector<chquery> *qs, std::string *err);

// ---- writing (write.cpp) ------------------------------------------------
// Writes data whole to path ("-": standard output). Returns 0, or 1 with
// the message in *err; a regular file is then left as it was.
int write_whole(const char *path, const std::string &data, std::string *err);

#endif
