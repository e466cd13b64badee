// The FITS tables of `tavmake import`, read with CFITSIO: the first table
// of the file, the columns named by --columns. Every cell becomes the text
// the text table would hold, so both inputs share one check of the values.
#include "tavmake.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The column of each field that has one, and its CFITSIO type.
struct fcol {
  int num;  // 0: the field takes its default value
  int type;
  long width;  // characters of a string column
  std::string name;
};

static const char *const default_cols[n_fields] = {"RA", "DEC", "", "MAG", "",
                                                   "",   "",    "", "",    ""};

static int fits_fail(const char *file, int status) {
  char text[FLEN_STATUS];
  fits_get_errstatus(status, text);
  fprintf(stderr, "tavmake: %s: %s\n", file, text);
  return -1;
}

// Moves to the first table HDU; 0, or -1 after a message.
static int first_table(fitsfile *f, const char *file) {
  int status = 0, type = 0;
  for (int h = 1;; h++) {
    if (fits_movabs_hdu(f, h, &type, &status)) {
      if (status != END_OF_FILE) return fits_fail(file, status);
      fprintf(stderr, "tavmake: %s: no table in the file\n", file);
      return -1;
    }
    if (type == BINARY_TBL || type == ASCII_TBL) return 0;
  }
}

static int find_cols(fitsfile *f, const char *file,
                     const std::vector<std::string> &cols, fcol *fc) {
  for (int i = 0; i < n_fields; i++) {
    fc[i].num = 0;
    fc[i].name = cols[i].empty() ? default_cols[i] : cols[i];
    if (fc[i].name.empty()) continue;
    std::vector<char> name(fc[i].name.begin(), fc[i].name.end());
    name.push_back('\0');
    int status = 0, ncols = 0;
    long num = column_number(fc[i].name);
    if (num) {
      fits_get_num_cols(f, &ncols, &status);
      if (!status && num > ncols) {
        fprintf(stderr, "tavmake: %s: no column %ld (for %s); the table has "
                "%d\n", file, num, field_keys[i], ncols);
        return -1;
      }
      fc[i].num = (int)num;
      fc[i].name = "column " + fc[i].name;
    } else {
      // Names are taken as written: a wildcard that matches several
      // columns is refused rather than resolved to one of them.
      fits_get_colnum(f, CASEINSEN, name.data(), &fc[i].num, &status);
    }
    if (status == COL_NOT_UNIQUE) {
      fprintf(stderr, "tavmake: %s: the name '%s' (for %s) matches more than "
              "one column\n", file, fc[i].name.c_str(), field_keys[i]);
      return -1;
    }
    if (status) {
      fprintf(stderr, "tavmake: %s: no column '%s' (for %s)\n", file,
              fc[i].name.c_str(), field_keys[i]);
      return -1;
    }
    LONGLONG repeat = 0, width = 0;
    fits_get_eqcoltypell(f, fc[i].num, &fc[i].type, &repeat, &width, &status);
    if (status) return fits_fail(file, status);
    fc[i].width = (long)width;
    int t = fc[i].type;
    // One string per row: in binary tables the repeat is the width, in ASCII
    // tables it is 1.
    int ok = t == TSTRING ? width > 0 && repeat <= width : repeat == 1;
    ok = ok && t != TBIT && t != TCOMPLEX && t != TDBLCOMPLEX;
    if (!ok) {
      fprintf(stderr, "tavmake: %s: column '%s' (for %s) does not hold one "
              "number, string or logical per row\n", file, fc[i].name.c_str(),
              field_keys[i]);
      return -1;
    }
  }
  return 0;
}

extern "C" int ffgbyt(fitsfile *fptr, LONGLONG nbytes, void *buffer, int *status);

// The table's data must be as large as its header says: NAXIS1 * NAXIS2
// bytes of rows and PCOUNT of heap, then only fill to the end of the last
// 2880-byte block, then the next header or the end of the file. A lowered
// NAXIS2 would otherwise drop rows without a word. 0, or -1 after a message.
static int check_size(fitsfile *f, const char *file) {
  int status = 0;
  LONGLONG head = 0, data = 0, end = 0, naxis1 = 0, naxis2 = 0, pcount = 0;
  fits_get_hduaddrll(f, &head, &data, &end, &status);
  fits_read_key_lnglng(f, "NAXIS1", &naxis1, nullptr, &status);
  fits_read_key_lnglng(f, "NAXIS2", &naxis2, nullptr, &status);
  if (status) return fits_fail(file, status);
  fits_read_key_lnglng(f, "PCOUNT", &pcount, nullptr, &status);
  if (status == KEY_NO_EXIST) status = 0, pcount = 0;
  if (status) return fits_fail(file, status);
  LONGLONG used = data + naxis1 * naxis2 + pcount, size = f->Fptr->logfilesize;
  const char *why = nullptr;
  if (size < end) {
    why = "is shorter than its header says (NAXIS2)";
  } else {
    std::vector<char> fill((size_t)(end - used));
    if (!fill.empty() && (ffmbyt(f, used, 0 /* report EOF */, &status) ||
                          ffgbyt(f, (LONGLONG)fill.size(), fill.data(), &status)))
      return fits_fail(file, status);
    int zeros = 1, blanks = 1;
    for (char c : fill) zeros &= c == 0, blanks &= c == ' ';
    char next[9] = "";
    if (size >= end + 9 && (ffmbyt(f, end, 0 /* report EOF */, &status) ||
                            ffgbyt(f, 9, next, &status)))
      return fits_fail(file, status);
    if (!zeros && !blanks)
      why = "holds more rows than its header says (NAXIS2)";
    else if (size > end && (size < end + 9 || memcmp(next, "XTENSION=", 9)))
      why = "holds more data than its header says (NAXIS2)";
  }
  if (why) {
    fprintf(stderr, "tavmake: %s: the table %s\n", file, why);
    return -1;
  }
  return 0;
}

static std::string trim(const char *s) {
  const char *e = s + strlen(s);
  while (*s == ' ') s++;
  while (e > s && e[-1] == ' ') e--;
  return std::string(s, e);
}

// Rows first .. first + n - 1 of one column as texts: numbers with 17
// digits (read back exactly), strings without their padding blanks,
// logicals T or F. A null cell is the empty text, or '-' for the epoch.
static int read_cells(fitsfile *f, const fcol &c, int field, LONGLONG first,
                      long n, std::vector<std::string> &out) {
  int status = 0, anynul = 0;
  std::vector<char> nul(n);
  if (c.type == TSTRING) {
    std::vector<char> buf((size_t)n * (c.width + 1));
    std::vector<char *> p(n);
    for (long k = 0; k < n; k++) p[k] = &buf[(size_t)k * (c.width + 1)];
    char empty[1] = "";
    fits_read_col(f, TSTRING, c.num, first, 1, n, empty, p.data(), &anynul,
                  &status);
    for (long k = 0; !status && k < n; k++) out[k] = trim(p[k]);
  } else if (c.type == TLOGICAL) {
    std::vector<char> v(n);
    fits_read_colnull(f, TLOGICAL, c.num, first, 1, n, v.data(), nul.data(),
                      &anynul, &status);
    for (long k = 0; !status && k < n; k++)
      out[k] = nul[k] ? "" : v[k] ? "T" : "F";
  } else {
    std::vector<double> v(n);
    fits_read_colnull(f, TDOUBLE, c.num, first, 1, n, v.data(), nul.data(),
                      &anynul, &status);
    char text[32];
    for (long k = 0; !status && k < n; k++) {
      if (nul[k] || std::isnan(v[k])) {
        out[k] = field == 8 ? "-" : "";
        continue;
      }
      snprintf(text, sizeof text, "%.17g", v[k]);
      out[k] = text;
    }
  }
  return status;
}

int read_fits(const char *file, const std::vector<std::string> &cols,
              std::vector<row> &rows) {
  fitsfile *f = nullptr;
  int status = 0;
  // The name is a file name, not CFITSIO's extended syntax of filters.
  if (fits_open_diskfile(&f, file, READONLY, &status))
    return fits_fail(file, status);
  fcol fc[n_fields];
  LONGLONG nrows = 0;
  long chunk = 0;
  int bad = 0;
  if (first_table(f, file) || check_size(f, file) || find_cols(f, file, cols, fc)) {
    bad = -1;
  } else if (fits_get_num_rowsll(f, &nrows, &status) ||
             fits_get_rowsize(f, &chunk, &status)) {
    bad = fits_fail(file, status);
  }
  if (bad >= 0 && nrows > (LONGLONG)n_regions * max_stars) {
    fprintf(stderr, "tavmake: %s: %lld rows, more than a catalogue holds\n",
            file, (long long)nrows);
    bad = -1;
  }
  if (chunk < 1) chunk = 1;
  if (chunk > 10000) chunk = 10000;
  std::vector<std::vector<std::string>> cells(n_fields);
  std::vector<std::string> fld(n_fields);
  const char *names[n_fields];
  for (int i = 0; i < n_fields && bad >= 0; i++)
    names[i] = fc[i].num ? fc[i].name.c_str() : field_keys[i];
  for (LONGLONG first = 1; bad >= 0 && first <= nrows; first += chunk) {
    long n = (long)std::min<LONGLONG>(chunk, nrows - first + 1);
    for (int i = 0; i < n_fields && bad >= 0; i++) {
      cells[i].assign(n, fc[i].num ? "" : default_vals[i]);
      if (fc[i].num && (status = read_cells(f, fc[i], i, first, n, cells[i])))
        bad = fits_fail(file, status);
    }
    for (long k = 0; bad >= 0 && k < n; k++) {
      for (int i = 0; i < n_fields; i++) fld[i] = cells[i][k];
      row r;
      memset(&r, 0, sizeof r);
      r.line = (int)(first + k);
      std::string why = parse_row(fld, r, names, 1);
      if (!why.empty()) {
        fprintf(stderr, "%s:%d: %s\n", file, r.line, why.c_str());
        bad++;
        continue;
      }
      rows.push_back(r);
    }
  }
  status = 0;
  fits_close_file(f, &status);
  return bad;
}
