// The text table read by `tavmake import`: one star per line, fields
// separated by commas, tabs or blanks, quoted as RFC 4180 says; '#'
// comments and blank lines. Either ten columns in their fixed order, or
// named columns: a header row, or --columns by name or number, the fields
// a table has no column for at their defaults (as in a FITS table).
#include "tavmake.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

static const char blanks[] = " \t\r\v\f";

enum sep_kind { sep_auto, sep_comma, sep_tab, sep_blank };

// The separator of a line: a comma outside quotes, else a tab (in
// sep_auto a tab is a blank), else runs of blanks.
static sep_kind line_sep(const std::string &line, sep_kind table) {
  if (table != sep_auto) return table;
  int quoted = 0;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) return sep_comma;
  }
  return sep_blank;
}

// Splits a line into fields; the reason it cannot be, or the empty text.
// A field that begins with '"' runs to the closing '"', "" standing for
// one '"'; only blanks may follow it before the separator.
static std::string split(const std::string &line, sep_kind sep,
                         std::vector<std::string> &f) {
  f.clear();
  size_t at = 0, n = line.size();
  auto is_blank = [](char c) { return c && strchr(blanks, c) != nullptr; };
  auto is_sep = [&](char c) {
    return sep == sep_comma ? c == ',' : sep == sep_tab ? c == '\t' : is_blank(c);
  };
  for (;;) {
    if (sep == sep_blank) {
      while (at < n && is_blank(line[at])) at++;
      if (at == n) break;
    } else {
      while (at < n && line[at] != '\t' && is_blank(line[at])) at++;
    }
    std::string v;
    if (at < n && line[at] == '"') {
      size_t k = at + 1;
      for (;;) {
        if (k >= n)
          return "quoted field " + std::to_string(f.size() + 1) +
                 " not closed on its line";
        if (line[k] == '"') {
          if (k + 1 < n && line[k + 1] == '"') {
            v += '"';
            k += 2;
            continue;
          }
          break;
        }
        v += line[k++];
      }
      at = k + 1;
      while (at < n && !is_sep(line[at]) && is_blank(line[at])) at++;
      if (at < n && !is_sep(line[at]))
        return "text after the closing quote of field " +
               std::to_string(f.size() + 1);
    } else {
      size_t k = at;
      while (k < n && !is_sep(line[k])) k++;
      v = line.substr(at, k - at);
      if (sep != sep_blank) {
        size_t e = v.find_last_not_of(blanks);
        v.erase(e == std::string::npos ? 0 : e + 1);
      }
      at = k;
    }
    f.push_back(v);
    if (sep == sep_blank) continue;
    if (at >= n) break;
    at++;  // the separator
  }
  return "";
}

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

// Lines of at most max_line bytes from a descriptor, read in blocks.
struct line_reader {
  int fd;
  std::string buf;
  size_t at = 0;
  int eof = 0;
  // 1 and the line (without its line end), 0 at the end, -1 on a read
  // error (errno set), -2 for a line longer than max_line.
  int next(std::string &line) {
    for (;;) {
      size_t nl = buf.find('\n', at);
      size_t have = (nl == std::string::npos ? buf.size() : nl) - at;
      // A CR before the LF is part of the line end, not of the line.
      size_t len = have;
      if (nl != std::string::npos && len && buf[at + len - 1] == '\r') len--;
      if (len > max_line || (nl == std::string::npos && have > max_line + 1))
        return -2;
      if (nl != std::string::npos || (eof && at < buf.size())) {
        if (nl == std::string::npos && len && buf[at + len - 1] == '\r') len--;
        line.assign(buf, at, len);
        at = nl == std::string::npos ? buf.size() : nl + 1;
        return 1;
      }
      if (eof) return 0;
      buf.erase(0, at);
      at = 0;
      char block[65536];
      ssize_t got = read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) eof = 1;
      buf.append(block, (size_t)got);
    }
  }
};

static int is_skipped(const std::string &line) {
  size_t a = line.find_first_not_of(blanks);
  return a == std::string::npos || line[a] == '#';
}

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

int read_rows(const char *file, int fd, const std::string &head,
              const opts &op, std::vector<row> &rows, rejects &rj) {
  line_reader in{fd, head};
  std::string line;
  std::vector<std::string> f, fld(n_fields), names(n_fields + 1);
  std::vector<std::string> cols = op.cols;
  cols.resize(n_fields);
  cols.push_back(op.id_col);
  const char *name_p[n_fields];
  int lineno = 0, named = 0, col[n_fields + 1], rc;
  size_t width = 0;
  sep_kind sep = sep_auto;
  int first = 1;
  int any_cols = 0;
  for (const std::string &c : cols) any_cols |= !c.empty();
  while ((rc = in.next(line)) == 1) {
    lineno++;
    if (is_skipped(line)) continue;
    std::string why = split(line, line_sep(line, sep), f);
    if (first && why.empty()) {
      // The first row decides the shape of the table: a header row and its
      // separator, or --columns, or the ten fixed columns.
      first = 0;
      std::vector<std::string> hdr;
      if (op.header == 1 || (op.header < 0 && looks_like_header(f))) {
        hdr = f;
        sep = line_sep(line, sep_auto);
        if (sep == sep_blank && line.find('\t') != std::string::npos &&
            line.find(' ') == std::string::npos)
          sep = sep_tab;  // tab-separated: empty fields stay fields
      }
      if (!hdr.empty() || any_cols) {
        named = 1;
        width = f.size();
        if (find_columns(file, hdr, cols, width, col, names)) {
          close(fd);
          return -1;
        }
        for (int i = 0; i < n_fields; i++) name_p[i] = names[i].c_str();
        if (!hdr.empty()) continue;
      }
    }
    row r{};
    r.line = lineno;
    if (why.empty() && named && f.size() != width)
      why = "expected " + std::to_string(width) + " columns, found " +
            std::to_string(f.size());
    if (why.empty() && named) {
      for (int i = 0; i < n_fields; i++) {
        fld[i] = col[i] < 0 ? default_vals[i] : f[col[i]];
        if (i == 8 && fld[i].empty()) fld[i] = "-";  // an empty epoch is none
      }
      why = parse_row(fld, r, name_p, 1, op);
      if (why.empty() && col[n_fields] >= 0) {
        const std::string &v = f[col[n_fields]];
        size_t a = v.find_first_not_of(blanks), e = v.find_last_not_of(blanks);
        r.id = a == std::string::npos ? "" : v.substr(a, e + 1 - a);
        why = check_id(r.id, names[n_fields]);
      }
    } else if (why.empty()) {
      why = parse_row(f, r, text_names, 0, op);
    }
    if (why.empty() && rows.size() >= (size_t)n_regions * max_stars)
      why = "more rows than a catalogue holds";
    if (!why.empty()) {
      reject(rj, lineno, why);
      continue;
    }
    rows.push_back(std::move(r));
  }
  int err = errno;
  close(fd);
  if (rc == -2) {
    // The rest of such a line may never end (/dev/zero): stop here, and
    // do not take the rows before it for the whole table.
    if (rj.skip) {
      fprintf(stderr, "%s:%d: line longer than %d bytes\n"
              "tavmake: %s: cannot skip a line longer than %d bytes, no "
              "catalogue written\n", file, lineno + 1, max_line, file, max_line);
      return -1;
    }
    reject(rj, lineno + 1, "line longer than " + std::to_string(max_line) +
                               " bytes");
    return 0;
  }
  if (rc < 0) {
    fprintf(stderr, "tavmake: %s: %s\n", file, strerror(err));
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
  if (read_rows(file, fd, "", op, rows, rj)) return -1;
  return (int)rj.n;
}
