// Records and prototypes shared by the parts of tavmatch, which joins every
// row of a table with the catalogue stars around its position.
#ifndef TAVMATCH_H
#define TAVMATCH_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"
#include "table/write.h"

// The records of the table layer (tools/common/table), by their old names.
using tm_format = tab_format;
using tm_kind = tab_kind;
using tm_column = tab_column;
using tm_rows = tab_rows;
using tm_reader = tab_reader;
using tm_writer = tab_writer;


// ---- values (values.cpp) ------------------------------------------------------
// A coordinate cell: 1 with a finite or infinite number, 0 for a null
// (empty, or a NaN spelt "nan" in any case), -1 for text that is no plain
// decimal number (hexadecimal, words, trailing bytes).
int read_coord(std::string_view cell, double *v);
// The shortest text that reads back as the same double.
std::string num_text(double v);
// A radius: a number and a unit (arcsec, arcmin, deg; " and ' too), a bare
// number in arcmin as tav's -r.  1 with arcseconds, or 0.
int read_radius(const std::string &text, double *arcsec);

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
// Whether a text column of a FITS output needs the width of its widest
// value, found by the first reading: it declares no fixed width (a VOTable
// arraysize "*"), or more characters than the output takes on trust.
constexpr int declared_width_max = 4096;
int needs_width(const tm_column &c);
constexpr int n_match_columns = 13;

#endif
