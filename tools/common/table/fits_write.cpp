// FITS: one binary table through CFITSIO, written a block of rows at a
// time.  The columns' widths come from the input's metadata, so they are
// bounded here: a text column of at most tab_fits_max_text bytes, a row
// of at most tab_fits_max_row, before any byte of the table is written.
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "table/write.h"

namespace {

std::string fits_msg(int status) {
  char text[FLEN_STATUS];
  fits_get_errstatus(status, text);
  return text;
}

// Bytes of a column in a row of the binary table.
long width_of(const tab_column &k) {
  switch (k.kind) {
    case k_text: return k.width > 0 ? k.width : 1;
    case k_bool: return 1;
    case k_int: return k.int_bytes <= 2 ? 2 : k.int_bytes == 4 ? 4 : 8;
    case k_float: return 4;
    case k_double: return 8;
  }
  return 0;
}

long long null_of(const tab_column &k) {
  return k.int_bytes <= 2 ? -32768 : k.int_bytes == 4 ? INT32_MIN : INT64_MIN;
}

// A number cell as a table reader writes it: decimal, or nan/inf words.
int read_number(const std::string &s, double *v) {
  if (s.empty()) return 0;
  char *end;
  *v = std::strtod(s.c_str(), &end);
  if (*end) return -1;
  return std::isnan(*v) ? 0 : 1;
}

struct fits_file_writer : tab_writer {
  std::string path, name;  // the file written, and the name messages give
  fitsfile *f = nullptr;
  std::vector<tab_column> cols;
  std::vector<std::vector<std::string>> held;  // rows not yet written
  size_t held_bytes = 0;
  long long written = 0;
  fits_file_writer(const std::string &p, const std::string &n) : path(p), name(n) {}
  ~fits_file_writer() override {
    int st = 0;
    if (f) fits_close_file(f, &st);
  }
  int fail(int st, std::string *err) {
    *err = name + ": " + fits_msg(st);
    return 0;
  }
  int begin(const std::vector<tab_column> &c, std::string *err) override {
    cols = c;
    long row = 0;
    for (const tab_column &k : cols) {
      long w = width_of(k);
      if (k.kind == k_text && w > tab_fits_max_text) {
        *err = name + ": column '" + k.name.substr(0, 64) + "': text of " + std::to_string(w) +
               " bytes, more than the " + std::to_string(tab_fits_max_text) +
               " a FITS column takes here";
        return 0;
      }
      row += w;
      if (row > tab_fits_max_row) {
        *err = name + ": a row of more than " + std::to_string(tab_fits_max_row) +
               " bytes, more than a FITS table takes here";
        return 0;
      }
    }
    int st = 0;
    // A file by its name alone (not CFITSIO's extended syntax), or "-":
    // standard output.
    if (path == "-" ? fits_create_file(&f, "-", &st) : fits_create_diskfile(&f, path.c_str(), &st))
      return fail(st, err);
    std::vector<std::string> ttype, tform, tunit;
    for (const tab_column &k : cols) {
      ttype.push_back(k.name.empty() ? "col" : k.name);
      tunit.push_back(k.unit);
      switch (k.kind) {
        case k_text: tform.push_back(std::to_string(width_of(k)) + "A"); break;
        case k_bool: tform.push_back("L"); break;
        case k_int: tform.push_back(k.int_bytes <= 2 ? "I" : k.int_bytes == 4 ? "J" : "K"); break;
        case k_float: tform.push_back("E"); break;
        case k_double: tform.push_back("D"); break;
      }
    }
    std::vector<char *> pt, pf, pu;
    for (size_t i = 0; i < cols.size(); i++) {
      pt.push_back(&ttype[i][0]);
      pf.push_back(&tform[i][0]);
      pu.push_back(&tunit[i][0]);
    }
    if (fits_create_tbl(f, BINARY_TBL, 0, static_cast<int>(cols.size()), pt.data(), pf.data(),
                        pu.data(), "TAVMATCH", &st))
      return fail(st, err);
    for (size_t i = 0; i < cols.size(); i++) {
      const tab_column &k = cols[i];
      int n = static_cast<int>(i + 1);
      if (k.kind == k_int) {
        long long nullv = null_of(k);
        std::string key = "TNULL" + std::to_string(n);
        fits_write_key(f, TLONGLONG, key.c_str(), &nullv, "value of an empty cell", &st);
      }
      if (!k.ucd.empty()) {
        std::string key = "TUCD" + std::to_string(n);
        fits_write_key_str(f, key.c_str(), k.ucd.c_str(), nullptr, &st);
      }
      if (st) return fail(st, err);
    }
    return 1;
  }
  int flush(std::string *err) {
    long long n = static_cast<long long>(held.size());
    if (!n) return 1;
    int st = 0;
    for (size_t c = 0; c < cols.size() && !st; c++) {
      const tab_column &k = cols[c];
      int num = static_cast<int>(c + 1);
      if (k.kind == k_text) {
        continue;  // below, once the other columns have made the rows
      } else if (k.kind == k_bool) {
        // 2 marks a null, which FITS writes as the undefined logical 0.
        std::vector<char> v(static_cast<size_t>(n));
        char nullv = 2;
        for (long long i = 0; i < n; i++) {
          const std::string &s = held[i][c];
          v[i] = s.empty() || s == "?" ? 2
                 : s == "True" || s == "true" || s == "T" || s == "t" || s == "1" ? 1 : 0;
        }
        fits_write_colnull(f, TLOGICAL, num, written + 1, 1, n, v.data(), &nullv, &st);
      } else if (k.kind == k_int) {
        long long nullv = null_of(k);
        std::vector<long long> v(static_cast<size_t>(n));
        for (long long i = 0; i < n; i++) {
          const std::string &s = held[i][c];
          char *end;
          v[i] = s.empty() ? nullv : std::strtoll(s.c_str(), &end, 10);
          if (!s.empty() && *end) {
            *err = name + ": column '" + k.name + "': '" + s.substr(0, 40) + "' is not a whole number";
            return 0;
          }
        }
        fits_write_colnull(f, TLONGLONG, num, written + 1, 1, n, v.data(), &nullv, &st);
      } else {
        std::vector<double> v(static_cast<size_t>(n));
        for (long long i = 0; i < n; i++) {
          double x = NAN;
          int got = read_number(held[i][c], &x);
          if (got < 0) {
            *err = name + ": column '" + k.name + "': '" + held[i][c].substr(0, 40) +
                   "' is not a number";
            return 0;
          }
          v[i] = got ? x : NAN;
        }
        // A float column gets the float nearest the text, as a reader of
        // the text would store it.
        if (k.kind == k_float) {
          std::vector<float> fv(v.begin(), v.end());
          fits_write_col(f, TFLOAT, num, written + 1, 1, n, fv.data(), &st);
        } else {
          fits_write_col(f, TDOUBLE, num, written + 1, 1, n, v.data(), &st);
        }
      }
    }
    // Text goes in as bytes padded with NULs, as astropy writes and reads
    // it (CFITSIO's own string writing pads with blanks, which stay).
    long off = 0;
    for (size_t c = 0; c < cols.size() && !st; c++) {
      const tab_column &k = cols[c];
      long w = width_of(k);
      if (k.kind == k_text) {
        std::vector<unsigned char> b(static_cast<size_t>(w));
        for (long long i = 0; i < n && !st; i++) {
          const std::string &v = held[i][c];
          if (v.size() > static_cast<size_t>(w)) {
            *err = name + ": column '" + k.name + "': a text longer than its " +
                   std::to_string(w) + " characters";
            return 0;
          }
          std::fill(b.begin(), b.end(), 0);
          std::memcpy(b.data(), v.data(), v.size());
          fits_write_tblbytes(f, written + 1 + i, off + 1, w, b.data(), &st);
        }
      }
      off += w;
    }
    if (st) return fail(st, err);
    written += n;
    held.clear();
    return 1;
  }
  int row(const std::vector<std::string> &cells, std::string *err) override {
    held.push_back(cells);
    for (const std::string &c : cells) held_bytes += c.size();
    // A block of rows at a time, bounded by count and bytes (one wide input
    // row may come back once per star with --all).
    if (held.size() < 4096 && held_bytes < (size_t(16) << 20)) return 1;
    held_bytes = 0;
    return flush(err);
  }
  int end(std::string *err) override {
    if (!flush(err)) return 0;
    int st = 0;
    fits_close_file(f, &st);
    f = nullptr;
    if (st) return fail(st, err);
    return 1;
  }
};

}  // namespace

int fits_available() { return 1; }

std::unique_ptr<tab_writer> fits_writer(const std::string &path, const std::string &shown) {
  return std::unique_ptr<tab_writer>(new fits_file_writer(path, shown));
}
