// The text table read by `tavmake import`: one star per record, fields
// separated by commas, tabs or blanks, quoted as RFC 4180 says (the table
// layer's reading of text records); '#' comments and blank lines. Either
// ten columns in their fixed order, or named columns: a header row, or
// --columns by name or number, the fields a table has no column for at
// their defaults (as in a FITS table).
#include "tavmake.h"

#include "table/table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

std::string shown(const std::string &s) {
  const size_t most = 40;
  std::string t;
  for (size_t i = 0; i < s.size() && i < most; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c >= ' ' && c < 127) {
      t += (char)c;
    } else {
      char x[8];
      snprintf(x, sizeof x, "\\x%02X", c);
      t += x;
    }
  }
  if (s.size() > most) t += "... (" + std::to_string(s.size()) + " bytes)";
  return t;
}

long column_number(const std::string &s) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return atol(s.c_str());
}

static const char *const text_names[n_fields] = {
    "ra_deg", "dec_deg", "pos_err_arcsec", "mag",   "mag_err",
    "band_code", "class", "plate",          "epoch", "multiplicity"};

// A header row: the first row, every field of it text that is not a
// number (a star row holds numbers, at least its position).
static int looks_like_header(const std::vector<std::string> &f) {
  double v;
  for (const std::string &x : f)
    if (x.empty() || read_decimal(x, &v)) return 0;
  return !f.empty();
}

// The column of each field in a table with named columns: -1 for none.
// Field i not named by --columns takes a header column named as in the
// ten-column table (ra_deg, ...), or RA, DEC, MAG for the position and
// magnitude, as in a FITS table. Entry n_fields is --id-column's. 0, or
// -1 after a message.
static int find_columns(const char *file, const std::vector<std::string> &hdr,
                        const std::vector<std::string> &cols, size_t width,
                        int col[n_fields + 1], std::vector<std::string> &names) {
  static const char *const fits_like[n_fields] = {"RA", "DEC", "", "MAG", "",
                                                  "",   "",    "", "",    ""};
  for (int i = 0; i <= n_fields; i++) {
    col[i] = -1;
    const std::string &want = cols[i];
    if (i == n_fields && want.empty()) break;
    const char *key = i < n_fields ? field_keys[i] : "--id-column";
    long num = column_number(want);
    if (num) {
      if ((size_t)num > width) {
        fprintf(stderr, "tavmake: %s: no column %ld (for %s); the table has "
                "%zu\n", file, num, key, width);
        return -1;
      }
      col[i] = (int)num - 1;
      names[i] = hdr.empty() ? "column " + want : hdr[num - 1];
      continue;
    }
    if (!want.empty() && hdr.empty()) {
      fprintf(stderr, "tavmake: %s: %s names '%s' (for %s), and the "
              "table has no header row: give a column number, or --header\n",
              file, i < n_fields ? "--columns" : "--id-column",
              shown(want).c_str(), key);
      return -1;
    }
    for (size_t k = 0; k < hdr.size(); k++) {
      const char *h = hdr[k].c_str();
      int match = want.empty()
                      ? !strcasecmp(h, text_names[i]) ||
                            (*fits_like[i] && !strcasecmp(h, fits_like[i]))
                      : !strcasecmp(h, want.c_str());
      if (!match || hdr[k].size() != strlen(h)) continue;
      if (col[i] >= 0) {
        fprintf(stderr, "tavmake: %s: the name '%s' (for %s) matches more "
                "than one column\n", file, shown(hdr[k]).c_str(), key);
        return -1;
      }
      col[i] = (int)k;
      names[i] = hdr[k];
    }
    if (col[i] < 0 && (!want.empty() || *fits_like[i])) {
      std::string which = !want.empty() ? want
                          : std::string(text_names[i]) + "' or '" + fits_like[i];
      if (hdr.empty())
        fprintf(stderr, "tavmake: %s: no column for %s; name it in --columns "
                "(the table has no header row)\n", file, key);
      else
        fprintf(stderr, "tavmake: %s: no column '%s' (for %s)\n", file,
                shown(which).c_str(), key);
      return -1;
    }
    if (col[i] < 0) names[i] = key;
  }
  return 0;
}

// A record of the table on its way to a row: its fields as read, then the
// row or the reason it is bad.
struct record {
  std::vector<std::string> f;
  long line;
  std::string why;
  row r;
};
// Records checked together on one thread, taken back in table order.
struct record_block {
  std::vector<record> recs;
  size_t n = 0;
  task t;
};
constexpr size_t block_records = 1024;

int read_rows(const char *file, int fd, const std::string &head,
              const opts &op, const row_sink &put, rejects &rj) {
  tab_text_options to;
  to.sep = 0;  // a comma outside quotes, else blanks, until a header decides
  to.comments = 1;
  to.trim = 1;
  to.max_record = max_line;
  tab_text in(fd, head, to);
  in.own_fd();
  std::vector<std::string> f, names(n_fields + 1);
  std::vector<std::string> cols = op.cols;
  cols.resize(n_fields);
  cols.push_back(op.id_col);
  const char *name_p[n_fields];
  int named = 0, col[n_fields + 1], rc;
  long lineno = 0;
  size_t width = 0;
  int first = 1;
  int any_cols = 0;
  long long good = 0;
  for (const std::string &c : cols) any_cols |= !c.empty();
  std::string why;

  // The values of a record, on any thread: x.why empty and x.r its row,
  // or the reason it is bad.
  auto check = [&](record &x, std::vector<std::string> &fld) {
    row &r = x.r;
    r.id.clear();
    r.line = (int)x.line;
    if (x.why.empty() && named && x.f.size() != width)
      x.why = "expected " + std::to_string(width) + " columns, found " +
              std::to_string(x.f.size());
    if (x.why.empty() && named) {
      for (int i = 0; i < n_fields; i++) {
        fld[i] = col[i] < 0 ? default_vals[i] : x.f[col[i]];
        if (i == 8 && fld[i].empty()) fld[i] = "-";  // an empty epoch is none
      }
      x.why = parse_row(fld, r, name_p, 1, op);
      if (x.why.empty() && col[n_fields] >= 0) {
        // Quoted text is kept as it is: " lead" and "lead" are two names.
        r.id = x.f[col[n_fields]];
        x.why = check_id(r.id, names[n_fields]);
      }
    } else if (x.why.empty()) {
      x.why = parse_row(x.f, r, text_names, 0, op);
    }
  };
  // Blocks of records are checked on the workers while this thread reads
  // on; their rows and bad rows are taken in table order.
  int nthreads = thread_count(op);
  std::vector<record_block> ring((size_t)(nthreads > 1 ? std::min(2 * nthreads, 32) : 1));
  for (record_block &b : ring)
    b.t.run = [&b, &check] {
      std::vector<std::string> fld(n_fields);
      for (size_t i = 0; i < b.n; i++) check(b.recs[i], fld);
    };
  workers pool(nthreads > 1 ? nthreads : 0);
  std::deque<record_block *> pending;
  size_t next = 0;
  int stopped = 0;
  // Takes the oldest block back: 0, or -1 when the sink refused a row.
  auto take = [&]() {
    record_block &b = *pending.front();
    pending.pop_front();
    pool.wait(b.t);
    b.t.state = 0;
    for (size_t i = 0; i < b.n && !stopped; i++) {
      record &x = b.recs[i];
      if (x.why.empty() && good >= (long long)n_regions * max_stars)
        x.why = "more rows than a catalogue holds";
      if (!x.why.empty()) {
        reject(rj, x.line, x.why);
        continue;
      }
      good++;
      if (put(x.r)) stopped = 1;
    }
    b.n = 0;
    return stopped ? -1 : 0;
  };
  auto hand_over = [&]() {
    record_block &b = ring[next];
    pending.push_back(&b);
    pool.submit(b.t);
    next = (next + 1) % ring.size();
    // Every block out: the next to fill is the oldest.
    if (pending.size() == ring.size()) return take();
    return 0;
  };
  // The blocks still out, taken back before any return.
  struct drain {
    std::deque<record_block *> &p;
    workers &w;
    ~drain() {
      for (record_block *b : p) w.wait(b->t);
    }
  } drained{pending, pool};

  while ((rc = in.next(&f, &lineno, &why)) == 1 || rc == -2) {
    if (first && rc == 1) {
      // The first row decides the shape of the table: a header row and its
      // separator, or --columns, or the ten fixed columns.
      first = 0;
      std::vector<std::string> hdr;
      if (op.header == 1 || (op.header < 0 && looks_like_header(f))) {
        hdr = f;
        char sep = in.last_sep();
        if (sep == ' ' && in.last_had_tab() && !in.last_had_space())
          sep = '\t';  // tab-separated: empty fields stay fields
        in.set_sep(sep);
      }
      if (!hdr.empty() || any_cols) {
        named = 1;
        width = f.size();
        if (find_columns(file, hdr, cols, width, col, names)) return -1;
        for (int i = 0; i < n_fields; i++) name_p[i] = names[i].c_str();
        if (!hdr.empty()) continue;
      }
    }
    record_block &b = ring[next];
    if (b.n == b.recs.size()) b.recs.emplace_back();
    record &x = b.recs[b.n++];
    // Swapped, so that the fields' strings are used again.
    x.f.swap(f);
    x.line = lineno;
    if (rc == 1)
      x.why.clear();
    else
      x.why.swap(why);
    if (b.n == block_records && hand_over()) return -1;
  }
  if (ring[next].n && hand_over()) return -1;
  while (!pending.empty())
    if (take()) return -1;
  if (rc == -3) {
    // The rest of such a record may never end (/dev/zero): stop here, and
    // do not take the rows before it for the whole table.
    if (rj.skip) {
      fprintf(stderr, "%s:%ld: %s\n"
              "tavmake: %s: cannot skip a record longer than %d bytes, no "
              "catalogue written\n", file, lineno, why.c_str(), file, max_line);
      return -1;
    }
    reject(rj, lineno, why);
    return 0;
  }
  if (rc < 0) {
    fprintf(stderr, "tavmake: %s: %s\n", file, why.c_str());
    return -1;
  }
  return 0;
}

int read_rows(const char *file, std::vector<row> &rows) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "tavmake: %s: %s\n", file, strerror(errno));
    return -1;
  }
  opts op;
  op.cols.assign(n_fields, "");
  rejects rj{file, 0};
  row_sink keep = [&](row &r) {
    rows.push_back(std::move(r));
    return 0;
  };
  if (read_rows(file, fd, "", op, keep, rj)) return -1;
  return (int)rj.n;
}
