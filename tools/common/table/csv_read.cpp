// CSV (RFC 4180: a header row, quoted fields with doubled quotes, CR LF or
// LF line ends) and TSV (tabs, no quoting) tables, read a row at a time.
// Every record and field count is bounded.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "table/table.h"

namespace {

constexpr size_t max_record = 1 << 20;  // bytes of one record
constexpr size_t max_fields = 10000;

struct csv_reader : tab_reader {
  FILE *f = nullptr;
  int own = 0;
  char sep;
  long line = 1;         // the line the next byte is on
  long long pos = 0, size = -1;
  size_t nfields = 0;
  std::vector<std::string> rec;  // the record being read, its strings reused

  // Bytes read ahead of the parsing.
  std::vector<char> buf = std::vector<char>(1 << 20);
  size_t bpos = 0, blen = 0;

  ~csv_reader() override {
    if (own && f) fclose(f);
  }

  int getb() {
    if (bpos >= blen) {
      blen = fread(buf.data(), 1, buf.size(), f);
      bpos = 0;
      if (!blen) return EOF;
    }
    return static_cast<unsigned char>(buf[bpos++]);
  }
  void ungetb() { bpos--; }  // the byte getb gave last

  // The common record, whole in the buffer and without a quote: split at
  // once.  1 when it was, 0 to leave it to the byte-by-byte reading.
  int quick(std::vector<std::string> *rec) {
    const char *b = buf.data() + bpos;
    size_t avail = blen - bpos;
    const char *nl = static_cast<const char *>(std::memchr(b, '\n', std::min(avail, max_record)));
    if (!nl || (sep == ',' && std::memchr(b, '"', nl - b))) return 0;
    const char *end = nl;
    if (end > b && end[-1] == '\r') end--;
    size_t k = 0;
    for (const char *p = b;;) {
      const char *q = static_cast<const char *>(std::memchr(p, sep, end - p));
      if (!q) q = end;
      if (k == rec->size()) {
        if (k >= max_fields) return 0;
        rec->emplace_back();
      }
      (*rec)[k++].assign(p, q - p);
      if (q == end) break;
      p = q + 1;
    }
    rec->resize(k);
    pos += nl - b + 1;
    bpos += nl - b + 1;
    line++;
    return 1;
  }

  // One record into *rec.  1, 0 at the end of the input, -1 with a message.
  int record(std::vector<std::string> *rec, long *start, std::string *err, long *err_line) {
    *start = line;
    if (bpos < blen && quick(rec)) return 1;
    rec->assign(1, std::string());
    int c = getb();
    if (c == EOF) return ferror(f) ? (*err = "read error", *err_line = 0, -1) : 0;
    size_t bytes = 0;
    int quoted = 0, was_quoted = 0;
    for (;; c = getb()) {
      if (c != EOF) pos++;
      if (++bytes > max_record) {
        *err = "a record longer than " + std::to_string(max_record) + " bytes";
        *err_line = *start;
        return -1;
      }
      std::string &fld = rec->back();
      if (quoted) {
        if (c == EOF) {
          *err = ferror(f) ? "read error" : "a quoted field is not closed";
          *err_line = *start;
          return -1;
        }
        if (c == '"') {
          int d = getb();
          if (d == '"') {
            pos++;
            fld.push_back('"');
            continue;
          }
          quoted = 0;
          if (d != EOF) ungetb();
          continue;
        }
        if (c == '\n') line++;
        fld.push_back(static_cast<char>(c));
        continue;
      }
      if (c == EOF || c == '\n') {
        if (c == '\n') line++;
        if (!fld.empty() && fld.back() == '\r' && !was_quoted) fld.pop_back();
        return 1;
      }
      if (c == '\r' && was_quoted) {
        // CR LF after a closing quote
        continue;
      }
      if (c == sep) {
        if (rec->size() >= max_fields) {
          *err = "more than " + std::to_string(max_fields) + " fields";
          *err_line = *start;
          return -1;
        }
        rec->emplace_back();
        was_quoted = 0;
        continue;
      }
      if (sep == ',' && c == '"') {
        // Only a field that begins with a quote is quoted; a quote
        // further in is kept as it stands, as most writers mean it.
        if (fld.empty() && !was_quoted) {
          quoted = was_quoted = 1;
          continue;
        }
      }
      if (was_quoted) {
        *err = "text after the closing quote of a field";
        *err_line = line;
        return -1;
      }
      fld.push_back(static_cast<char>(c));
    }
  }

  int next(size_t max, tab_rows *out, std::string *err, long *err_line) override {
    out->clear(nfields);
    long start;
    while (!out->full(max)) {
      int r = record(&rec, &start, err, err_line);
      if (r < 0) return -1;
      if (r == 0) break;
      if (rec.size() == 1 && rec[0].empty()) continue;  // a blank line
      if (rec.size() != nfields) {
        *err = std::to_string(rec.size()) + " fields, the header has " + std::to_string(nfields);
        *err_line = start;
        return -1;
      }
      for (const std::string &v : rec) out->put(v);
      out->end_row(start);
    }
    return out->size() ? 1 : 0;
  }

  double done() const override { return size > 0 ? double(pos) / double(size) : -1; }
};

}  // namespace

FILE *open_text(const char *name, int *own, long long *size, std::string *err) {
  *own = 0;
  *size = -1;
  if (std::strcmp(name, "-") == 0) return stdin;
  FILE *f = fopen(name, "rb");
  if (!f) {
    *err = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fileno(f), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      fclose(f);
      *err = "a directory, not a table";
      return nullptr;
    }
    if (S_ISREG(st.st_mode)) *size = st.st_size;
  }
  *own = 1;
  return f;
}

std::unique_ptr<tab_reader> open_csv(const char *name, char sep, std::string *err,
                                       const tab_options &) {
  std::unique_ptr<csv_reader> r(new csv_reader);
  r->sep = sep;
  r->f = open_text(name, &r->own, &r->size, err);
  if (!r->f) return nullptr;
  std::vector<std::string> hdr;
  long start, el = 0;
  // A byte-order mark before the header is no part of the first name.
  int c1 = r->getb();
  if (c1 == 0xef) {
    int c2 = r->getb(), c3 = r->getb();
    if (c2 != 0xbb || c3 != 0xbf) {
      *err = "1: not a text table";
      return nullptr;
    }
    r->pos = 3;
  } else if (c1 != EOF) {
    r->ungetb();
  }
  int got = r->record(&hdr, &start, err, &el);
  if (got < 0) {
    if (el) *err = std::to_string(el) + ": " + *err;
    return nullptr;
  }
  if (got == 0) {
    *err = "an empty file: no header row";
    return nullptr;
  }
  for (const std::string &h : hdr) {
    tab_column c;
    c.name = h;
    r->cols.push_back(c);
  }
  r->nfields = hdr.size();
  return r;
}

