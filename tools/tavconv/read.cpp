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
#include "tavtools.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tav/tav.h"

// The settings of a conversion: defined here so that a program linking the
// library without main.cpp has them.
int conv_fmt = to_csv;
std::string conv_r_hi, conv_r_lo;
int conv_default_r = 0;
conv_cut_rule conv_cut = {0, 0, -1};
const tav_catalogue *conv_sources = nullptr;

int conv_load_sources(const char *dir, std::string *err) {
  // The source map alone: tavconv searches nothing.
  tav_options o;
  tav_options_init(&o);
  o.flags = TAV_OPEN_SOURCES_ONLY;
  tav_catalogue *cat = nullptr;
  if (tav_open(dir, &o, &cat) != TAV_OK) {
    *err = tav_catalogue_errmsg(cat);
    tav_close(cat);
    return 0;
  }
  if (!tav_has_source_ids(cat)) {  // no map: no column
    tav_close(cat);
    return 1;
  }
  conv_sources = cat;  // kept to the end of the run
  return 1;
}

namespace {

void reset(conv_query *q) {
  q->rows.clear();
  q->has_header = 0;
  q->has_sources = conv_sources != nullptr;
  q->hdr = {0, -1, 0};
  q->c_ra.clear();
  q->c_dec.clear();
  q->truncated = 0;
  q->limit = 0;
  q->why.clear();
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

// Sorted output keeps -n rows (30 by default) and says nothing when it cut
// more, so a query that reaches the limit is marked as possibly cut unless
// the run itself knows better.  restricted: the limit of tav's "OUTPUT
// RESTRICTED" notice, or 0.
void judge(conv_query *q, int restricted) {
  const conv_cut_rule &c = conv_cut;
  size_t n = q->rows.size();
  if (c.extra && c.limit > 0 && n > static_cast<size_t>(c.limit)) {
    q->rows.resize(c.limit);  // the row asked for beyond -n
    q->truncated = 1;
    q->limit = c.limit;
    q->why.clear();
    return;
  }
  if (q->truncated || c.sorted == 0) return;
  std::string why;
  if (c.limit > 0 && !c.extra && n >= static_cast<size_t>(c.limit) &&
      (!restricted || c.limit <= restricted)) {
    why = "may be cut: the search keeps " + std::to_string(c.limit) + " rows (--limit " +
          std::to_string(c.limit) + ")";
  } else if (restricted && n >= static_cast<size_t>(restricted)) {
    why = "may be cut: tav's output is restricted to " + std::to_string(restricted) + " stars";
  } else if (c.limit == 0 && n == 30) {
    why = "may be cut: sorted output keeps 30 rows unless -n says otherwise";
  }
  if (!why.empty()) {
    q->truncated = 1;
    q->why = why;
  }
}

// Writes one finished query; returns 0 after reporting a value that the
// format cannot carry.
int finish(FILE *out, const char *name, conv_query *q, int *nq, int restricted) {
  q->number = ++*nq;
  judge(q, restricted);
  int ok = 1, bad = 0;
  std::string err;
  if (conv_fmt == to_votable)
    conv_vot_query(out, *q);
  else
    ok = csv_query(out, conv_fmt == to_tsv ? '\t' : ',', *q, &bad, &err);
  if (!ok) fail(name, bad, err);
  reset(q);
  return ok;
}

// "####OUTPUT RESTRICTED to N stars####": tav lowered -n to its upper limit.
int parse_restricted(const std::string &line, int *limit) {
  static const char head[] = "####OUTPUT RESTRICTED to ";
  static const char tail[] = " stars####";
  size_t hn = sizeof head - 1, tn = sizeof tail - 1;
  if (line.size() <= hn + tn || line.size() > hn + tn + 9 || line.compare(0, hn, head) != 0 ||
      line.compare(line.size() - tn, tn, tail) != 0)
    return 0;
  int v = 0;
  for (size_t i = hn; i < line.size() - tn; i++) {
    if (line[i] < '0' || line[i] > '9') return 0;
    v = v * 10 + (line[i] - '0');
  }
  *limit = v;
  return v > 0;
}

}  // namespace

int convert(FILE *in, const char *name, FILE *out) {
  if (conv_fmt == to_votable)
    conv_vot_begin(out);
  else
    csv_begin(out, conv_fmt == to_tsv ? '\t' : ',', conv_sources != nullptr);

  conv_query q;
  reset(&q);
  conv_layout last = {0, -1, 0};
  int lineno = 0, nq = 0, restricted = 0;
  std::string line, err;
  for (;;) {
    line.clear();
    int c = 0;
    // Reading stops one byte past the bound (room for a CR before the LF),
    // so that no input can make the line grow without end.
    while (line.size() <= conv_max_line + 1 && (c = getc(in)) != EOF && c != '\n')
      line.push_back(static_cast<char>(c));
    if (c == EOF && ferror(in)) {
      fprintf(stderr, "tavconv: %s: %s\n", name ? name : "standard input", strerror(errno));
      return 1;
    }
    if (c == EOF && line.empty()) break;
    lineno++;
    // The Windows build's output, when copied over, ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > conv_max_line) {
      fail(name, lineno, "line longer than " + std::to_string(conv_max_line) + " bytes");
      return 1;
    }

    if (line.empty()) {
      if (!finish(out, name, &q, &nq, restricted)) return 1;
    } else if (is_header_line(line.c_str())) {
      if (has_content(q) && !finish(out, name, &q, &nq, restricted)) return 1;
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
      } else if (q.rows.empty()) {
        parse_restricted(line, &restricted);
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
      if (conv_sources) {
        const char *sid = tav_source_id(conv_sources, std::atoi(row.reg.c_str()),
                                        std::atoi(row.num.c_str()));
        row.source_id = sid ? sid : "";
      }
      q.rows.push_back(row);
    } else if (!is_punct(static_cast<unsigned char>(line[0]))) {
      fail(name, lineno, "not a line of tav output");
      return 1;
    }
    if (c == EOF) break;
  }
  if (has_content(q) && !finish(out, name, &q, &nq, restricted)) return 1;

  if (conv_fmt == to_votable) conv_vot_end(out, nq);
  return 0;
}
