// VOTable 1.4, TABLEDATA serialisation, through the table layer's writer:
// one RESOURCE per query, holding the QUERY_STATUS INFO that cone-search
// clients look for (OVERFLOW when tav cut the output short or may have),
// and one TABLE whose PARAMs give the search centre and radius when they
// are known.  tav's own texts (the plate) are bytes read as Latin-1; the
// imported table's identifiers are UTF-8.
#include "table/write.h"
#include "tavconv.h"
#include "tavtools.h"

namespace {

void put(FILE *out, std::string *buf) {
  fwrite(buf->data(), 1, buf->size(), out);
  buf->clear();
}

// A source identifier is the imported table's UTF-8 text: beyond ASCII it
// is a unicodeChar column, written as it is.
int sources_unicode(const conv_query &q) {
  for (const conv_row &r : q.rows)
    for (char ch : r.source_id)
      if (static_cast<unsigned char>(ch) >= 0x80) return 1;
  return 0;
}

// A plate text beyond plain ASCII needs the unicodeChar type; so does one
// with a control character, which is written as U+FFFD.
int needs_unicode(const conv_query &q) {
  for (const conv_row &r : q.rows)
    for (char ch : r.plate) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return 1;
    }
  return 0;
}

// A header without a position line, or lines without distances, tell an
// identifier search, which has no radius.  A query with neither says nothing.
int position_search(const conv_query &q) {
  if (!q.c_ra.empty()) return 1;
  if (q.has_header) return 0;
  return q.rows.empty() || !q.rows[0].dist.empty();
}

vot_param param(const char *name, const char *ucd, const char *unit, const std::string &value,
                const char *desc) {
  return vot_param{name, "double", unit, ucd, value, desc};
}

}  // namespace

std::string dashed_id(const std::string &ten) {
  if (ten.size() != 10) return ten;
  return ten.substr(0, 5) + "-" + ten.substr(5);
}

void conv_vot_begin(FILE *out) {
  std::string b;
  vot_head(&b, "Stars found by tav, one table per query");
  put(out, &b);
}

void conv_vot_query(FILE *out, const conv_query &q) {
  std::string b;
  vot_resource(&b, "query" + std::to_string(q.number));
  if (q.truncated)
    vot_info(&b, "QUERY_STATUS", "OVERFLOW",
             q.why.empty() ? "Output truncated to " + std::to_string(q.limit) + " records (-n option)"
                           : q.why);
  else
    vot_info(&b, "QUERY_STATUS", "OK", "");
  vot_table(&b, "query" + std::to_string(q.number), static_cast<long long>(q.rows.size()));

  if (!q.c_ra.empty()) {
    vot_param_at(&b, param("ra_centre", "pos.eq.ra;obs.field", "deg", q.c_ra,
                           "Right ascension of the search centre"), 3);
    vot_param_at(&b, param("dec_centre", "pos.eq.dec;obs.field", "deg", q.c_dec,
                           "Declination of the search centre"), 3);
  }
  std::string r_hi = !conv_r_hi.empty() ? conv_r_hi : conv_default_r ? "10" : "";
  int cone = position_search(q);
  if (!r_hi.empty() && cone)
    vot_param_at(&b, param("radius", "pos.angDistance;obs.field", "arcmin", r_hi,
                           "Outer radius of the search"), 3);
  if (!conv_r_lo.empty() && cone)
    vot_param_at(&b, param("inner_radius", "pos.angDistance;obs.field", "arcmin", conv_r_lo,
                           "Inner radius of the search"), 3);

  std::vector<vot_field> fields;
  for (int i = 0; i < n_vot_columns; i++) fields.push_back(vot_field_of(vot_columns[i], 0));
  if (needs_unicode(q)) fields[vot_plate_column].datatype = "unicodeChar";
  if (q.has_sources) {
    vot_field f = vot_field_of(vot_source_column, 0);
    f.text = xml_utf8;
    if (sources_unicode(q)) f.datatype = "unicodeChar";
    fields.push_back(f);
  }
  std::string err;
  vot_fields(&b, fields, &err);  // the fixed columns: always VOTable's types

  std::vector<std::string_view> cells;
  for (const conv_row &r : q.rows) {
    const std::string mu = r.mu ? std::string(1, r.mu) : std::string();
    const std::string id = dashed_id(r.id);
    cells = {id,      r.reg,   r.num, r.ra,   r.dec,  r.pos_e, r.mag, r.mag_e,
             r.band,  r.cls,   r.plate, r.epoch, mu,   r.dist,  r.pa};
    if (q.has_sources) cells.push_back(r.source_id);
    vot_row(&b, fields, cells.data(), cells.size());
    if (b.size() >= (1 << 16)) put(out, &b);
  }
  vot_table_end(&b);
  vot_resource_end(&b);
  put(out, &b);
}

void conv_vot_end(FILE *out, int nqueries) {
  std::string b;
  // A VOTable needs at least one RESOURCE, also for an input without queries.
  if (nqueries == 0) b += " <RESOURCE type=\"results\"/>\n";
  vot_end(&b);
  put(out, &b);
}
