// The writers of the table layer: one per format.  The VOTable and CSV
// writers append to a caller's buffer a piece at a time (the head, one row,
// the tail), so that a server can stream a table; tab_writer wraps them
// for a program writing a file.
#ifndef TAVTOOLS_TABLE_WRITE_H
#define TAVTOOLS_TABLE_WRITE_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"
#include "tavtools.h"

// ---- VOTable 1.4, TABLEDATA (votable_write.cpp) ------------------------------
// Every attribute value and every text passes through xml_escape; a
// datatype is taken only from the VOTable list, and an arraysize only in
// its own syntax ("*", "12", "12*", "3x4*"), so no input can add markup.

// Whether t is one of the VOTable datatypes (boolean, bit, unsignedByte,
// short, int, long, char, unicodeChar, float, double, floatComplex,
// doubleComplex).
int vot_datatype_ok(std::string_view t);
// Whether a is an arraysize: dimensions of digits joined by "x", the last
// one may be or end with "*"; every dimension below 2^31.
int vot_arraysize_ok(std::string_view a);

struct vot_field {
  std::string name, id, datatype, arraysize, unit, ucd, ref, desc;
  std::string xtype;  // written when not empty
  // How the bytes of its cells are written: UTF-8 text (the default), or
  // Latin-1 bytes (tav's own plate texts).
  xml_policy text = xml_utf8;
};
struct vot_param {
  std::string name, datatype, unit, ucd, value, desc;
};

// The XML declaration, the VOTABLE start tag, the document's DESCRIPTION
// (when desc is not empty) and the COOSYS "J2000" that positions refer to.
void vot_head(std::string *out, const std::string &desc);
// <RESOURCE type="results"> with a name when it is not empty.
void vot_resource(std::string *out, const std::string &name);
// An INFO at resource level, with an ID when id is not empty; text empty
// gives an empty element.
void vot_info(std::string *out, const std::string &name, const std::string &value,
              const std::string &text, const std::string &id = "");
// A PARAM at the given indentation (2: in a RESOURCE, 3: in a TABLE).
void vot_param_at(std::string *out, const vot_param &p, int indent);
// <TABLE> with a name and nrows (when nrows >= 0) up to its first PARAM;
// then vot_fields, which ends with <TABLEDATA>.
void vot_table(std::string *out, const std::string &name, long long nrows);
// The FIELDs and the start of the data.  0 with a message in *err, and
// nothing appended, when a datatype or arraysize is not VOTable's.
int vot_fields(std::string *out, const std::vector<vot_field> &fields, std::string *err);
// One row: a cell per field, an empty cell is written <TD/> (a null).
// The markup of a row, for a writer that puts cells needing no escape (a
// number, an identifier) straight into its buffer: vot_row writes these.
inline constexpr std::string_view vot_tr_open = "     <TR>", vot_tr_close = "</TR>\n",
                                  vot_td_open = "<TD>", vot_td_close = "</TD>",
                                  vot_td_null = "<TD/>";
void vot_row(std::string *out, const std::vector<vot_field> &fields, const std::string_view *cells,
             size_t n);
// The end of the data and of the table; of the resource; of the document.
void vot_table_end(std::string *out);
void vot_resource_end(std::string *out);
void vot_end(std::string *out);

// The same table in BINARY2 serialisation (a service's answer when asked
// for it): the cells are the same texts, written in each field's binary
// form, base64 in the STREAM.  The bytes not yet encoded wait in vot_b2.
struct vot_b2 {
  std::string raw;
  size_t col = 0;  // characters on the STREAM's current line
};
// As vot_fields, ending with the start of the STREAM.
int vot_fields_binary2(std::string *out, const std::vector<vot_field> &fields, std::string *err);
// One row: the null flags, then each cell as its datatype's bytes (an
// empty cell is a null; a number that does not read is a null too).
void vot_row_binary2(std::string *out, const std::vector<vot_field> &fields,
                     const std::string_view *cells, size_t n, vot_b2 *b);
// The rest of the bytes, the end of the STREAM, the data and the table.
void vot_binary2_end(std::string *out, vot_b2 *b);

// The FIELD of a star's column (tools/common's vot_columns): with service,
// the cone-search service's datatype and UCD and an ID; its cells are
// tav's bytes, read as Latin-1.
vot_field vot_field_of(const vot_column &c, int service);

// The FIELDs of tab_columns, as tavmatch writes them: the input's own
// datatype and arraysize when it had them, else from the kind.  0 with a
// message for a datatype or arraysize that is not VOTable's.
int vot_fields_of(const std::vector<tab_column> &cols, std::vector<vot_field> *out,
                  std::string *err);

// ---- CSV and TSV (csv_write.cpp) ---------------------------------------------
// One record of n cells and a line feed, appended to *out.  CSV (sep ',')
// quotes a cell holding a comma, a quote, a line end, or a blank at either
// end, doubling its quotes (RFC 4180).  TSV (sep '\t') has no quoting:
// returns 0 with the cell's index in *bad, and nothing appended, when a
// cell holds a tab or a line end.
int csv_record(std::string *out, char sep, const std::string_view *cells, size_t n, size_t *bad);

// ---- the writers of a whole table into a file ---------------------------------
// Text formats write to out (a regular file or standard output); a failed
// write is an error at the row that met it.  tab_columns' names are
// written as given: rename clashes first (tab_unique_names).
std::unique_ptr<tab_writer> csv_writer(FILE *out, char sep);
std::unique_ptr<tab_writer> votable_writer(FILE *out, const std::string &table_desc);
// FITS (fits_write.cpp): one binary table made as the file path (which
// must not be there yet), or "-" for standard output; shown is the name
// messages give.  Text widths
// and the row's size are bounded (tab_fits_max_row).
std::unique_ptr<tab_writer> fits_writer(const std::string &path, const std::string &shown);
// Whether FITS was built in.
int fits_available();
// The most bytes of one row of a FITS output, and of one text column.
constexpr long tab_fits_max_row = 1L << 26;
constexpr long tab_fits_max_text = 1L << 20;

// ---- column names (names.cpp) ---------------------------------------------------
// Gives every input column (cols[0..n_input)) a name no other column of the
// table has, by tav_column_name: the program's own columns (the rest)
// keep theirs.  Each rename is appended to *renamed as "OLD -> NEW".
// 0 with a message when a name cannot be made.
int tab_unique_names(std::vector<tab_column> *cols, size_t n_input,
                     std::vector<std::string> *renamed, std::string *err);

#endif
