// What the companion programs (tavmake, tavconv, tavchart, tavserve) share:
// their command-line conventions, XML escaping, the radius option and the
// reading of tav's output lines.  Standard library and POSIX, and of tav
// only its output layer and below (the column headers, the character
// classes): a tool needs no catalogue or search to use all of it.
#ifndef TAVTOOLS_H
#define TAVTOOLS_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "tav/common.h"

// ---- command line (cli.cpp) -------------------------------------------------
// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file opened later becomes standard input or output.
void std_fds();
// A bad command line: "PROG: MSG" and a line end on stderr, then `after`
// (a hint, or the usage text; may be empty).  Returns 2, the status of a
// usage error in every tool.
int tool_usage(const char *prog, const std::string &msg, const char *after);

// ---- where the catalogue lies (paths.cpp) -----------------------------------
// tav's rule, for every companion: the directory of the --catalogue option
// (option, when not null or empty), else TAVDAT, else /TAV.  The region
// tables are in TAVBIN when it is set and no option named the directory;
// tables is empty otherwise (the catalogue's own).  from says which, for a
// message.
struct cat_location {
  std::string dir, tables;
  const char *from;
};
void catalogue_location(const char *option, cat_location *out);

// ---- safe outputs (output.cpp) -------------------------------------------------
// A file written under a temporary name beside its final one (TARGET.tmpPID)
// and renamed over it when whole.  An existing file keeps its mode; a
// symbolic link is written through to the file it names (a link to nothing
// is refused), the link itself stays; anything but a regular file is
// refused.  With gz, the file is compressed (gzip) before the rename.
struct safe_output {
  std::string shown;   // the name as given, for messages
  std::string target;  // the file replaced: the name, or a link's target
  std::string tmp;     // the temporary file, while there is one
  FILE *f = nullptr;   // open on tmp, with stream
  int gz = 0;
  int keep_mode = 0;
  unsigned mode = 0;
  int slot = -1;       // its place among the files a signal removes
};
// Makes the temporary file: open on o->f with stream, or (stream 0) a free
// name in o->tmp for a writer that creates the file itself.  0 with a
// message "NAME: reason".
int out_open(safe_output *o, const std::string &name, int gz, int stream, std::string *err);
// Closes (noticing a failed write), compresses, sets the mode and renames.
// 0 with a message, the temporary file removed.
int out_commit(safe_output *o, std::string *err);
// Removes the temporary file (a failed run).
void out_discard(safe_output *o);
// SIGINT, SIGTERM and SIGHUP remove every temporary file still open and end
// the program by the same signal.  Call once, early.
void out_signals();
// Whether gz is possible (zlib was built in).
int out_gzip_available();

// ---- XML text (xml.cpp) -----------------------------------------------------
// Each writes the five markup characters as entities; they differ in the
// other bytes, which every document must get as it always has.
enum xml_policy {
  // One byte, one character, read as Latin-1: bytes from 0x7f up become
  // character references, and a control character XML 1.0 cannot carry
  // becomes U+FFFD (as "&#xFFFD;").  Tab, LF and CR stay as they are.
  xml_latin1,
  // As xml_latin1, but tab, LF and CR are references too, so that an
  // attribute value keeps them (tavconv's VOTable).
  xml_latin1_refs,
  // Text in UTF-8: a well-formed sequence of a character XML allows is
  // copied, and every other byte becomes "?" (tavchart's SVG).
  xml_utf8,
};
// Appends s[0..n) to *out, escaped by policy p.
void xml_escape(std::string *out, const char *s, size_t n, xml_policy p);
inline void xml_escape(std::string *out, const std::string &s, xml_policy p) {
  xml_escape(out, s.data(), s.size(), p);
}

// ---- the VOTable columns of a star (votcols.cpp) -----------------------------
// In the order of every table: id, region, star, ra, dec, pos_err, mag,
// mag_err, band, class, plate, epoch, multiple, dist, pa.
struct vot_column {
  const char *name, *datatype, *arraysize, *unit;
  const char *scs_type; // the service's datatype, or "" for datatype
  const char *ucd;      // the UCD of tavconv's tables
  const char *scs_ucd;  // the cone-search protocol's own, or "" for ucd
  const char *ref;      // the COOSYS of a position, or ""
  int verb;             // the least cone-search VERB that shows the column
  const char *desc;
};
extern const vot_column vot_columns[];
extern const int n_vot_columns;
constexpr int vot_plate_column = 10;  // the one column of free text
// The column after them when the catalogue has a source map (tavmake
// import --id-column): the imported table's own identifier of the star.
extern const vot_column vot_source_column;

// ---- numbers as text (numtext.cpp) -------------------------------------------
// A value stored in single precision (a magnitude, its error, a position
// error): the shortest decimal that reads back to the same float, "6.28"
// and never "6.279999999999999".  A position: the shortest text of the
// double.  Both append to *out; NaN is "NaN", infinities "inf"/"-inf".
void put_single(std::string *out, double v);
void put_double(std::string *out, double v);
// The same texts written at p, which has room for 32 bytes (the longest is
// 24); each returns the end of its text.
char *put_single(char *p, double v);
char *put_double(char *p, double v);

// ---- the radius option (radius.cpp) -----------------------------------------
// "R" or "R1,R2" (inner, then outer radius) as tav's -r takes them on the
// command line: the value is cut at its first comma.  Returns 2 with both
// parts, or 1 with R in *outer and *inner cleared.  Each tool reads the
// numbers and checks their bounds itself.
int split_radius(const char *v, std::string *inner, std::string *outer);

// ---- tav's output lines (lines.cpp) -----------------------------------------
// Every line of tav's output that begins with punctuation (is_punct of
// tav/common.h) is a trace, a notice or an echoed comment.

// The column header that tav -h prints, by format 0 to 3 and by what -e
// puts before the flag (0 plate, 1 epoch, 3 plate and epoch; the short
// formats 2 and 3 have one header whatever -e says).
struct tav_header {
  const char *text;
  int format;
  int emode;
};
extern const tav_header tav_headers[];
extern const int n_tav_headers;
// What every header begins with; a line that begins so is a header.
constexpr const char tav_header_head[] = "TAV-id";
int is_header_line(const char *line);
// The entry whose text is line, all of it, or nullptr.
const tav_header *find_header(const std::string &line);

#endif
