// FITS binary and ASCII tables through CFITSIO: the first table of the
// input, read a block of rows at a time.  Scalar columns only.
#include <fitsio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "table/table.h"
#include "tavtools.h"

namespace {

std::string fits_msg(int status) {
  char text[FLEN_STATUS];
  fits_get_errstatus(status, text);
  return text;
}

std::string trim_right(const char *s) {
  size_t n = std::strlen(s);
  while (n && s[n - 1] == ' ') n--;
  return std::string(s, n);
}

struct fcol {
  int num, type;
  long width;
};

struct fits_reader : tab_reader {
  fitsfile *f = nullptr;
  long long nrows = 0, row = 0;  // rows in the table, rows read
  std::vector<fcol> fc;
  ~fits_reader() override {
    int st = 0;
    if (f) fits_close_file(f, &st);
  }
  int next(size_t max, tab_rows *out, std::string *err, long *err_line) override {
    out->clear(fc.size());
    // Text columns may be wide: a block holds at most max_block_bytes of them.
    long long rowb = 1;
    for (const fcol &k : fc) rowb += k.type == TSTRING ? k.width : 24;
    long long n = std::min<long long>(static_cast<long long>(max), nrows - row);
    n = std::max(1LL, std::min<long long>(n, static_cast<long long>(max_block_bytes) / rowb));
    if (row >= nrows) return 0;
    std::vector<std::vector<std::string>> cells(fc.size(), std::vector<std::string>(static_cast<size_t>(n)));
    std::vector<char> nul(static_cast<size_t>(n));
    for (size_t c = 0; c < fc.size(); c++) {
      int st = 0, any = 0;
      const fcol &k = fc[c];
      if (k.type == TSTRING) {
        std::vector<char> buf(static_cast<size_t>(n * (k.width + 1)));
        std::vector<char *> p(static_cast<size_t>(n));
        for (long long i = 0; i < n; i++) p[i] = &buf[static_cast<size_t>(i * (k.width + 1))];
        fits_read_col(f, TSTRING, k.num, row + 1, 1, n, const_cast<char *>(""), p.data(), &any,
                      &st);
        if (!st)
          for (long long i = 0; i < n; i++) cells[c][i] = trim_right(p[i]);
      } else if (k.type == TLOGICAL) {
        std::vector<char> v(static_cast<size_t>(n));
        fits_read_colnull(f, TLOGICAL, k.num, row + 1, 1, n, v.data(), nul.data(), &any, &st);
        if (!st)
          for (long long i = 0; i < n; i++)
            cells[c][i] = nul[i] ? "" : v[i] ? "True" : "False";
      } else if (k.type == TFLOAT || k.type == TDOUBLE) {
        std::vector<double> v(static_cast<size_t>(n));
        fits_read_colnull(f, TDOUBLE, k.num, row + 1, 1, n, v.data(), nul.data(), &any, &st);
        if (!st)
          for (long long i = 0; i < n; i++)
            if (!nul[i] && !std::isnan(v[i])) {
              // A single-precision column: the shortest text of the float.
              if (k.type == TFLOAT) put_single(&cells[c][i], v[i]);
              else put_double(&cells[c][i], v[i]);
            }
      } else {
        std::vector<long long> v(static_cast<size_t>(n));
        fits_read_colnull(f, TLONGLONG, k.num, row + 1, 1, n, v.data(), nul.data(), &any, &st);
        if (!st)
          for (long long i = 0; i < n; i++) cells[c][i] = nul[i] ? "" : std::to_string(v[i]);
      }
      if (st) {
        *err = "column '" + cols[c].name + "': " + fits_msg(st);
        *err_line = static_cast<long>(row + 1);
        return -1;
      }
    }
    for (long long i = 0; i < n; i++) {
      for (size_t c = 0; c < fc.size(); c++) out->put(cells[c][i]);
      out->end_row(static_cast<long>(row + 1 + i));
    }
    row += n;
    return 1;
  }
  double done() const override { return nrows > 0 ? double(row) / double(nrows) : -1; }
};

}  // namespace

std::unique_ptr<tab_reader> open_fits(const char *name, std::string *err,
                                        const tab_options &) {
  std::unique_ptr<fits_reader> r(new fits_reader);
  int st = 0, type = 0;
  // fits_open_diskfile: the name is a file, not CFITSIO's extended syntax.
  if (fits_open_diskfile(&r->f, name, READONLY, &st)) {
    r->f = nullptr;
    *err = fits_msg(st);
    return nullptr;
  }
  for (int h = 1;; h++) {
    if (fits_movabs_hdu(r->f, h, &type, &st)) {
      *err = st == END_OF_FILE ? "no table in the file" : fits_msg(st);
      return nullptr;
    }
    if (type == BINARY_TBL || type == ASCII_TBL) break;
  }
  int ncols = 0;
  fits_get_num_rowsll(r->f, &r->nrows, &st);
  // A table that claims more rows than the file holds is refused before
  // any row is matched.
  LONGLONG head = 0, data = 0, data_end = 0;
  long row_bytes = 0;
  fits_get_hduaddrll(r->f, &head, &data, &data_end, &st);
  fits_read_key_lng(r->f, "NAXIS1", &row_bytes, nullptr, &st);
  struct stat sb;
  if (!st && stat(name, &sb) == 0 && row_bytes > 0) {
    long long have = (static_cast<long long>(sb.st_size) - data) / row_bytes;
    if (have < r->nrows) {
      *err = "NAXIS2 gives " + std::to_string(r->nrows) + " rows, the file has room for " +
             std::to_string(have < 0 ? 0 : have);
      return nullptr;
    }
  }
  fits_get_num_cols(r->f, &ncols, &st);
  if (st) {
    *err = fits_msg(st);
    return nullptr;
  }
  for (int i = 1; i <= ncols; i++) {
    char key[FLEN_KEYWORD], val[FLEN_VALUE] = "", unit[FLEN_VALUE] = "";
    int typecode = 0;
    long repeat = 0, width = 0;
    fits_get_coltype(r->f, i, &typecode, &repeat, &width, &st);
    snprintf(key, sizeof key, "TTYPE%d", i);
    int s2 = 0;
    fits_read_key_str(r->f, key, val, nullptr, &s2);
    s2 = 0;
    snprintf(key, sizeof key, "TUNIT%d", i);
    fits_read_key_str(r->f, key, unit, nullptr, &s2);
    if (st) {
      *err = fits_msg(st);
      return nullptr;
    }
    tab_column c;
    c.name = trim_right(val);
    c.unit = trim_right(unit);
    fcol k{i, typecode, width};
    if (typecode == TSTRING) {
      c.kind = k_text;
      c.width = static_cast<int>(std::max(1L, repeat));
      k.width = std::max(1L, repeat);
    } else if (repeat != 1 || typecode < 0 || typecode == TBIT || typecode == TCOMPLEX ||
               typecode == TDBLCOMPLEX) {
      *err = "column '" + c.name + "' holds arrays or a type tavmatch does not carry; "
             "tavmatch reads scalar columns";
      return nullptr;
    } else if (typecode == TLOGICAL) {
      c.kind = k_bool;
    } else if (typecode == TFLOAT) {
      c.kind = k_float;
    } else if (typecode == TDOUBLE) {
      c.kind = k_double;
    } else {
      c.kind = k_int;
      c.int_bytes = typecode == TBYTE || typecode == TSBYTE || typecode == TSHORT ? 2
                    : typecode == TLONGLONG ? 8 : 4;
      if (typecode == TLONG || typecode == TINT) c.int_bytes = width >= 8 ? 8 : 4;
    }
    r->cols.push_back(c);
    r->fc.push_back(k);
  }
  if (r->cols.empty()) {
    *err = "the table has no columns";
    return nullptr;
  }
  return r;
}

