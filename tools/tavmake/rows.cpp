// The text table read by `tavmake import`: one star per record, fields
// separated by commas, tabs or blanks, quoted as RFC 4180 says (the table
// layer's reading of text records); '#' comments and blank lines. Either
// ten columns in their fixed order, or named columns: a header row, or
// --columns by name or number, the fields a table has no column for at
// their defaults (as in a FITS table).
#include "tavmake.h"

#include "table/table.h"

#include <cerrno>
#include <cmath>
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

// The whole field is a finite decimal number: digits with an optional sign,
// point and exponent; no byte after it, not even a NUL, and not the
// hexadecimal, infinite or NaN forms strtod also takes.
static int real(const std::string &s, double *v) {
  size_t i = 0, n = s.size(), digits = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
  if (i < n && s[i] == '.') i++;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
  if (!digits) return 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t e = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    if (i == e) return 0;
  }
  if (i != n) return 0;
  char *end;
  errno = 0;
  *v = strtod(s.c_str(), &end);
  return *end == '\0' && errno == 0 && std::isfinite(*v);
}

// An empty or NaN magnitude, as tables write a masked value.
static int missing(const std::string &s) {
  return s.empty() || !strcasecmp(s.c_str(), "nan");
}

void reject(rejects &rj, long long line, const std::string &why) {
  rj.n++;
  if (!rj.skip || rj.n <= shown_rejects)
    fprintf(stderr, "%s:%lld: %s\n", rj.file, line, why.c_str());
  else if (rj.n == shown_rejects + 1)
    fprintf(stderr, "tavmake: %s: more rows skipped, not shown\n", rj.file);
}

std::string check_id(const std::string &id, const std::string &name) {
  if (id.size() > 255)
    return name + " '" + shown(id) + "' is longer than 255 bytes";
  // A control byte (tab, line ends, NUL, ESC, DEL, ...) would reach a
  // terminal or break a line of ids.tsv, and no door could look it up.
  for (char c : id)
    if ((unsigned char)c < 0x20 || c == 0x7f)
      return name + " '" + shown(id) + "' holds a control character";
  return "";
}

static int integer(const std::string &s, long *v) {
  if (s.empty() || s.find('\0') != std::string::npos) return 0;
  char *end;
  errno = 0;
  *v = strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

long column_number(const std::string &s) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return atol(s.c_str());
}

static const char *const text_names[n_fields] = {
    "ra_deg", "dec_deg", "pos_err_arcsec", "mag",   "mag_err",
    "band_code", "class", "plate",          "epoch", "multiplicity"};

std::string parse_row(const std::vector<std::string> &f, row &r,
                      const char *const *names, int blank_plate,
                      const opts &op) {
  if (f.size() != n_fields)
    return "expected 10 columns, found " + std::to_string(f.size());
  auto say = [&](int i, const char *what) {
    return std::string(names[i]) + " '" + shown(f[i]) + "' " + what;
  };
  double v;
  long n;
  if (!real(f[0], &v) || v < 0 || v > 360)
    return say(0, "is not a number from 0 to 360");
  r.ra = v == 360 ? 0 : v;  // the same meridian as 0
  if (!real(f[1], &v) || v < -90 || v > 90)
    return say(1, "is not a number from -90 to +90");
  r.dec = v;
  if (!real(f[2], &v) || v < 0 || v > 500)
    return say(2, "is not a number from 0 to 500");
  r.pos_e = (float)v;
  const char *no_mag = op.has_mag_missing ? "" : " (--mag-missing sets one)";
  if (op.has_mag_missing && missing(f[3]))
    v = op.mag_missing;
  else if (!real(f[3], &v) || v < -100 || v > 100)
    return say(3, "is not a number from -100 to 100") +
           (missing(f[3]) ? no_mag : "");
  r.mag = (float)v;
  if (op.has_mag_missing && missing(f[4]))
    v = op.mag_e_missing;
  else if (!real(f[4], &v) || v < 0 || v > 100)
    return say(4, "is not a number from 0 to 100") +
           (missing(f[4]) ? no_mag : "");
  r.mag_e = (float)v;
  if (!integer(f[5], &n) || n < -128 || n > 127 || band_index((int)n) < 0)
    return say(5, "is not one of 0 1 3 4 6 8 10 11 12 13 14 16 18");
  r.band = (int)n;
  if (!integer(f[6], &n) || n < 0 || n > 7)
    return say(6, "is not a number from 0 to 7");
  r.cls = (int)n;
  const std::string &p = f[7];
  int ok = (blank_plate || !p.empty()) && p.size() <= 4;
  for (char c : p) ok = ok && c > ' ' && c < 127 && c != '_' && c != ',';
  if (!ok)
    return say(7, blank_plate ? "is not 0 to 4 printable characters (no '_')"
                              : "is not 1 to 4 printable characters (no '_')");
  snprintf(r.plate, sizeof r.plate, "%4s", p.c_str());
  if (f[8] == "-") {
    memcpy(r.epoch, "--------", 9);
  } else {
    if (!real(f[8], &v) || v < 0 || v >= 9999.9995)
      return say(8, "is neither '-' nor a year from 0 to 9999.999");
    if (v == 0) v = 0;  // -0 is the year 0, as 0 is
    snprintf(r.epoch, sizeof r.epoch, "%08.3f", v);
  }
  const std::string &m = f[9];
  if (m == "T" || m == "1")
    r.mu = 'T';
  else if (m == "F" || m == "0")
    r.mu = 'F';
  else
    return say(9, "is not T, F, 1 or 0");
  return "";
}

// A header row: the first row, every field of it text that is not a
// number (a star row holds numbers, at least its position).
static int looks_like_header(const std::vector<std::string> &f) {
  double v;
  for (const std::string &x : f)
    if (x.empty() || real(x, &v)) return 0;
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
  tab_text_options to;
  to.sep = 0;  // a comma outside quotes, else blanks, until a header decides
  to.comments = 1;
  to.trim = 1;
  to.max_record = max_line;
  tab_text in(fd, head, to);
  in.own_fd();
  std::vector<std::string> f, fld(n_fields), names(n_fields + 1);
  std::vector<std::string> cols = op.cols;
  cols.resize(n_fields);
  cols.push_back(op.id_col);
  const char *name_p[n_fields];
  int named = 0, col[n_fields + 1], rc;
  long lineno = 0;
  size_t width = 0;
  int first = 1;
  int any_cols = 0;
  for (const std::string &c : cols) any_cols |= !c.empty();
  std::string why;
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
    row r{};
    r.line = (int)lineno;
    if (rc == 1) why.clear();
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
        // Quoted text is kept as it is: " lead" and "lead" are two names.
        r.id = f[col[n_fields]];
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
  if (read_rows(file, fd, "", op, rows, rj)) return -1;
  return (int)rj.n;
}
