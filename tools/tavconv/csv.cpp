// CSV (RFC 4180 quoting) and TSV: one header row, then the stars of every
// query, each row led by the number of its query and by the truncation flag
// of that query, so that one file read by any table reader keeps the queries
// apart.  Records end with a line feed.
#include "tavconv.h"

namespace {

constexpr const char *cols[] = {"query", "truncated", "id",      "region",   "star", "ra",
                                "dec",   "pos_err",   "mag",     "mag_err",  "band", "class",
                                "plate", "epoch",     "multiple", "dist",    "pa"};

// Bytes beyond ASCII are read as Latin-1, as in the VOTable, and written
// as UTF-8, which table readers expect.
void put_bytes(FILE *out, const std::string &v, int quoted) {
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      fputc(0xc0 | (c >> 6), out);
      fputc(0x80 | (c & 0x3f), out);
    } else {
      if (quoted && c == '"') fputc('"', out);
      fputc(c, out);
    }
  }
}

// Text that is UTF-8 already (the imported table's identifiers).
void put_utf8(FILE *out, char sep, const std::string &v) {
  int quoted = sep == ',' && v.find_first_of(",\"\r\n") != std::string::npos;
  if (quoted) fputc('"', out);
  for (char c : v) {
    if (quoted && c == '"') fputc('"', out);
    fputc(c, out);
  }
  if (quoted) fputc('"', out);
}

// RFC 4180: a field holding a separator, a quote or a line end is quoted,
// with its quotes doubled.
void put_field(FILE *out, char sep, const std::string &v) {
  int quoted = sep == ',' && v.find_first_of(",\"\r\n") != std::string::npos;
  if (quoted) fputc('"', out);
  put_bytes(out, v, quoted);
  if (quoted) fputc('"', out);
}

}  // namespace

void csv_begin(FILE *out, char sep, int with_sources) {
  for (size_t i = 0; i < sizeof cols / sizeof cols[0]; i++) {
    if (i) fputc(sep, out);
    fputs(cols[i], out);
  }
  if (with_sources) {
    fputc(sep, out);
    fputs("source_id", out);
  }
  fputc('\n', out);
}

int csv_query(FILE *out, char sep, const conv_query &q, int *bad_line, std::string *err) {
  // TSV has no quoting: a tab or line end inside a value cannot be carried.
  // Only the plate text can hold one; check before writing anything.
  if (sep == '\t')
    for (const conv_row &r : q.rows)
      if (r.plate.find_first_of("\t\r\n") != std::string::npos) {
        *bad_line = r.line;
        *err = "the plate text holds a tab or line end, which TSV cannot carry (use --to csv)";
        return 0;
      }
  std::string qn = std::to_string(q.number);
  const std::string tr = q.truncated ? "True" : "False";
  for (const conv_row &r : q.rows) {
    std::string mu = r.mu == 'T' ? "True" : r.mu == 'F' ? "False" : "";
    // Ten digits read as a number by every table reader, which drops the
    // leading zeros; "RRRRR-SSSSS" stays text and is what tav -g accepts.
    std::string id = r.id.substr(0, 5) + "-" + r.id.substr(5);
    const std::string *v[] = {&qn,      &tr,     &id,   &r.reg,   &r.num,   &r.ra,
                              &r.dec,   &r.pos_e, &r.mag, &r.mag_e, &r.band,  &r.cls,
                              &r.plate, &r.epoch, &mu,    &r.dist,  &r.pa};
    for (size_t i = 0; i < sizeof v / sizeof v[0]; i++) {
      if (i) fputc(sep, out);
      put_field(out, sep, *v[i]);
    }
    if (q.has_sources) {
      fputc(sep, out);
      put_utf8(out, sep, r.source_id);
    }
    fputc('\n', out);
  }
  return 1;
}
