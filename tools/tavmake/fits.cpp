// The FITS tables of `tavmake import`, read by the table layer's FITS
// reader (binary and ASCII tables, a .fits.gz inflated no further than its
// header promises): the first table of the file, the columns named by
// --columns. Every cell becomes the text the text table would hold, so
// both inputs share one check of the values.
#include "tavmake.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "table/table.h"

static const char *const default_cols[n_fields] = {"RA", "DEC", "", "MAG", "",
                                                   "",   "",    "", "",    ""};

// The column of each field (-1: the field takes its default value) and the
// name messages give it. Entry n_fields is the --id-column's, which may
// hold any one value per row. 0, or -1 after a message.
static int find_cols(const std::vector<tab_column> &have, const char *file,
                     const std::vector<std::string> &cols, int *idx,
                     std::vector<std::string> &names) {
  for (int i = 0; i <= n_fields; i++) {
    idx[i] = -1;
    names[i] = cols[i].empty() && i < n_fields ? default_cols[i] : cols[i];
    if (i < n_fields && names[i].empty()) names[i] = field_keys[i];
    const std::string want = cols[i].empty() && i < n_fields ? default_cols[i] : cols[i];
    if (want.empty()) continue;
    const char *key = i < n_fields ? field_keys[i] : "--id-column";
    long num = column_number(want);
    if (num) {
      if ((size_t)num > have.size()) {
        fprintf(stderr, "tavmake: %s: no column %ld (for %s); the table has "
                "%zu\n", file, num, key, have.size());
        return -1;
      }
      idx[i] = (int)num - 1;
      names[i] = "column " + want;
      continue;
    }
    for (size_t k = 0; k < have.size(); k++) {
      if (strcasecmp(have[k].name.c_str(), want.c_str()) ||
          have[k].name.size() != want.size())
        continue;
      if (idx[i] >= 0) {
        fprintf(stderr, "tavmake: %s: the name '%s' (for %s) matches more "
                "than one column\n", file, shown(want).c_str(), key);
        return -1;
      }
      idx[i] = (int)k;
    }
    if (idx[i] < 0) {
      fprintf(stderr, "tavmake: %s: no column '%s' (for %s)\n", file,
              shown(want).c_str(), key);
      return -1;
    }
  }
  return 0;
}

static std::string trim(std::string_view s) {
  size_t a = 0, e = s.size();
  while (a < e && s[a] == ' ') a++;
  while (e > a && s[e - 1] == ' ') e--;
  return std::string(s.substr(a, e - a));
}

// A cell of a star field as the text table would hold it: a logical as T
// or F, a string without blanks around it.
static std::string field_text(const tab_column &c, std::string_view v) {
  if (c.kind == k_bool) return v.empty() ? "" : v == "True" ? "T" : "F";
  return trim(v);
}

// The identifier: strings as read (their padding dropped), integers in
// full, other numbers as integers when whole.
static std::string id_text(const tab_column &c, std::string_view v) {
  if ((c.kind != k_double && c.kind != k_float) || v.empty()) return std::string(v);
  double x = strtod(std::string(v).c_str(), nullptr);
  if (x != std::floor(x) || !std::isfinite(x)) return std::string(v);
  char text[400];
  snprintf(text, sizeof text, "%.0f", x == 0 ? 0.0 : x);
  return text;
}

int read_fits(const char *file, const opts &op, const row_sink &put,
              rejects &rj) {
  tab_options o;
  o.max_rows = (long long)n_regions * max_stars;
  o.max_rows_what = "a catalogue holds";
  std::string err;
  std::unique_ptr<tab_reader> rd = open_fits(file, &err, o);
  if (!rd) {
    fprintf(stderr, "tavmake: %s: %s\n", file, err.c_str());
    return -1;
  }
  std::vector<std::string> cols = op.cols;
  cols.resize(n_fields);
  cols.push_back(op.id_col);
  int idx[n_fields + 1];
  std::vector<std::string> names(n_fields + 1);
  if (find_cols(rd->cols, file, cols, idx, names)) return -1;
  const char *name_p[n_fields];
  for (int i = 0; i < n_fields; i++) name_p[i] = names[i].c_str();
  std::vector<std::string> fld(n_fields);
  tab_rows block;
  for (;;) {
    long at = 0;
    int got = rd->next(10000, &block, &err, &at);
    if (got < 0) {
      if (at)
        fprintf(stderr, "%s:%ld: %s\n", file, at, err.c_str());
      else
        fprintf(stderr, "tavmake: %s: %s\n", file, err.c_str());
      return -1;
    }
    if (got == 0) break;
    for (size_t k = 0; k < block.size(); k++) {
      for (int i = 0; i < n_fields; i++) {
        fld[i] = idx[i] < 0 ? default_vals[i]
                            : field_text(rd->cols[idx[i]], block.cell(k, idx[i]));
        if (i == 8 && fld[i].empty()) fld[i] = "-";  // a null epoch is none
      }
      row r{};
      r.line = (int)block.line[k];
      std::string why = parse_row(fld, r, name_p, 1, op);
      if (why.empty() && idx[n_fields] >= 0) {
        int c = idx[n_fields];
        r.id = id_text(rd->cols[c], block.cell(k, c));
        why = check_id(r.id, names[n_fields]);
      }
      if (!why.empty()) {
        reject(rj, r.line, why);
        continue;
      }
      if (put(r)) return -1;
    }
  }
  return 0;
}
