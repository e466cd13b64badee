// Records and prototypes shared by the parts of tavmatch, which joins every
// row of a table with the catalogue stars around its position.
#ifndef TAVMATCH_H
#define TAVMATCH_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum tm_format { fmt_none, fmt_csv, fmt_tsv, fmt_votable, fmt_fits };

// A column as the input describes it.  Text tables give only the name;
// VOTable and FITS give the rest, which the output keeps where it can.
enum tm_kind { k_text, k_bool, k_int, k_float, k_double };
struct tm_column {
  std::string name, unit, ucd, desc;
  tm_kind kind = k_text;
  int width = 0;       // characters of a text column (FITS A, VOTable arraysize); 0: not fixed
  int int_bytes = 8;   // bytes of an integer column (1, 2, 4, 8)
  std::string votype, arraysize;  // the VOTable datatype and arraysize as read, if any
  int inferred = 0;    // kind and width taken from the values, not from the input
};

// A block of input rows: every cell as text (an empty text is a null),
// one after another in one string, and where each row began, for
// messages.  Reading stops a block at max_block_bytes of text.
constexpr size_t max_block_bytes = size_t(64) << 20;
struct tm_rows {
  size_t ncols = 0;
  std::string text;
  std::vector<size_t> ends;  // where each cell ends in text, row by row
  std::vector<long> line;
  size_t size() const { return line.size(); }
  std::string_view cell(size_t r, size_t c) const {
    size_t k = r * ncols + c, b = k ? ends[k - 1] : 0;
    return std::string_view(text.data() + b, ends[k] - b);
  }
  void clear(size_t n) {
    ncols = n;
    text.clear();
    ends.clear();
    line.clear();
  }
  void put(std::string_view v) {
    text.append(v.data(), v.size());
    ends.push_back(text.size());
  }
  void end_row(long at) { line.push_back(at); }
  int full(size_t max) const { return size() >= max || text.size() >= max_block_bytes; }
};

// What every reader gives: the columns once, then rows in blocks.
struct tm_reader {
  virtual ~tm_reader() {}
  // Reads up to max rows into *out (cleared first).  Returns 1 with rows,
  // 0 at the end, -1 after a message in *err ("LINE: reason" is built by
  // the caller from err_line, or the message stands alone when it is 0).
  virtual int next(size_t max, tm_rows *out, std::string *err, long *err_line) = 0;
  // How far the reading has come, 0 to 1; negative when unknown.
  virtual double done() const { return -1; }
  std::vector<tm_column> cols;
};

// A text table's stream: standard input for "-" (*own 0), else the file
// opened for reading (*own 1), with its size in *size when it is a regular
// file (-1 otherwise).  nullptr after a message in *err, for a file that
// cannot be opened or is a directory.
FILE *open_text(const char *name, int *own, long long *size, std::string *err);

// Opening: nullptr after a message in *err.  A name of "-" is standard
// input (text formats only).
std::unique_ptr<tm_reader> open_csv(const char *name, char sep, std::string *err);
std::unique_ptr<tm_reader> open_fits(const char *name, std::string *err);
std::unique_ptr<tm_reader> open_votable(const char *name, std::string *err);

// What every writer takes: the columns once, then rows, then the end.
// Each returns 1, or 0 after a message in *err.
struct tm_writer {
  virtual ~tm_writer() {}
  virtual int begin(const std::vector<tm_column> &cols, std::string *err) = 0;
  virtual int row(const std::vector<std::string> &cells, std::string *err) = 0;
  virtual int end(std::string *err) = 0;
};
// out: the stream of a text format; name: the file (FITS needs a name,
// "-" for standard output).
std::unique_ptr<tm_writer> csv_writer(FILE *out, char sep);
std::unique_ptr<tm_writer> votable_writer(FILE *out);
std::unique_ptr<tm_writer> fits_writer(const char *path, const char *shown);
// Whether FITS was built in.
int fits_available();

// ---- values (values.cpp) ------------------------------------------------------
// A coordinate cell: 1 with a finite or infinite number, 0 for a null
// (empty, or a NaN spelt "nan" in any case), -1 for text that is no plain
// decimal number (hexadecimal, words, trailing bytes).
int read_coord(std::string_view cell, double *v);
// The shortest text that reads back as the same double.
std::string num_text(double v);
// The format a file name tells by its ending, or fmt_none.
tm_format format_of_name(const std::string &name);
// A radius: a number and a unit (arcsec, arcmin, deg; " and ' too), a bare
// number in arcmin as tav's -r.  1 with arcseconds, or 0.
int read_radius(const std::string &text, double *arcsec);
// A size of bytes, with K, M or G (powers of 1024).  1 or 0.
int read_size(const std::string &text, size_t *bytes);

// ---- columns (columns.cpp) ----------------------------------------------------
// The column given by name (case-insensitively when no exact match), or
// found among the usual names of the axis ('r' right ascension, 'd'
// declination).  Returns its index, or -1 after a message in *err.
int find_coord(const std::vector<tm_column> &cols, const std::string &given, char axis,
               std::string *err);
// The catalogue columns and the two of the match, after the input's; with
// source_width above 0 (a catalogue with a source map), tav_source_id
// after tav_id, text of at most that many bytes.
void match_columns(std::vector<tm_column> *out, size_t source_width = 0);
// The kinds of text columns (name only) from their values: integer when
// every value is one, else double when every value is a number, else text;
// and the widest text.  Call infer_begin once, infer_rows for every block
// of rows and infer_end to set the columns.
struct tm_infer {
  std::vector<int> can_int, can_num;
  std::vector<size_t> width;
  std::vector<int> wide;  // holds bytes beyond ASCII
};
void infer_begin(const std::vector<tm_column> &cols, tm_infer *t);
void infer_rows(const tm_rows &rows, tm_infer *t);
void infer_end(const tm_infer &t, std::vector<tm_column> *cols);
// Whether a column needs infer: only the name is known.
int needs_infer(const tm_column &c);
constexpr int n_match_columns = 13;

#endif
