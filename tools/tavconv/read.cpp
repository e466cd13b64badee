// The input loop: splits tav's output into queries and hands each finished
// query to the writer of the chosen format.
//
// tav ends every query read from its input with an empty line; a single
// position query from the command line has none, so the end of the input,
// or a header line after stars, also ends a query.  Lines that carry no
// table data are passed over: verbose traces and "Can't interpret" messages
// ("!"), notices ("####", except the truncation notice, which marks its
// query) and the comment lines of tav's query input, which tav echoes as
// they are and which begin with punctuation.
#include "tavconv.h"

#include <cctype>
#include <cerrno>
#include <cstring>

// The settings of a conversion: defined here so that a program linking the
// library without main.cpp has them.
int conv_fmt = to_csv;
std::string conv_r_hi, conv_r_lo;
int conv_default_r = 0;

namespace {

void reset(conv_query *q) {
  q->rows.clear();
  q->has_header = 0;
  q->hdr = {0, -1, 0};
  q->c_ra.clear();
  q->c_dec.clear();
  q->truncated = 0;
  q->limit = 0;
}

int has_content(const conv_query &q) {
  return q.has_header || !q.rows.empty() || !q.c_ra.empty() || q.truncated;
}

void fail(const char *name, int line, const std::string &msg) {
  if (name)
    fprintf(stderr, "tavconv: %s: line %d: %s\n", name, line, msg.c_str());
  else
    fprintf(stderr, "tavconv: line %d: %s\n", line, msg.c_str());
}

// Writes one finished query; returns 0 after reporting a value that the
// format cannot carry.
int finish(FILE *out, const char *name, conv_query *q, int *nq) {
  q->number = ++*nq;
  int ok = 1, bad = 0;
  std::string err;
  if (conv_fmt == to_votable)
    vot_query(out, *q);
  else
    ok = csv_query(out, conv_fmt == to_tsv ? '\t' : ',', *q, &bad, &err);
  if (!ok) fail(name, bad, err);
  reset(q);
  return ok;
}

int is_punct(int c) { return c >= 0 && c < 128 && std::ispunct(c); }

}  // namespace

int convert(FILE *in, const char *name, FILE *out) {
  if (conv_fmt == to_votable)
    vot_begin(out);
  else
    csv_begin(out, conv_fmt == to_tsv ? '\t' : ',');

  conv_query q;
  reset(&q);
  conv_layout last = {0, -1, 0};
  int lineno = 0, nq = 0;
  std::string line, err;
  for (;;) {
    line.clear();
    int c;
    while ((c = getc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && ferror(in)) {
      fprintf(stderr, "tavconv: %s: %s\n", name ? name : "standard input", strerror(errno));
      return 1;
    }
    if (c == EOF && line.empty()) break;
    lineno++;
    // The Windows build's output, when copied over, ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    if (line.empty()) {
      if (!finish(out, name, &q, &nq)) return 1;
    } else if (line.compare(0, 6, "TAV-id") == 0) {
      if (has_content(q) && !finish(out, name, &q, &nq)) return 1;
      if (!parse_header(line, &q.hdr)) {
        fail(name, lineno, "unknown column header");
        return 1;
      }
      q.has_header = 1;
    } else if (line.compare(0, 4, "####") == 0) {
      // The truncation notice follows the stars of its query; before any
      // star it can only be a comment line that tav echoed.
      int limit;
      if (!q.rows.empty() && parse_truncation(line, &limit)) {
        q.truncated = 1;
        q.limit = limit;
      } else if (line == "####Default 10' radius assumed") {
        conv_default_r = 1;
      }
    } else if (line[0] == '#' && q.has_header && q.rows.empty() && q.c_ra.empty() &&
               line.compare(0, 10, "#         ") == 0) {
      int sexa;
      if (!parse_centre(line, &q.c_ra, &q.c_dec, &sexa, &err)) {
        fail(name, lineno, err);
        return 1;
      }
      if (sexa != q.hdr.sexa) {
        fail(name, lineno, "the position line does not have the form its header names");
        return 1;
      }
    } else if (line[0] >= '0' && line[0] <= '9') {
      conv_row row;
      row.line = lineno;
      if (!parse_star(line, q.has_header ? &q.hdr : nullptr, &last, &row, &err)) {
        fail(name, lineno, err);
        return 1;
      }
      q.rows.push_back(row);
    } else if (!is_punct(static_cast<unsigned char>(line[0]))) {
      fail(name, lineno, "not a line of tav output");
      return 1;
    }
    if (c == EOF) break;
  }
  if (has_content(q) && !finish(out, name, &q, &nq)) return 1;

  if (conv_fmt == to_votable) vot_end(out, nq);
  return 0;
}
