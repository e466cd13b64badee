// Text tables, read a record at a time: CSV as RFC 4180 has it (fields in
// double quotes, "" for a quote, line ends and separators inside quotes),
// TSV, and the blank-separated tables of tavmake import.  A byte-order mark
// before the first record is dropped, CR LF ends a record as LF does, and
// every record and field count is bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "table/table.h"

namespace {

int is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

tab_text::tab_text(int fd, const std::string &head, const tab_text_options &o)
    : fd_(fd), opt_(o), buf_(head.begin(), head.end()) {
  sep_ = o.sep;
}

tab_text::~tab_text() {
  if (own_ && fd_ >= 0) close(fd_);
}

// At least n bytes from at_ in the buffer, unless the input ends first.
// 0, or -1 on a read error (errno kept in err_).
int tab_text::fill(size_t n) {
  while (buf_.size() - at_ < n && !eof_) {
    if (at_ > 0 && at_ >= buf_.size() / 2) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(at_));
      at_ = 0;
    }
    size_t have = buf_.size();
    size_t want = std::max<size_t>(1 << 16, n - (have - at_));
    buf_.resize(have + want);
    ssize_t got;
    do got = read(fd_, buf_.data() + have, want);
    while (got < 0 && errno == EINTR);
    buf_.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got < 0) {
      errno_ = errno;
      return -1;
    }
    if (got == 0) eof_ = 1;
  }
  return 0;
}

int tab_text::peek() {
  if (at_ >= buf_.size() && (fill(1) < 0 || at_ >= buf_.size())) return -1;
  return static_cast<unsigned char>(buf_[at_]);
}

// The separator of the record at at_ for the automatic choice: ',' when it
// holds a comma outside quotes, else runs of blanks.
char tab_text::guess_sep() {
  if (fill(opt_.max_record + 2) < 0) return ' ';
  int quoted = 0;
  for (size_t i = at_; i < buf_.size() && i - at_ <= opt_.max_record; i++) {
    char c = buf_[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == ',') return ',';
    else if (!quoted && c == '\n') break;
  }
  return ' ';
}

// Skips to the end of the line (past its line end), for a record that is
// refused, so that the next can be read: quotes are not counted, since the
// record's own went wrong.
void tab_text::skip_record() {
  for (int c; (c = peek()) >= 0;) {
    at_++;
    pos_++;
    if (c == '\n') {
      line_++;
      return;
    }
  }
}

int tab_text::next(std::vector<std::string> *f, long *line, std::string *err) {
  for (;;) {
    f->clear();
    *line = line_;
    if (!started_) {
      started_ = 1;
      if (fill(3) < 0) return *err = std::strerror(errno_), -1;
      if (buf_.size() - at_ >= 3 && std::memcmp(buf_.data() + at_, "\xef\xbb\xbf", 3) == 0) {
        at_ += 3;
        pos_ += 3;
      }
    }
    int c = peek();
    if (c < 0) {
      if (errno_) return *err = std::strerror(errno_), -1;
      return 0;
    }
    char sep = sep_ ? sep_ : guess_sep();
    // With comments, a line of blanks or whose first byte past blanks is
    // '#' is no record.
    if (opt_.comments) {
      if (fill(opt_.max_record + 2) < 0) return *err = std::strerror(errno_), -1;
      size_t i = at_;
      while (i < buf_.size() && i - at_ <= opt_.max_record && is_blank(buf_[i])) i++;
      if (i - at_ <= opt_.max_record && (i >= buf_.size() || buf_[i] == '\n' || buf_[i] == '#')) {
        if (skip_line() < 0) {
          *err = "a record longer than " + std::to_string(opt_.max_record) + " bytes";
          return -3;
        }
        continue;
      }
    }
    size_t bytes = 0;
    last_sep_ = sep;
    had_tab_ = had_space_ = 0;
    int r = fields(f, sep, &bytes, err);
    if (r == -3) {
      *err = "a record longer than " + std::to_string(opt_.max_record) + " bytes";
      return -3;
    }
    if (r == -2) skip_record();
    return r;
  }
}

// Skips a comment line (no quotes in it), its line end too; -1 when it
// is longer than the bound.
int tab_text::skip_line() {
  size_t n = 0;
  for (int c; (c = peek()) >= 0;) {
    at_++;
    pos_++;
    if (c == '\n') {
      line_++;
      return 0;
    }
    if (++n > opt_.max_record) return -1;
  }
  return 0;
}

// The fields of one record.  1; -2 for a record that cannot be read (its
// rest then skipped); -3 when it is longer than the bound; -1 on a read
// error.
int tab_text::fields(std::vector<std::string> *f, char sep, size_t *bytes, std::string *err) {
  int blank_sep = sep == ' ';
  int trim = opt_.trim || blank_sep;
  int quoted = 0;
  auto take = [&]() {
    // The blanks outside quotes, for a caller that picks the separator.
    char ch = buf_[at_];
    if (!quoted) had_tab_ |= ch == '\t', had_space_ |= ch == ' ';
    at_++;
    pos_++;
    return ++*bytes <= opt_.max_record;
  };
  auto is_sep = [&](int c) { return blank_sep ? c >= 0 && is_blank(static_cast<char>(c)) : c == sep; };
  for (;;) {
    // Blanks before a field (not the separator itself).
    if (trim)
      for (int c; (c = peek()) >= 0 && is_blank(static_cast<char>(c)) && (blank_sep || c != sep);)
        if (!take()) return -3;
    int c = peek();
    if (blank_sep && (c < 0 || c == '\n')) {
      // Blanks after the last field end the record.
      if (c == '\n') {
        take();
        line_++;
      }
      if (f->empty()) f->emplace_back();
      return 1;
    }
    if (f->size() >= tab_max_columns) {
      *err = "more than " + std::to_string(tab_max_columns) + " fields";
      return -2;
    }
    f->emplace_back();
    std::string &v = f->back();
    if (opt_.quotes && c == '"') {
      if (!take()) return -3;
      quoted = 1;
      for (;;) {
        c = peek();
        if (c < 0) {
          if (errno_) return *err = std::strerror(errno_), -1;
          *err = "quoted field " + std::to_string(f->size()) + " is not closed";
          return -2;
        }
        if (!take()) return -3;
        if (c == '"') {
          if (peek() == '"') {
            if (!take()) return -3;
            v.push_back('"');
            continue;
          }
          break;
        }
        if (c == '\n') line_++;
        v.push_back(static_cast<char>(c));
      }
      quoted = 0;
      if (trim)
        for (; (c = peek()) >= 0 && is_blank(static_cast<char>(c)) && !is_sep(c) ;)
          if (!take()) return -3;
      c = peek();
      // CR LF after the closing quote ends the record.
      if (c == '\r' && !blank_sep) {
        if (!take()) return -3;
        c = peek();
        if (c != '\n' && c >= 0) {
          *err = "text after the closing quote of field " + std::to_string(f->size());
          return -2;
        }
      }
      if (c >= 0 && c != '\n' && !is_sep(c)) {
        *err = "text after the closing quote of field " + std::to_string(f->size());
        return -2;
      }
    } else {
      // An unquoted field runs to the separator or the line end; a quote
      // further in is kept as it stands, as most writers mean it.
      for (; (c = peek()) >= 0 && c != '\n' && !is_sep(c);) {
        if (!take()) return -3;
        v.push_back(static_cast<char>(c));
      }
      if (c == '\n' && !v.empty() && v.back() == '\r') v.pop_back();
      if (c < 0 && errno_) return *err = std::strerror(errno_), -1;
      if (trim) {
        size_t e = v.size();
        while (e && is_blank(v[e - 1])) e--;
        v.resize(e);
      }
    }
    c = peek();
    if (c < 0) {
      if (errno_) return *err = std::strerror(errno_), -1;
      return 1;
    }
    if (c == '\n') {
      take();
      line_++;
      return 1;
    }
    // The separator: one, or a run of blanks.
    if (!take()) return -3;
    if (blank_sep)
      for (; (c = peek()) >= 0 && is_blank(static_cast<char>(c));)
        if (!take()) return -3;
  }
}

namespace {

// The table reader of CSV and TSV: the header row names the columns, every
// row has as many fields.
struct csv_reader : tab_reader {
  std::unique_ptr<tab_text> in;
  tab_options opt;
  long long size = -1, rows = 0;
  size_t nfields = 0;
  std::vector<std::string> rec;
  std::vector<int> nan_missing;  // by column: "nan" is a missing value (ECSV's floats)

  int next(size_t max, tab_rows *out, std::string *err, long *err_line) override {
    out->clear(nfields);
    long start;
    while (!out->full(max)) {
      int r = in->next(&rec, &start, err);
      if (r < 0) {
        *err_line = r == -1 ? 0 : start;
        return -1;
      }
      if (r == 0) break;
      if (rec.size() == 1 && rec[0].empty()) continue;  // a blank line
      if (rec.size() != nfields) {
        *err = std::to_string(rec.size()) + " fields, the header has " + std::to_string(nfields);
        *err_line = start;
        return -1;
      }
      if (++rows > opt.max_rows) {
        *err = std::to_string(rows) + " rows, more than " +
               (opt.max_rows_what ? std::string(opt.max_rows_what) : std::to_string(opt.max_rows));
        *err_line = start;
        return -1;
      }
      for (size_t c = 0; c < rec.size(); c++) {
        const std::string &v = rec[c];
        int nan = c < nan_missing.size() && nan_missing[c] && (v == "nan" || v == "NaN" || v == "NAN");
        out->put(nan ? std::string() : v);
      }
      out->end_row(start);
    }
    return out->size() ? 1 : 0;
  }

  double done() const override { return size > 0 ? double(in->pos()) / double(size) : -1; }
};

}  // namespace

int open_input(const char *name, long long *size, std::string *err) {
  *size = -1;
  int fd = std::strcmp(name, "-") == 0 ? fcntl(0, F_DUPFD_CLOEXEC, 3)
                                       : open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *err = std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    *err = "a directory, not a table";
    return -1;
  }
  if (S_ISREG(st.st_mode)) *size = st.st_size;
  return fd;
}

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

std::unique_ptr<tab_reader> tab_text_rows(std::unique_ptr<tab_text> in,
                                          std::vector<tab_column> cols, long long size,
                                          const tab_options &o, std::vector<int> nan_missing) {
  std::unique_ptr<csv_reader> r(new csv_reader);
  r->in = std::move(in);
  r->cols = std::move(cols);
  r->nfields = r->cols.size();
  r->size = size;
  r->opt = o;
  r->nan_missing = std::move(nan_missing);
  return r;
}

std::unique_ptr<tab_reader> open_csv(const char *name, char sep, std::string *err,
                                     const tab_options &o) {
  long long size;
  int fd = open_input(name, &size, err);
  if (fd < 0) return nullptr;
  tab_text_options to;
  to.sep = sep;
  to.quotes = sep == ',';  // TSV has no quoting
  std::unique_ptr<tab_text> in(new tab_text(fd, "", to));
  in->own_fd();
  std::vector<std::string> hdr;
  long start;
  int got = in->next(&hdr, &start, err);
  if (got < 0) {
    if (got != -1) *err = std::to_string(start) + ": " + *err;
    return nullptr;
  }
  if (got == 0) {
    *err = "an empty file: no header row";
    return nullptr;
  }
  std::vector<tab_column> cols(hdr.size());
  for (size_t i = 0; i < hdr.size(); i++) cols[i].name = hdr[i];
  return tab_text_rows(std::move(in), std::move(cols), size, o);
}
