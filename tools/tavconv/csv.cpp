// CSV (RFC 4180 quoting) and TSV through the table layer's record writer:
// one header row, then the stars of every query, each row led by the
// number of its query and by the truncation flag of that query, so that
// one file read by any table reader keeps the queries apart.
#include "table/write.h"
#include "tavconv.h"

namespace {

constexpr const char *cols[] = {"query", "truncated", "id",      "region",   "star", "ra",
                                "dec",   "pos_err",   "mag",     "mag_err",  "band", "class",
                                "plate", "epoch",     "multiple", "dist",    "pa"};
constexpr size_t n_cols = sizeof cols / sizeof cols[0];

// tav's bytes beyond ASCII are read as Latin-1, as in the VOTable, and
// written as UTF-8, which table readers expect.
std::string utf8_of_latin1(const std::string &v) {
  std::string o;
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      o += static_cast<char>(0xc0 | (c >> 6));
      o += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      o += ch;
    }
  }
  return o;
}

void put(FILE *out, std::string *buf) {
  fwrite(buf->data(), 1, buf->size(), out);
  buf->clear();
}

}  // namespace

void csv_begin(FILE *out, char sep, int with_sources) {
  std::vector<std::string_view> v(cols, cols + n_cols);
  if (with_sources) v.push_back("source_id");
  std::string b;
  size_t bad;
  csv_record(&b, sep, v.data(), v.size(), &bad);
  put(out, &b);
}

int csv_query(FILE *out, char sep, const conv_query &q, int *bad_line, std::string *err) {
  // TSV has no quoting: a tab or line end inside a value cannot be carried.
  // The query is written whole or not at all (its rows are in memory).
  std::string b;
  std::string qn = std::to_string(q.number);
  const std::string tr = q.truncated ? "True" : "False";
  std::vector<std::string_view> v;
  for (const conv_row &r : q.rows) {
    std::string mu = r.mu == 'T' ? "True" : r.mu == 'F' ? "False" : "";
    // Ten digits read as a number by every table reader, which drops the
    // leading zeros; "RRRRR-NNNNN" stays text and is what tav -g accepts.
    std::string id = dashed_id(r.id), plate = utf8_of_latin1(r.plate);
    v = {qn, tr, id, r.reg, r.num, r.ra, r.dec, r.pos_e, r.mag, r.mag_e, r.band, r.cls,
         plate, r.epoch, mu, r.dist, r.pa};
    if (q.has_sources) v.push_back(r.source_id);
    size_t bad;
    if (!csv_record(&b, sep, v.data(), v.size(), &bad)) {
      *bad_line = r.line;
      *err = std::string("the ") + (bad < n_cols ? cols[bad] : "source_id") +
             " text holds a tab or line end, which TSV cannot carry (use --to csv)";
      return 0;
    }
  }
  put(out, &b);
  return 1;
}
