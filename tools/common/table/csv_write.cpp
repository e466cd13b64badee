// CSV (RFC 4180) and TSV records, a row at a time into a caller's buffer,
// and the whole table into a file.  Records end with a line feed.
#include <cerrno>
#include <cstring>

#include "table/write.h"

// Turns rows of text cells into CSV or TSV lines and writes them to a stdio stream in blocks. The
// record function appends one line to a string; the writer gathers such lines in its buffer. Its
// begin must come first, as it stores the column names that errors quote, and end writes what is
// left. Nothing here flushes or closes the stream.
int csv_record(std::string *out, char sep, const std::string_view *cells, size_t n, size_t *bad) {
  // Checked before the first append, so a refused row leaves no partial line in out.
  if (sep == '\t')
    for (size_t i = 0; i < n; i++)
      if (cells[i].find_first_of("\t\r\n") != std::string_view::npos) {
        *bad = i;
        return 0;
      }
  for (size_t i = 0; i < n; i++) {
    std::string_view v = cells[i];
    if (i) *out += sep;
    // A blank at either end is quoted too: readers strip unquoted ones.
    int quoted = sep == ',' && (v.find_first_of(",\"\r\n") != std::string_view::npos ||
                                (!v.empty() && (v.front() == ' ' || v.back() == ' ')));
    if (!quoted) {
      out->append(v.data(), v.size());
      continue;
    }
    *out += '"';
    for (char c : v) {
      // Inner quotes are doubled: a"b goes out as "a""b".
      if (c == '"') *out += '"';
      *out += c;
    }
    *out += '"';
  }
  *out += '\n';
  return 1;
}

namespace {

struct csv_file_writer : tab_writer {
  FILE *out;
  char sep;
  std::vector<std::string> names;
  std::vector<std::string_view> cells;
  std::string buf;
  csv_file_writer(FILE *o, char s) : out(o), sep(s) {}
  int put(std::string *err) {
    if (fwrite(buf.data(), 1, buf.size(), out) != buf.size()) {
      *err = std::string("cannot write the output: ") + std::strerror(errno);
      return 0;
    }
    buf.clear();
    return 1;
  }
  int record(std::string *err) {
    size_t bad = 0;
    if (!csv_record(&buf, sep, cells.data(), cells.size(), &bad)) {
      *err = "column '" + names[bad < names.size() ? bad : 0].substr(0, 64) +
             "': a value holds a tab or line end, which TSV cannot carry (use --to csv)";
      return 0;
    }
    // Rows wait until 65536 bytes have gathered, so a write error may surface only at a later row
    // or in end.
    return buf.size() >= (1 << 16) ? put(err) : 1;
  }
  int begin(const std::vector<tab_column> &cols, std::string *err) override {
    for (const tab_column &c : cols) names.push_back(c.name);
    // Views are taken once names is complete, since a push_back could move its strings.
    cells.assign(names.begin(), names.end());
    return record(err) && put(err);
  }
  int row(const std::vector<std::string> &c, std::string *err) override {
    cells.assign(c.begin(), c.end());
    return record(err);
  }
  int end(std::string *err) override { return put(err); }
};

}  // namespace

std::unique_ptr<tab_writer> csv_writer(FILE *out, char sep) {
  return std::unique_ptr<tab_writer>(new csv_file_writer(out, sep));
}
