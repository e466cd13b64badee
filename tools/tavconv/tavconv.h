// Records and prototypes shared by the parts of tavconv, which turns the
// text output of tav into CSV, TSV or VOTable tables, one table per query.
#ifndef TAVCONV_H
#define TAVCONV_H

#include <cstdio>
#include <string>
#include <vector>

// How tav laid out its star lines: decimal or sexagesimal position, full or
// short line, and in the full lines plate, epoch or both before the flag.
struct conv_layout {
  int sexa;   // 1: formats 1 and 3
  int full;   // 1: formats 0 and 1; 0: formats 2 and 3
  int emode;  // full lines only: 0 plate, 1 epoch, 3 plate and epoch
};

// One star.  Every text is ready to print as it stands: blanks trimmed, the
// "+" and leading zeros of numbers dropped, positions in decimal degrees.
// A text is empty where the line's format does not carry the column.
struct conv_row {
  int line;          // input line number, for messages
  std::string id;    // the ten digits
  std::string reg, num, ra, dec, pos_e, mag, mag_e, band, cls;
  std::string plate, epoch, dist, pa;
  char mu;           // 'T', 'F', or 0 in the short formats
  std::string source_id;  // the imported table's identifier, with has_sources
};

// One query of the input: what lies between two empty lines.
struct conv_query {
  int number;              // 1 for the first query of the input
  std::vector<conv_row> rows;
  int has_header;
  conv_layout hdr;         // the layout the header names, when there is one
  std::string c_ra, c_dec; // centre from the "#" position line, or empty
  int truncated;           // marked OVERFLOW: tav cut the output, or it may be cut
  int limit;               // the record limit that tav's notice gives
  std::string why;         // the reason shown with OVERFLOW; tav's notice when empty
  int has_sources = 0;     // the catalogue has a source map: a source_id column
};

// What is known of the search's row limit, to tell whether a query's rows
// may have been cut (sorted output is cut to -n rows without any notice).
struct conv_cut_rule {
  int limit;   // the -n of the search (--limit, or taken from a run's argv); 0 unknown
  int extra;   // 1: the run asked tav for limit + 1 rows, so more rows than limit
               // mean a cut and the extra row is dropped
  int sorted;  // -1 unknown, 0 unsorted (tav's own notice tells every cut), 1 sorted
};

// What the command line chose.
enum conv_to { to_csv, to_tsv, to_votable };
extern int conv_fmt;
extern std::string conv_r_hi, conv_r_lo; // radii (arcmin) as given, or empty
extern int conv_default_r;               // tav announced its default radius
extern conv_cut_rule conv_cut;           // {0, 0, -1} unless set
// The source map of the catalogue the output came from (--catalogue, or
// TAVDAT as tav finds it), nullptr when it has none.
typedef struct tav_catalogue tav_catalogue;
extern const tav_catalogue *conv_sources;
// Loads the source map of dir when it has one; 0 with a message in err for
// a map that cannot be read.
int conv_load_sources(const char *dir, std::string *err);

// The longest input line read; tav's own lines are below 100 bytes.
constexpr size_t conv_max_line = 4096;

// parse.cpp: one line of tav output at a time.  Each returns 1 on success,
// 0 with a message in err otherwise.
int num_text(const char *s, size_t n, std::string *out);
int parse_header(const std::string &line, conv_layout *lay);
int parse_centre(const std::string &line, std::string *ra, std::string *dec,
                 int *sexa, std::string *err);
int parse_star(const std::string &line, const conv_layout *hint,
               conv_layout *last, conv_row *row, std::string *err);
int parse_truncation(const std::string &line, int *limit);

// read.cpp: the whole input, query by query; returns the exit status.
int convert(FILE *in, const char *name, FILE *out);

// run.cpp: runs the search argv[0..argc) (the program found through PATH,
// never a shell), asking for one row more than its -n, and converts its
// output; returns the exit status.  Sets conv_cut.
int conv_run(int argc, char *const *argv, FILE *out);

// csv.cpp and votable.cpp.  csv_query returns 0, with the input line in
// bad_line and a message in err, when a value cannot be written as TSV.
void csv_begin(FILE *out, char sep, int with_sources = 0);
int csv_query(FILE *out, char sep, const conv_query &q, int *bad_line, std::string *err);
void conv_vot_begin(FILE *out);
void conv_vot_query(FILE *out, const conv_query &q);
void conv_vot_end(FILE *out, int nqueries);
// The identifier as every companion table writes it, RRRRR-NNNNN, from
// tav's ten digits (any other text as it is).
std::string dashed_id(const std::string &ten);

#endif
