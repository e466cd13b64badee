// The FITS tables of `tavmake import`, read with CFITSIO: the first table
// of the file, the columns named by --columns. Every cell becomes the text
// the text table would hold, so both inputs share one check of the values.
#include "tavmake.h"

#include <fitsio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Moves to the first table HDU, its type in *type; 0, or -1 after a
// message.
static int first_table(fitsfile *f, const char *file, int *type) {
  int status = 0;
  for (int h = 1;; h++) {
    if (fits_movabs_hdu(f, h, type, &status)) {
      if (status != END_OF_FILE) return fits_fail(file, status);
      fprintf(stderr, "tavmake: %s: no table in the file\n", file);
      return -1;
    }
    if (*type == BINARY_TBL || *type == ASCII_TBL) return 0;
  }
}

// Entry n_fields is the --id-column's, which may hold any one value per row.
static int find_cols(fitsfile *f, const char *file,
                     const std::vector<std::string> &cols, fcol *fc) {
  for (int i = 0; i <= n_fields; i++) {
    fc[i].num = 0;
    fc[i].name = cols[i].empty() && i < n_fields ? default_cols[i] : cols[i];
    if (fc[i].name.empty()) continue;
    const char *key = i < n_fields ? field_keys[i] : "--id-column";
    std::vector<char> name(fc[i].name.begin(), fc[i].name.end());
    name.push_back('\0');
    int status = 0, ncols = 0;
    long num = column_number(fc[i].name);
    if (num) {
      fits_get_num_cols(f, &ncols, &status);
      if (!status && num > ncols) {
        fprintf(stderr, "tavmake: %s: no column %ld (for %s); the table has "
                "%d\n", file, num, key, ncols);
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
              "one column\n", file, fc[i].name.c_str(), key);
      return -1;
    }
    if (status) {
      fprintf(stderr, "tavmake: %s: no column '%s' (for %s)\n", file,
              fc[i].name.c_str(), key);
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
    ok = ok && t != TBIT && t != TCOMPLEX && t != TDBLCOMPLEX && t > 0;
    if (!ok) {
      fprintf(stderr, "tavmake: %s: column '%s' (for %s) does not hold one "
              "number, string or logical per row\n", file, fc[i].name.c_str(),
              key);
      return -1;
    }
  }
  return 0;
}

extern "C" int ffgbyt(fitsfile *fptr, LONGLONG nbytes, void *buffer, int *status);

// The table's data must be as large as its header says: NAXIS1 * NAXIS2
// bytes of rows and PCOUNT of heap, then only fill to the end of the last
// 2880-byte block, then the next header or the end of the file. A lowered
// NAXIS2 would otherwise drop rows without a word, and a raised one read
// the zero fill of the last block as stars at RA 0, Dec 0: rows of zero
// bytes at the end of a binary table without heap, all within its last
// block, are that fill. 0, or -1 after a message.
// size: the file's size in bytes (CFITSIO's own count may have grown to
// what the header says).
static int check_size(fitsfile *f, const char *file, int type, LONGLONG size) {
  int status = 0;
  LONGLONG head = 0, data = 0, end = 0, naxis1 = 0, naxis2 = 0, pcount = 0;
  fits_get_hduaddrll(f, &head, &data, &end, &status);
  fits_read_key_lnglng(f, "NAXIS1", &naxis1, nullptr, &status);
  fits_read_key_lnglng(f, "NAXIS2", &naxis2, nullptr, &status);
  if (status) return fits_fail(file, status);
  fits_read_key_lnglng(f, "PCOUNT", &pcount, nullptr, &status);
  if (status == KEY_NO_EXIST) status = 0, pcount = 0;
  if (status) return fits_fail(file, status);
  LONGLONG used = data + naxis1 * naxis2 + pcount;
  const char *why = nullptr;
  char text[160];
  auto bytes = [&](LONGLONG at, std::vector<char> &b) {
    return !b.empty() && (ffmbyt(f, at, 0 /* report EOF */, &status) ||
                          ffgbyt(f, (LONGLONG)b.size(), b.data(), &status));
  };
  if (size < end) {
    why = "is shorter than its header says (NAXIS2)";
  } else {
    std::vector<char> fill((size_t)(end - used));
    if (bytes(used, fill)) return fits_fail(file, status);
    int zeros = 1, blanks = 1;
    for (char c : fill) zeros &= c == 0, blanks &= c == ' ';
    std::vector<char> next(size >= end + 9 ? 9 : 0);
    if (bytes(end, next)) return fits_fail(file, status);
    if (!zeros && !blanks)
      why = "holds more rows than its header says (NAXIS2)";
    else if (size > end && (next.empty() || memcmp(next.data(), "XTENSION=", 9)))
      why = "holds more data than its header says (NAXIS2)";
  }
  // The heap begins at THEAP (by default right after the rows) and lies
  // within the PCOUNT bytes after them: a THEAP inside the rows means that
  // NAXIS2 counts heap bytes as rows.
  LONGLONG theap = naxis1 * naxis2;
  fits_read_key_lnglng(f, "THEAP", &theap, nullptr, &status);
  if (status == KEY_NO_EXIST) status = 0;
  if (status) return fits_fail(file, status);
  if (!why && type == BINARY_TBL && pcount > 0 &&
      (theap < naxis1 * naxis2 || theap > naxis1 * naxis2 + pcount)) {
    snprintf(text, sizeof text, "has its heap (THEAP %lld) outside the %lld "
             "bytes after its rows: NAXIS2 or PCOUNT is wrong",
             (long long)theap, (long long)pcount);
    why = text;
  }
  if (!why && type == BINARY_TBL && pcount == 0 && naxis1 > 0 && naxis2 > 0) {
    LONGLONG from = std::max(data, end - 2880);
    std::vector<char> tail((size_t)(used - from));
    if (bytes(from, tail)) return fits_fail(file, status);
    size_t z = 0;
    while (z < tail.size() && tail[tail.size() - 1 - z] == 0) z++;
    LONGLONG rows = (LONGLONG)z / naxis1;
    if (rows > 0) {
      snprintf(text, sizeof text, "ends in %lld row%s of zero bytes, the fill "
               "of its last block: NAXIS2 counts more rows than it holds",
               (long long)rows, rows == 1 ? "" : "s");
      why = text;
    }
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

// Rows first .. first + n - 1 of the identifier column as texts: strings
// without their surrounding blanks, integers in full (64 bits), other
// numbers as integers when integral, else with 17 digits; null cells empty.
static int read_ids(fitsfile *f, const fcol &c, LONGLONG first, long n,
                    std::vector<std::string> &out) {
  int status = 0, anynul = 0;
  std::vector<char> nul(n);
  char text[400];
  switch (c.type) {
  case TSTRING:
  case TLOGICAL:
    return read_cells(f, c, -1, first, n, out);
  case TFLOAT:
  case TDOUBLE: {
    std::vector<double> v(n);
    fits_read_colnull(f, TDOUBLE, c.num, first, 1, n, v.data(), nul.data(),
                      &anynul, &status);
    for (long k = 0; !status && k < n; k++) {
      double x = v[k];
      if (nul[k] || std::isnan(x))
        text[0] = 0;
      else if (x == std::floor(x))
        snprintf(text, sizeof text, "%.0f", x == 0 ? 0.0 : x);
      else
        snprintf(text, sizeof text, "%.17g", x);
      out[k] = text;
    }
    return status;
  }
  case TULONGLONG: {
    std::vector<unsigned long long> v(n);
    fits_read_colnull(f, TULONGLONG, c.num, first, 1, n, v.data(), nul.data(),
                      &anynul, &status);
    for (long k = 0; !status && k < n; k++)
      out[k] = nul[k] ? "" : std::to_string(v[k]);
    return status;
  }
  default: {
    std::vector<LONGLONG> v(n);
    fits_read_colnull(f, TLONGLONG, c.num, first, 1, n, v.data(), nul.data(),
                      &anynul, &status);
    for (long k = 0; !status && k < n; k++)
      out[k] = nul[k] ? "" : std::to_string((long long)v[k]);
    return status;
  }
  }
}

// Where the first table's data ends (its last block included) in the
// first size bytes of a FITS file: 1, *end and its rows in *nrows; 0 when
// those bytes end before its header does (*known: the end of the last HDU
// they describe whole); -1 when they are no FITS file.
static int table_end(void *mem, size_t size, LONGLONG *end, LONGLONG *known,
                     LONGLONG *nrows) {
  fitsfile *f = nullptr;
  int status = 0, type = 0, found = -1;
  *known = 0;
  if (!fits_open_memfile(&f, "table", READONLY, &mem, &size, 0, nullptr,
                         &status)) {
    for (int h = 1;; h++) {
      if (fits_movabs_hdu(f, h, &type, &status)) break;
      LONGLONG head = 0, data = 0;
      if (fits_get_hduaddrll(f, &head, &data, end, &status)) break;
      *known = *end;
      if (type == BINARY_TBL || type == ASCII_TBL) {
        found = fits_get_num_rowsll(f, nrows, &status) ? -1 : 1;
        break;
      }
    }
  }
  if (found < 0 && (status == END_OF_FILE || status == NO_END)) found = 0;
  int closing = 0;
  if (f) fits_close_file(f, &closing);
  return found;
}

// A gzip-compressed FITS file, inflated into mem no further than its
// headers promise: to the end of the first table's data and one block
// more, enough to tell the end of the file or the next header from data
// the table's header does not count (which check_size then refuses). A
// small file that inflates to much more is never inflated whole. 0, or -1
// after a message.
static int inflate_table(const char *file, int fd, std::vector<char> &mem) {
  const size_t block = 2880, first_step = 16 * block;
  const size_t header_most = 4096 * block;  // beyond the last whole HDU
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    fprintf(stderr, "tavmake: %s: %s\n", file, "cannot start inflating");
    close(fd);
    return -1;
  }
  std::vector<unsigned char> in(1 << 16);
  size_t want = first_step, allow = first_step;
  LONGLONG known_before = -1;
  int limited = 0, ended = 0, rc = 0;
  const char *why = nullptr;
  while (!why) {
    while (!ended && mem.size() < want) {
      if (z.avail_in == 0) {
        ssize_t got = read(fd, in.data(), in.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          why = strerror(errno);
          break;
        }
        if (got == 0) {
          why = "the compressed data ends too soon";
          break;
        }
        z.next_in = in.data();
        z.avail_in = (uInt)got;
      }
      // Memory follows the data inflated, not the size promised.
      size_t at = mem.size();
      size_t to = std::min(want, at + std::max(at, first_step));
      to = std::min(to, at + (size_t)UINT_MAX);
      mem.resize(to);
      z.next_out = reinterpret_cast<Bytef *>(&mem[at]);
      z.avail_out = (uInt)(to - at);
      int zr = inflate(&z, Z_NO_FLUSH);
      mem.resize(to - z.avail_out);
      if (zr == Z_STREAM_END) {
        // Another member may follow, as gzip(1) writes concatenated files.
        if (z.avail_in == 0) {
          ssize_t got;
          do got = read(fd, in.data(), in.size());
          while (got < 0 && errno == EINTR);
          if (got <= 0) {
            ended = 1;
            break;
          }
          z.next_in = in.data();
          z.avail_in = (uInt)got;
        }
        inflateReset(&z);
      } else if (zr != Z_OK && zr != Z_BUF_ERROR) {
        why = z.msg ? z.msg : "damaged compressed data";
      }
    }
    if (why || ended || limited) break;
    LONGLONG end = 0, known = 0, nrows = 0;
    int found = table_end(mem.data(), mem.size(), &end, &known, &nrows);
    if (found < 0) break;  // not FITS: CFITSIO says why when it opens mem
    if (found && nrows > (LONGLONG)n_regions * max_stars) {
      // Refused before inflating what such a count promises.
      fprintf(stderr, "tavmake: %s: %lld rows, more than a catalogue holds\n",
              file, (long long)nrows);
      rc = -1;
      break;
    }
    if (found) {
      limited = 1;
      want = std::max(mem.size(), (size_t)end + block);
      continue;
    }
    // A header not yet whole: read on, a header's worth past the last HDU
    // known, more each time, up to a bound.
    if (known != known_before) allow = first_step, known_before = known;
    else allow *= 2;
    if (allow > header_most) {
      why = "a header runs on for more than 4096 blocks";
      break;
    }
    want = std::max(mem.size() + block, (size_t)known + allow);
  }
  if (why) {
    fprintf(stderr, "tavmake: %s: %s\n", file, why);
    rc = -1;
  }
  inflateEnd(&z);
  close(fd);
  return rc;
}

// An inflated file in memory; CFITSIO keeps the addresses of ptr and size.
struct mem_file {
  std::vector<char> bytes;
  void *ptr = nullptr;
  size_t size = 0;
};

// Opens the file: a FITS file as it is, a gzip-compressed one inflated as
// far as its headers say (into mem); its size in *size. Anything else is
// refused here, before CFITSIO would inflate it whole by its own means.
static int open_fits(fitsfile **f, const char *file, mem_file &mem,
                     LONGLONG *size) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "tavmake: %s: %s\n", file, strerror(errno));
    return -1;
  }
  unsigned char head[9] = {0};
  ssize_t got;
  do got = pread(fd, head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  int status = 0;
  if (got >= 2 && head[0] == 0x1f && head[1] == 0x8b) {
    std::vector<char> &b = mem.bytes;
    if (inflate_table(file, fd, b)) return -1;
    if (b.size() < 9 || memcmp(b.data(), "SIMPLE  =", 9)) {
      fprintf(stderr, "tavmake: %s: compressed, and not a FITS file\n", file);
      return -1;
    }
    mem.ptr = b.data();
    mem.size = b.size();
    *size = (LONGLONG)b.size();
    if (fits_open_memfile(f, "table", READONLY, &mem.ptr, &mem.size, 0, nullptr,
                          &status))
      return fits_fail(file, status);
    return 0;
  }
  struct stat st;
  *size = fstat(fd, &st) == 0 ? (LONGLONG)st.st_size : 0;
  close(fd);
  if (got < 9 || memcmp(head, "SIMPLE  =", 9)) {
    fprintf(stderr, "tavmake: %s: not a FITS file (nor one compressed with "
            "gzip)\n", file);
    return -1;
  }
  // The name is a file name, not CFITSIO's extended syntax of filters.
  if (fits_open_diskfile(f, file, READONLY, &status)) return fits_fail(file, status);
  return 0;
}

int read_fits(const char *file, const opts &op, std::vector<row> &rows,
              rejects &rj) {
  fitsfile *f = nullptr;
  int status = 0;
  mem_file mem;
  LONGLONG size = 0;
  if (open_fits(&f, file, mem, &size)) return -1;
  std::vector<std::string> cols = op.cols;
  cols.resize(n_fields);
  cols.push_back(op.id_col);
  fcol fc[n_fields + 1];
  LONGLONG nrows = 0;
  long chunk = 0;
  int bad = 0, type = 0;
  if (first_table(f, file, &type) || check_size(f, file, type, size) ||
      find_cols(f, file, cols, fc)) {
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
  std::vector<std::vector<std::string>> cells(n_fields + 1);
  std::vector<std::string> fld(n_fields);
  const char *names[n_fields];
  for (int i = 0; i < n_fields && bad >= 0; i++)
    names[i] = fc[i].num ? fc[i].name.c_str() : field_keys[i];
  int ids = bad >= 0 && fc[n_fields].num;
  for (LONGLONG first = 1; bad >= 0 && first <= nrows; first += chunk) {
    long n = (long)std::min<LONGLONG>(chunk, nrows - first + 1);
    for (int i = 0; i < n_fields && bad >= 0; i++) {
      cells[i].assign(n, fc[i].num ? "" : default_vals[i]);
      if (fc[i].num && (status = read_cells(f, fc[i], i, first, n, cells[i])))
        bad = fits_fail(file, status);
    }
    if (ids && bad >= 0) {
      cells[n_fields].assign(n, "");
      if ((status = read_ids(f, fc[n_fields], first, n, cells[n_fields])))
        bad = fits_fail(file, status);
    }
    for (long k = 0; bad >= 0 && k < n; k++) {
      for (int i = 0; i < n_fields; i++) fld[i] = cells[i][k];
      row r{};
      r.line = (int)(first + k);
      std::string why = parse_row(fld, r, names, 1, op);
      if (why.empty() && ids) {
        r.id = cells[n_fields][k];
        why = check_id(r.id, fc[n_fields].name);
      }
      if (!why.empty()) {
        reject(rj, r.line, why);
        continue;
      }
      rows.push_back(std::move(r));
    }
  }
  status = 0;
  fits_close_file(f, &status);
  return bad < 0 ? -1 : 0;
}
