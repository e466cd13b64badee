// CSV (RFC 4180 quoting) and TSV (tabs, no quoting) tables, written a row
// at a time.
#include "tavmatch.h"

namespace {

// Writes one cell. Quotes go on only when the separator is a comma and the value holds a comma, a
// quote or a line end, or begins or ends with a space, which some readers would trim. Inner quotes
// are doubled: 5" comes out as "5""".
void put_field(FILE *out, char sep, const std::string &v) {
  int quoted = sep == ',' && (v.find_first_of(",\"\r\n") != std::string::npos ||
                              (!v.empty() && (v.front() == ' ' || v.back() == ' ')));
  if (!quoted) {
    fwrite(v.data(), 1, v.size(), out);
    return;
  }
  fputc('"', out);
  for (char c : v) {
    if (c == '"') fputc('"', out);
    fputc(c, out);
  }
  fputc('"', out);
}

struct csv_writer_t : tm_writer {
  FILE *out;
  char sep;
  std::vector<std::string> names;
  csv_writer_t(FILE *o, char s) : out(o), sep(s) {}
  // Tab output is never quoted, so a tab or line end inside a value would shift the cells after
  // it; such a value fails the row instead.
  int check(const std::string &v, std::string *err) {
    if (sep == '\t' && v.find_first_of("\t\r\n") != std::string::npos) {
      *err = "a value holds a tab or line end, which TSV cannot carry (use --to csv)";
      return 0;
    }
    return 1;
  }
  // The header goes through row, so column names get the same quoting and tab check as the cells.
  int begin(const std::vector<tm_column> &cols, std::string *err) override {
    std::vector<std::string> v;
    for (const tm_column &c : cols) v.push_back(c.name);
    return row(v, err);
  }
  int row(const std::vector<std::string> &cells, std::string *err) override {
    for (size_t i = 0; i < cells.size(); i++) {
      if (!check(cells[i], err)) return 0;
      if (i) fputc(sep, out);
      put_field(out, sep, cells[i]);
    }
    fputc('\n', out);
    return 1;
  }
  int end(std::string *) override { return 1; }
};

}  // namespace

std::unique_ptr<tm_writer> csv_writer(FILE *out, char sep) {
  return std::unique_ptr<tm_writer>(new csv_writer_t(out, sep));
}
