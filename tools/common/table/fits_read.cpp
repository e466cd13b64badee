// FITS binary and ASCII tables through CFITSIO: the first table of a file,
// read a block of rows at a time; scalar columns only.  What a header
// promises is checked against the file before any row is read: the rows
// and heap it counts must be there, no more and no less, the heap where it
// says.  A gzip-compressed file is inflated here, no further than its
// headers promise; a pipe is spooled to a temporary file first.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "table/table.h"
#include "tavtools.h"

// CFITSIO's own byte reads, for the checks of the fill after the rows.
extern "C" int ffgbyt(fitsfile *fptr, LONGLONG nbytes, void *buffer, int *status);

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

// A column as CFITSIO reads it: its number, type and, for text, the bytes
// of one cell (the repeat count in a binary table, the width in an ASCII
// table, whose repeat is always 1).
struct fcol {
  int num, type;
  long width;
  long repeat = 1;  // values in a cell: above 1, an array given as text "v1 v2 ..."
  int var = 0;      // an array of varying length in the heap (TFORM P or Q)
  int elem = 0;     // its bytes per value
};

// m values of a numeric or logical column from element 1 of row, with
// their null flags.  CFITSIO's status.
int read_values(fitsfile *f, const fcol &k, LONGLONG row, size_t m, std::vector<double> *v,
                std::vector<char> *nm) {
  int st = 0, any = 0;
  v->assign(m, 0);
  nm->assign(m, 0);
  if (k.type == TLOGICAL) {
    std::vector<char> b(m);
    fits_read_colnull(f, TLOGICAL, k.num, row, 1, static_cast<LONGLONG>(m), b.data(), nm->data(),
                      &any, &st);
    for (size_t i = 0; i < m; i++) (*v)[i] = b[i];
  } else {
    fits_read_colnull(f, TDOUBLE, k.num, row, 1, static_cast<LONGLONG>(m), v->data(), nm->data(),
                      &any, &st);
  }
  return st;
}

// Values [from, from + n) as TABLEDATA writes an array, blank-separated, a
// null element as NaN.
void values_text(const fcol &k, const std::vector<double> &v, const std::vector<char> &nm,
                 size_t from, size_t n, std::string *t) {
  for (size_t e = 0; e < n; e++) {
    size_t at = from + e;
    if (e) t->push_back(' ');
    if (k.type == TLOGICAL) *t += nm[at] ? "NaN" : v[at] ? "True" : "False";
    else if (nm[at] || std::isnan(v[at])) *t += "NaN";
    else if (k.type == TFLOAT) put_single(t, v[at]);
    else put_double(t, v[at]);
  }
}

// An inflated file in memory; CFITSIO keeps the addresses of ptr and size.
struct mem_file {
  std::vector<char> bytes;
  void *ptr = nullptr;
  size_t size = 0;
};

struct fits_reader : tab_reader {
  fitsfile *f = nullptr;
  mem_file mem;
  int fd = -1;  // the file or its spool, held open while CFITSIO reads it by name
  long long nrows = 0, row = 0;  // rows in the table, rows read
  long long heap_room = 0;       // bytes of the heap from THEAP to the end of PCOUNT
  std::vector<fcol> fc;
  ~fits_reader() override {
    int st = 0;
    if (f) fits_close_file(f, &st);
    if (fd >= 0) close(fd);
  }
  int next(size_t max, tab_rows *out, std::string *err, long *err_line) override {
    out->clear(fc.size());
    if (row >= nrows) return 0;
    // Text columns may be wide: a block holds at most max_block_bytes of them.
    long long rowb = 1;
    for (const fcol &k : fc) {
      if (k.var)  // at most the whole heap, or the bound of one array, in any row
        rowb += std::min<long long>(24LL * static_cast<long long>(tab_max_width),
                                    24 * heap_room / k.elem + 1);
      else
        rowb += k.type == TSTRING ? k.width + 1 : 24 * k.repeat;
    }
    long long n = std::min<long long>(static_cast<long long>(max), nrows - row);
    n = std::max(1LL, std::min<long long>(n, static_cast<long long>(max_block_bytes) / rowb));
    size_t un = static_cast<size_t>(n);
    std::vector<std::vector<std::string>> cells(fc.size(), std::vector<std::string>(un));
    std::vector<char> nul(un);
    for (size_t c = 0; c < fc.size(); c++) {
      int st = 0, any = 0;
      const fcol &k = fc[c];
      std::vector<std::string> &to = cells[c];
      if (k.type == TSTRING && !k.var && k.width == 0) {
        // A column of no bytes ("0A"): every cell empty.
      } else if (k.type == TSTRING && !k.var) {
        size_t w = static_cast<size_t>(k.width) + 1;
        std::vector<char> buf(un * w);
        std::vector<char *> p(un);
        for (size_t i = 0; i < un; i++) p[i] = &buf[i * w];
        char none[1] = "";
        fits_read_col(f, TSTRING, k.num, row + 1, 1, n, none, p.data(), &any, &st);
        // Trailing blanks are a FITS string's padding; leading ones are text.
        for (size_t i = 0; !st && i < un; i++) to[i] = trim_right(p[i]);
      } else if (k.var) {
        // One row at a time: its descriptor, checked against the heap
        // before anything is read from it.
        std::vector<double> v;
        std::vector<char> nm;
        for (size_t i = 0; !st && i < un; i++) {
          LONGLONG len = 0, off = 0, at = row + 1 + static_cast<LONGLONG>(i);
          if (fits_read_descriptll(f, k.num, at, &len, &off, &st)) break;
          if (len < 0 || off < 0 || static_cast<unsigned long long>(len) > tab_max_width ||
              off > heap_room || len * k.elem > heap_room - off) {
            *err = "column '" + cols[c].name + "': an array of " + std::to_string((long long)len) +
                   " values at " + std::to_string((long long)off) + " in a heap of " +
                   std::to_string((long long)heap_room) + " bytes";
            *err_line = static_cast<long>(at);
            return -1;
          }
          if (!len) continue;
          if (k.type == TSTRING) {
            std::vector<char> b(static_cast<size_t>(len) + 1);
            char *pb = b.data();
            char none[1] = "";
            fits_read_col(f, TSTRING, k.num, at, 1, 1, none, &pb, &any, &st);
            if (!st) to[i] = trim_right(pb);
          } else {
            st = read_values(f, k, at, static_cast<size_t>(len), &v, &nm);
            if (!st) values_text(k, v, nm, 0, static_cast<size_t>(len), &to[i]);
          }
        }
      } else if (k.repeat > 1) {
        // An array: its values as TABLEDATA writes them, blank-separated.
        size_t m = un * static_cast<size_t>(k.repeat);
        std::vector<double> v;
        std::vector<char> nm;
        st = read_values(f, k, row + 1, m, &v, &nm);
        for (size_t i = 0; !st && i < un; i++)
          values_text(k, v, nm, i * static_cast<size_t>(k.repeat), static_cast<size_t>(k.repeat),
                      &to[i]);
      } else if (k.type == TLOGICAL) {
        std::vector<char> v(un);
        fits_read_colnull(f, TLOGICAL, k.num, row + 1, 1, n, v.data(), nul.data(), &any, &st);
        for (size_t i = 0; !st && i < un; i++) to[i] = nul[i] ? "" : v[i] ? "True" : "False";
      } else if (k.type == TFLOAT || k.type == TDOUBLE) {
        std::vector<double> v(un);
        fits_read_colnull(f, TDOUBLE, k.num, row + 1, 1, n, v.data(), nul.data(), &any, &st);
        for (size_t i = 0; !st && i < un; i++) {
          if (nul[i] || std::isnan(v[i])) continue;
          // A single-precision column: the shortest text of the float.
          if (k.type == TFLOAT) put_single(&to[i], v[i]);
          else put_double(&to[i], v[i]);
        }
      } else if (k.type == TULONGLONG) {
        std::vector<unsigned long long> v(un);
        fits_read_colnull(f, TULONGLONG, k.num, row + 1, 1, n, v.data(), nul.data(), &any, &st);
        for (size_t i = 0; !st && i < un; i++) to[i] = nul[i] ? "" : std::to_string(v[i]);
      } else {
        std::vector<long long> v(un);
        fits_read_colnull(f, TLONGLONG, k.num, row + 1, 1, n, v.data(), nul.data(), &any, &st);
        for (size_t i = 0; !st && i < un; i++) to[i] = nul[i] ? "" : std::to_string(v[i]);
      }
      if (st) {
        *err = "column '" + cols[c].name + "': " + fits_msg(st);
        *err_line = static_cast<long>(row + 1);
        return -1;
      }
    }
    for (size_t i = 0; i < un; i++) {
      for (size_t c = 0; c < fc.size(); c++) out->put(cells[c][i]);
      out->end_row(static_cast<long>(row + 1 + static_cast<long long>(i)));
    }
    row += n;
    return 1;
  }
  double done() const override { return nrows > 0 ? double(row) / double(nrows) : -1; }
};

// Moves to the first table HDU, its type in *type.  "" or the reason.
std::string first_table(fitsfile *f, int *type) {
  int status = 0;
  for (int h = 1;; h++) {
    if (fits_movabs_hdu(f, h, type, &status))
      return status == END_OF_FILE ? "no table in the file" : fits_msg(status);
    if (*type == BINARY_TBL || *type == ASCII_TBL) return "";
  }
}

// The table's data must be as large as its header says: NAXIS1 * NAXIS2
// bytes of rows and PCOUNT of heap, then only fill to the end of the last
// 2880-byte block, then the next header or the end of the file.  A lowered
// NAXIS2 would otherwise drop rows without a word, and a raised one read
// the zero fill of the last block as rows of zeros: rows of zero bytes at
// the end of a binary table without heap, all within its last block, are
// that fill.  size: the file's bytes (CFITSIO's own count may have grown to
// what the header says).  "" or the reason.
std::string check_size(fitsfile *f, int type, LONGLONG size) {
  int status = 0;
  LONGLONG head = 0, data = 0, end = 0, naxis1 = 0, naxis2 = 0, pcount = 0;
  fits_get_hduaddrll(f, &head, &data, &end, &status);
  fits_read_key_lnglng(f, "NAXIS1", &naxis1, nullptr, &status);
  fits_read_key_lnglng(f, "NAXIS2", &naxis2, nullptr, &status);
  if (status) return fits_msg(status);
  fits_read_key_lnglng(f, "PCOUNT", &pcount, nullptr, &status);
  if (status == KEY_NO_EXIST) status = 0, pcount = 0;
  if (status) return fits_msg(status);
  if (naxis1 < 0 || naxis2 < 0 || pcount < 0) return "a negative NAXIS1, NAXIS2 or PCOUNT";
  LONGLONG used = data + naxis1 * naxis2 + pcount;
  auto bytes = [&](LONGLONG at, std::vector<char> &b) {
    return !b.empty() && (ffmbyt(f, at, 0 /* report EOF */, &status) ||
                          ffgbyt(f, (LONGLONG)b.size(), b.data(), &status));
  };
  if (size < end) return "the table is shorter than its header says (NAXIS2)";
  std::vector<char> fill((size_t)(end - used));
  if (bytes(used, fill)) return fits_msg(status);
  int zeros = 1, blanks = 1;
  for (char c : fill) zeros &= c == 0, blanks &= c == ' ';
  std::vector<char> next(size >= end + 9 ? 9 : 0);
  if (bytes(end, next)) return fits_msg(status);
  if (!zeros && !blanks) return "the table holds more rows than its header says (NAXIS2)";
  if (size > end && (next.empty() || memcmp(next.data(), "XTENSION=", 9)))
    return "the table holds more data than its header says (NAXIS2)";
  // The heap begins at THEAP (by default right after the rows) and lies
  // within the PCOUNT bytes after them: a THEAP inside the rows means that
  // NAXIS2 counts heap bytes as rows.
  LONGLONG theap = naxis1 * naxis2;
  fits_read_key_lnglng(f, "THEAP", &theap, nullptr, &status);
  if (status == KEY_NO_EXIST) status = 0;
  if (status) return fits_msg(status);
  char text[160];
  if (type == BINARY_TBL && pcount > 0 &&
      (theap < naxis1 * naxis2 || theap > naxis1 * naxis2 + pcount)) {
    snprintf(text, sizeof text, "the table has its heap (THEAP %lld) outside the %lld "
             "bytes after its rows: NAXIS2 or PCOUNT is wrong", (long long)theap,
             (long long)pcount);
    return text;
  }
  if (type == BINARY_TBL && pcount == 0 && naxis1 > 0 && naxis2 > 0) {
    LONGLONG from = std::max(data, end - 2880);
    std::vector<char> tail((size_t)(used - from));
    if (bytes(from, tail)) return fits_msg(status);
    size_t z = 0;
    while (z < tail.size() && tail[tail.size() - 1 - z] == 0) z++;
    LONGLONG rows = (LONGLONG)z / naxis1;
    if (rows > 0) {
      snprintf(text, sizeof text, "the table ends in %lld row%s of zero bytes, the fill "
               "of its last block: NAXIS2 counts more rows than it holds",
               (long long)rows, rows == 1 ? "" : "s");
      return text;
    }
  }
  return "";
}

// The headers are read here before CFITSIO sees them, so that no count
// in them reaches an allocation unchecked: each header's cards to its END,
// its sizes as plain integers within bounds, and the data they describe
// skipped, up to the first table.  get(off, buf, n): the bytes at off, as
// many as there are (0 past the end).  Returns 1 with the table's data
// end (its last block included) in *end and its rows in *nrows; 0 when the
// bytes end before its header does (*known: the end of the last HDU
// described whole); -1 with the reason.
constexpr long long fits_block = 2880;
constexpr long long max_header_blocks = 4096;
constexpr long long max_row_bytes = 1LL << 28;

// A card's integer value: blanks, an optional sign, at most 18 digits,
// then blanks or a comment.  1 or 0.
int card_int(const char *card, long long *v) {
  if (card[8] != '=' || card[9] != ' ') return 0;
  const char *p = card + 10, *e = card + 80;
  while (p < e && *p == ' ') p++;
  int neg = 0;
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  long long x = 0;
  int digits = 0;
  for (; p < e && *p >= '0' && *p <= '9'; p++) {
    if (++digits > 18) return 0;
    x = x * 10 + (*p - '0');
  }
  while (p < e && *p == ' ') p++;
  if (!digits || (p < e && *p != '/')) return 0;
  *v = neg ? -x : x;
  return 1;
}

template <class Get>
int walk_headers(Get get, LONGLONG *end, LONGLONG *known, LONGLONG *nrows, std::string *why) {
  *known = 0;
  long long off = 0;
  char card[81];
  card[80] = 0;
  for (int hdu = 0;; hdu++) {
    long long naxis = -1, bitpix = 0, pcount = 0, gcount = 1, tfields = -1;
    long long ax[1000] = {0};
    int table = 0, ended = 0;
    std::string xt;
    for (long long c = 0; !ended; c++) {
      if (c >= max_header_blocks * 36) {
        *why = "a header runs on for more than " + std::to_string(max_header_blocks) + " blocks";
        return -1;
      }
      ssize_t got = get(off + c * 80, card, 80);
      if (got < 0) return *why = std::strerror(errno), -1;
      if (got < 80) return 0;
      std::string key(card, 8);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      if (c == 0 && key != (hdu ? "XTENSION" : "SIMPLE")) {
        *why = hdu ? "no XTENSION card where an extension begins" : "not a FITS file";
        return -1;
      }
      long long v = 0;
      int is_int = card_int(card, &v);
      auto need = [&](long long lo, long long hi) {
        if (is_int && v >= lo && v <= hi) return 1;
        *why = "the header's " + key + " is not a whole number from " + std::to_string(lo) +
               " to " + std::to_string(hi);
        return 0;
      };
      if (key == "END") {
        ended = 1;
        off += ((c + 1) * 80 + fits_block - 1) / fits_block * fits_block;
      } else if (key == "XTENSION") {
        xt.assign(card + 10, 70);
        table = xt.compare(0, 10, "'BINTABLE'") == 0 || xt.compare(0, 7, "'TABLE ") == 0 ||
                xt.compare(0, 7, "'TABLE'") == 0;
      } else if (key == "BITPIX") {
        if (!need(-64, 64)) return -1;
        bitpix = v;
      } else if (key == "NAXIS") {
        if (!need(0, 999)) return -1;
        naxis = v;
      } else if (key.compare(0, 5, "NAXIS") == 0 && key.size() > 5 &&
                 key.find_first_not_of("0123456789", 5) == std::string::npos) {
        long long n = std::stoll(key.substr(5));
        if (n >= 1 && n <= 999) {
          if (!need(0, 1LL << 40)) return -1;
          ax[n] = v;
        }
      } else if (key == "PCOUNT") {
        if (!need(0, 1LL << 40)) return -1;
        pcount = v;
      } else if (key == "GCOUNT") {
        if (!need(0, 1 << 20)) return -1;
        gcount = v;
      } else if (key == "TFIELDS") {
        if (!need(0, 999)) return -1;
        tfields = v;
      }
    }
    if (naxis < 0 || bitpix == 0) {
      *why = "a header without BITPIX or NAXIS";
      return -1;
    }
    // The data's bytes, bounded at every step.
    long long n = naxis ? 1 : 0;
    for (long long i = 1; i <= naxis; i++) {
      if (ax[i] && n > (1LL << 50) / ax[i]) {
        *why = "the header describes more than 2^50 bytes of data";
        return -1;
      }
      n *= ax[i];
    }
    long long bytes = (bitpix < 0 ? -bitpix : bitpix) / 8 * gcount * (pcount + n);
    if (table) {
      if (naxis != 2 || bitpix != 8 || tfields < 0 || ax[1] > max_row_bytes) {
        *why = "a table header whose NAXIS, BITPIX, NAXIS1 (at most " +
               std::to_string(max_row_bytes) + " bytes a row) or TFIELDS is wrong";
        return -1;
      }
      *nrows = ax[2];
      *end = off + (bytes + fits_block - 1) / fits_block * fits_block;
      return 1;
    }
    off += (bytes + fits_block - 1) / fits_block * fits_block;
    *known = off;
  }
}

std::string too_many_rows(long long n, const tab_options &o) {
  return std::to_string(n) + " rows, more than " +
         (o.max_rows_what ? std::string(o.max_rows_what) : std::to_string(o.max_rows));
}

// The headers up to the first table, walked before CFITSIO opens the file.
// "" or the reason.
template <class Get>
std::string precheck(Get get, long long size, const tab_options &o) {
  LONGLONG end = 0, known = 0, nrows = 0;
  std::string why;
  int found = walk_headers(get, &end, &known, &nrows, &why);
  if (found < 0) return why;
  if (found == 0) return known >= size ? "no table in the file" : "the file ends inside a header";
  if (nrows > o.max_rows) return too_many_rows(nrows, o);
  return "";
}

// A gzip-compressed FITS file, inflated into mem no further than its
// headers promise: to the end of the first table's data and one block
// more, enough to tell the end of the file or the next header from data
// the table's header does not count (which check_size then refuses).  A
// small file that inflates to much more is never inflated whole.  "" or
// the reason.
std::string inflate_table(int fd, std::vector<char> &mem, const tab_options &o) {
  const size_t block = 2880, first_step = 16 * block;
  const size_t header_most = 4096 * block;  // beyond the last whole HDU
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "cannot start inflating";
  std::vector<unsigned char> in(1 << 16), out(1 << 16);
  size_t want = first_step, allow = first_step;
  LONGLONG known_before = -1;
  int limited = 0, ended = 0;
  std::string why;
  while (why.empty()) {
    while (!ended && mem.size() < want) {
      if (z.avail_in == 0) {
        ssize_t got = read(fd, in.data(), in.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          why = std::strerror(errno);
          break;
        }
        if (got == 0) {
          why = "the compressed data ends too soon";
          break;
        }
        z.next_in = in.data();
        z.avail_in = (uInt)got;
      }
      // Memory follows the data inflated, not the size promised: each
      // piece goes through a buffer of its own and is appended.
      size_t room = std::min(out.size(), want - mem.size());
      z.next_out = out.data();
      z.avail_out = (uInt)room;
      int zr = inflate(&z, Z_NO_FLUSH);
      mem.insert(mem.end(), out.data(), out.data() + (room - z.avail_out));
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
        break;
      }
    }
    if (!why.empty() || ended || limited) break;
    LONGLONG end = 0, known = 0, nrows = 0;
    auto get = [&](long long at, char *to, size_t n) -> ssize_t {
      if (at < 0 || (size_t)at >= mem.size()) return 0;
      size_t k = std::min(n, mem.size() - (size_t)at);
      std::memcpy(to, mem.data() + at, k);
      return (ssize_t)k;
    };
    int found = walk_headers(get, &end, &known, &nrows, &why);
    if (found < 0) break;
    if (found && nrows > o.max_rows) {
      why = too_many_rows(nrows, o);  // before inflating what such a count promises
      break;
    }
    if (found && (unsigned long long)end > o.max_inflated) {
      why = "the compressed table inflates to " + std::to_string((long long)end) +
            " bytes, more than " + std::to_string(o.max_inflated) + ": uncompress it first";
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
  inflateEnd(&z);
  return why;
}

// Opens the file on r->f: a FITS file as it is (a pipe spooled first), a
// gzip-compressed one inflated as far as its headers say.  Anything else is
// refused here, before CFITSIO would inflate it whole by its own means.
// The file's size in *size.  "" or the reason.
std::string open_file(fits_reader *r, const char *name, const tab_options &o, LONGLONG *size) {
  int fd = std::strcmp(name, "-") == 0 ? fcntl(0, F_DUPFD_CLOEXEC, 3)
                                       : open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::string e = std::strerror(errno);
    if (fd >= 0) close(fd);
    return e;
  }
  r->fd = fd;
  if (S_ISDIR(st.st_mode)) return "a directory, not a table";
  // Standard input that is a file is read through its descriptor.
  std::string path = std::strcmp(name, "-") == 0 ? tab_fd_path(fd) : name;
  if (!S_ISREG(st.st_mode)) {
    std::string e;
    int sp = tab_spool(fd, &e);
    if (sp < 0) return e;
    close(fd);
    r->fd = fd = sp;
    path = tab_fd_path(sp);
    if (fstat(fd, &st) != 0) return std::strerror(errno);
  }
  unsigned char head[9] = {0};
  ssize_t got;
  do got = pread(fd, head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  int status = 0;
  if (got >= 2 && head[0] == 0x1f && head[1] == 0x8b) {
    std::vector<char> &b = r->mem.bytes;
    std::string e = inflate_table(fd, b, o);
    if (!e.empty()) return e;
    if (b.size() < 9 || memcmp(b.data(), "SIMPLE  =", 9)) return "compressed, and not a FITS file";
    auto get = [&](long long at, char *to, size_t n) -> ssize_t {
      if (at < 0 || (size_t)at >= b.size()) return 0;
      size_t k = std::min(n, b.size() - (size_t)at);
      std::memcpy(to, b.data() + at, k);
      return (ssize_t)k;
    };
    std::string why = precheck(get, (long long)b.size(), o);
    if (!why.empty()) return why;
    r->mem.ptr = b.data();
    r->mem.size = b.size();
    *size = (LONGLONG)b.size();
    if (fits_open_memfile(&r->f, "table", READONLY, &r->mem.ptr, &r->mem.size, 0, nullptr,
                          &status)) {
      r->f = nullptr;
      return fits_msg(status);
    }
    return "";
  }
  *size = (LONGLONG)st.st_size;
  if (got < 9 || memcmp(head, "SIMPLE  =", 9)) return "not a FITS file (nor one compressed with gzip)";
  {
    // Read a block at a time for the walk of the headers.
    std::vector<char> blk(fits_block);
    long long blk_at = -1;
    ssize_t blk_len = 0;
    auto get = [&](long long at, char *to, size_t n) -> ssize_t {
      long long b0 = at / fits_block * fits_block;
      if (b0 != blk_at) {
        do blk_len = pread(fd, blk.data(), blk.size(), b0);
        while (blk_len < 0 && errno == EINTR);
        if (blk_len < 0) return -1;
        blk_at = b0;
      }
      long long from = at - b0;
      if (from >= blk_len) return 0;
      size_t k = std::min(n, (size_t)(blk_len - from));
      std::memcpy(to, blk.data() + from, k);
      return (ssize_t)k;
    };
    std::string why = precheck(get, (long long)st.st_size, o);
    if (!why.empty()) return why;
  }
  // The name is a file name, not CFITSIO's extended syntax of filters.
  if (fits_open_diskfile(&r->f, path.c_str(), READONLY, &status)) {
    r->f = nullptr;
    return fits_msg(status);
  }
  return "";
}

}  // namespace

std::unique_ptr<tab_reader> open_fits(const char *name, std::string *err, const tab_options &o) {
  std::unique_ptr<fits_reader> r(new fits_reader);
  LONGLONG size = 0;
  int type = 0, st = 0;
  std::string e = open_file(r.get(), name, o, &size);
  if (e.empty()) e = first_table(r->f, &type);
  if (e.empty()) e = check_size(r->f, type, size);
  if (!e.empty()) {
    *err = e;
    return nullptr;
  }
  int ncols = 0;
  fits_get_num_rowsll(r->f, &r->nrows, &st);
  fits_get_num_cols(r->f, &ncols, &st);
  if (st) {
    *err = fits_msg(st);
    return nullptr;
  }
  {
    // The heap lies from THEAP (after the rows by default) to the end of
    // PCOUNT; check_size has put THEAP within it.
    LONGLONG naxis1 = 0, pcount = 0, theap = 0;
    int s3 = 0;
    fits_read_key_lnglng(r->f, "NAXIS1", &naxis1, nullptr, &s3);
    if (fits_read_key_lnglng(r->f, "PCOUNT", &pcount, nullptr, &s3)) s3 = 0, pcount = 0;
    theap = naxis1 * r->nrows;
    if (fits_read_key_lnglng(r->f, "THEAP", &theap, nullptr, &s3)) s3 = 0;
    r->heap_room = std::max<long long>(0, naxis1 * r->nrows + pcount - theap);
  }
  if (r->nrows > o.max_rows) {
    *err = too_many_rows(r->nrows, o);
    return nullptr;
  }
  if (static_cast<size_t>(ncols) > tab_max_columns) {
    *err = std::to_string(ncols) + " columns, more than " + std::to_string(tab_max_columns);
    return nullptr;
  }
  for (int i = 1; i <= ncols; i++) {
    char key[FLEN_KEYWORD], val[FLEN_VALUE] = "", unit[FLEN_VALUE] = "";
    int typecode = 0;
    LONGLONG repeat = 0, width = 0;
    fits_get_eqcoltypell(r->f, i, &typecode, &repeat, &width, &st);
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
    fcol k{i, typecode, 0};
    if (typecode == TSTRING) {
      // One string per row: its bytes are the repeat count in a binary
      // table and the field's width in an ASCII table (repeat 1 there).
      LONGLONG bytes = type == ASCII_TBL ? width : repeat;
      if (type == BINARY_TBL && width > 0 && width < repeat) {
        *err = "column '" + c.name + "' holds an array of strings; scalar columns only";
        return nullptr;
      }
      if (bytes < 0 || static_cast<unsigned long long>(bytes) > tab_max_width) {
        *err = "column '" + c.name + "': a text of " + std::to_string((long long)bytes) +
               " bytes; at most " + std::to_string(tab_max_width);
        return nullptr;
      }
      c.kind = k_text;
      c.width = static_cast<int>(bytes);
      k.width = static_cast<long>(bytes);
    } else if (typecode < 0 && (-typecode == TSTRING || -typecode == TLOGICAL ||
                                (-typecode != TBIT && -typecode != TCOMPLEX &&
                                 -typecode != TDBLCOMPLEX))) {
      // An array of varying length: its values as text, read row by row.
      k.type = -typecode;
      k.var = 1;
      int t = k.type;
      k.elem = t == TSTRING || t == TLOGICAL || t == TBYTE || t == TSBYTE ? 1
               : t == TSHORT || t == TUSHORT ? 2
               : t == TLONGLONG || t == TULONGLONG || t == TDOUBLE ? 8 : 4;
      if (k.type != TSTRING && k.type != TLOGICAL && k.type != TFLOAT) k.type = TDOUBLE;
      c.kind = k_text;
    } else if (repeat < 1 || typecode <= 0 || typecode == TBIT || typecode == TCOMPLEX ||
               typecode == TDBLCOMPLEX) {
      *err = "column '" + c.name + "' holds bits or complex numbers, which are not read";
      return nullptr;
    } else if (repeat > 1) {
      if (static_cast<unsigned long long>(repeat) > tab_max_width) {
        *err = "column '" + c.name + "': an array of " + std::to_string((long long)repeat) +
               " values; at most " + std::to_string(tab_max_width);
        return nullptr;
      }
      c.kind = k_text;  // its values as text, as a VOTable's TABLEDATA holds them
      k.repeat = static_cast<long>(repeat);
    } else if (typecode == TLOGICAL) {
      c.kind = k_bool;
    } else if (typecode == TFLOAT) {
      c.kind = k_float;
    } else if (typecode == TDOUBLE) {
      c.kind = k_double;
    } else {
      c.kind = k_int;
      c.int_bytes = typecode == TBYTE || typecode == TSBYTE || typecode == TSHORT ? 2
                    : typecode == TLONGLONG || typecode == TULONGLONG ? 8 : 4;
      // TZERO-shifted unsigned 32-bit values need the next size up.
      if (typecode == TULONG || typecode == TUINT) c.int_bytes = 8;
      if (typecode == TUSHORT) c.int_bytes = 4;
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
