// The table layer of the companion programs: what a table's columns are,
// rows in blocks, and the reader and writer of each format (CSV, TSV,
// VOTable, FITS, ECSV), shared by tavmatch, tavconv, tavmake and tavserve.
#ifndef TAVTOOLS_TABLE_H
#define TAVTOOLS_TABLE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- formats and the endings that name them (formats.cpp) -------------------
enum tab_format { fmt_none, fmt_csv, fmt_tsv, fmt_votable, fmt_fits, fmt_ecsv };
// The format a file name tells by its ending (in any case), or fmt_none.
// *gz is set to 1 for a name ending in ".gz" after a FITS ending.
tab_format tab_format_of_name(const std::string &name, int *gz = nullptr);
// Whether the last part of a path has an ending at all ("out.parquet" does,
// "out" and "./out" do not).
int tab_has_ending(const std::string &name);
// The endings tab_format_of_name knows, for a message: ".csv, .tsv, ...".
// With for_output, only those of the formats the writers write.
std::string tab_known_endings(int for_output);
// The format's name as --from and --to take it ("csv", "votable", ...).
const char *tab_format_name(tab_format f);

// ---- columns ----------------------------------------------------------------
// A column as the input describes it.  Text tables give only the name;
// VOTable and FITS give the rest, which the output keeps where it can.
enum tab_kind { k_text, k_bool, k_int, k_float, k_double };
struct tab_column {
  std::string name, unit, ucd, desc;
  tab_kind kind = k_text;
  int width = 0;       // characters of a text column (FITS A, VOTable arraysize); 0: not fixed
  int int_bytes = 8;   // bytes of an integer column (1, 2, 4, 8)
  std::string votype, arraysize;  // the VOTable datatype and arraysize as read, if any
  std::string xtype;   // the VOTable xtype as read (timestamp, ...), if any
  int inferred = 0;    // kind and width taken from the values, not from the input
};

// ---- rows -------------------------------------------------------------------
// A block of input rows: every cell as text (an empty text is a null),
// one after another in one string, and where each row began, for
// messages.  Reading stops a block at max_block_bytes of text.
constexpr size_t max_block_bytes = size_t(64) << 20;
struct tab_rows {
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

// ---- readers ----------------------------------------------------------------
// Missing values, one rule for every format: a reader gives a missing cell
// as the empty text.  Missing is an empty CSV, TSV or ECSV field; a VOTable
// empty TD, a TD equal to its FIELD's VALUES null, or a NaN; a FITS TNULL
// value, a NaN or an undefined logical.  A writer writes an empty cell as
// its format's own null.  (A text column cannot tell an empty text from a
// missing one; both read as missing.)
//
// Bounds: every reader refuses, as "FILE:LINE: reason", more columns than
// tab_max_columns, a text width (arraysize, FITS A, ECSV) above
// tab_max_width, a record or cell longer than tab_max_record, and more
// rows than its caller allows (tab_options::max_rows).
constexpr size_t tab_max_columns = 10000;
constexpr size_t tab_max_width = 65536;              // bytes of one fixed-width text cell
constexpr size_t tab_max_record = size_t(1) << 20;  // bytes of one record or cell

// What every reader gives: the columns once, then rows in blocks.
struct tab_reader {
  virtual ~tab_reader() {}
  // Reads up to max rows into *out (cleared first).  Returns 1 with rows,
  // 0 at the end, -1 after a message in *err ("LINE: reason" is built by
  // the caller from err_line, or the message stands alone when it is 0).
  virtual int next(size_t max, tab_rows *out, std::string *err, long *err_line) = 0;
  // How far the reading has come, 0 to 1; negative when unknown.
  virtual double done() const { return -1; }
  std::vector<tab_column> cols;
};

// What a caller may ask of every reader.
struct tab_options {
  long long max_rows = (long long)1 << 40;  // more is refused at the row past it
  // What the bound is, for the message "N rows, more than WHAT" (its
  // number when null).
  const char *max_rows_what = nullptr;
  // A gzip-compressed FITS file is inflated in memory: at most so many bytes.
  unsigned long long max_inflated = 1ULL << 31;
};

// A pipe or other stream that must be read twice (a first pass for the
// types of its columns, or a FITS file that CFITSIO reads by name): its
// bytes from fd to the end, copied once to a temporary file that is
// removed at once and lives on while open.  The copy's descriptor, at its
// start, or -1 after a message in *err.  tab_fd_path names it for a reader
// that opens by name.
int tab_spool(int fd, std::string *err);
std::string tab_fd_path(int fd);

// ---- text records (csv_read.cpp) ----------------------------------------------
// The one reading of a text table's records, for CSV, TSV, ECSV and the
// tables of tavmake import.
struct tab_text_options {
  // ',' or '\t'; ' ' for runs of blanks; 0 to choose for each record: ','
  // when it holds a comma outside quotes, else runs of blanks.
  char sep = ',';
  int quotes = 1;    // a field that begins with '"' is quoted as RFC 4180 says
  int comments = 0;  // lines of blanks, and lines whose first byte past blanks is '#', are skipped
  int trim = 0;      // blanks around a field are dropped (never inside quotes)
  size_t max_record = tab_max_record;
};
class tab_text {
 public:
  // Records from fd, after the bytes of head (already read from it).
  tab_text(int fd, const std::string &head, const tab_text_options &o);
  ~tab_text();
  tab_text(const tab_text &) = delete;
  tab_text &operator=(const tab_text &) = delete;
  void own_fd() { own_ = 1; }  // closed with the reader
  // The next record's fields and the line it begins on.  1; 0 at the end;
  // -1 on a read error (the message in *err); -2 for a record that cannot
  // be read (unclosed quote, text after a closing quote, too many fields),
  // which is skipped so that the next may be read; -3 for a record longer
  // than the bound, after which nothing more is read.
  int next(std::vector<std::string> *fields, long *line, std::string *err);
  void set_sep(char sep) { sep_ = sep; }
  void set_first_line(long line) { line_ = line; }  // the line of head's first byte
  // The separator of the last record, and whether it held tabs or spaces
  // outside quotes.
  char last_sep() const { return last_sep_; }
  int last_had_tab() const { return had_tab_; }
  int last_had_space() const { return had_space_; }
  long long pos() const { return pos_; }  // bytes taken so far (head included)

 private:
  int fill(size_t n);
  int peek();
  char guess_sep();
  void skip_record();
  int skip_line();
  int fields(std::vector<std::string> *f, char sep, size_t *bytes, std::string *err);
  int fd_;
  int own_ = 0;
  tab_text_options opt_;
  char sep_;
  std::vector<char> buf_;
  size_t at_ = 0;
  int eof_ = 0, errno_ = 0, started_ = 0;
  char last_sep_ = ',';
  int had_tab_ = 0, had_space_ = 0;
  long line_ = 1;
  long long pos_ = 0;
};
// The rows of a text table whose columns are known, from in past its
// header: as many fields in every row, at most o.max_rows rows; where
// nan_missing[c] is set, "nan" in column c is a missing value.  size: the
// input's bytes, for done(), or -1.
std::unique_ptr<tab_reader> tab_text_rows(std::unique_ptr<tab_text> in,
                                          std::vector<tab_column> cols, long long size,
                                          const tab_options &o,
                                          std::vector<int> nan_missing = {});
// A table's input opened for reading: standard input for "-", else the
// named file; its size in *size when it is a regular file (-1 otherwise).
// The descriptor, or -1 after a message in *err (a directory is refused).
int open_input(const char *name, long long *size, std::string *err);

// A text table's stream: standard input for "-" (*own 0), else the file
// opened for reading (*own 1), with its size in *size when it is a regular
// file (-1 otherwise).  nullptr after a message in *err, for a file that
// cannot be opened or is a directory.
FILE *open_text(const char *name, int *own, long long *size, std::string *err);

// Opening: nullptr after a message in *err.  A name of "-" is standard
// input (text formats only).
std::unique_ptr<tab_reader> open_csv(const char *name, char sep, std::string *err,
                                     const tab_options &o = tab_options());
std::unique_ptr<tab_reader> open_fits(const char *name, std::string *err,
                                      const tab_options &o = tab_options());
std::unique_ptr<tab_reader> open_votable(const char *name, std::string *err,
                                         const tab_options &o = tab_options());
std::unique_ptr<tab_reader> open_ecsv(const char *name, std::string *err,
                                      const tab_options &o = tab_options());

// ---- writers ----------------------------------------------------------------
// What every writer takes: the columns once, then rows (a cell per column,
// an empty text a null), then the end.  Each returns 1, or 0 after a
// message in *err.
struct tab_writer {
  virtual ~tab_writer() {}
  virtual int begin(const std::vector<tab_column> &cols, std::string *err) = 0;
  virtual int row(const std::vector<std::string> &cells, std::string *err) = 0;
  virtual int end(std::string *err) = 0;
};

#endif
