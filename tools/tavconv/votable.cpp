// VOTable 1.4, TABLEDATA serialisation: one RESOURCE per query, holding the
// QUERY_STATUS INFO that cone-search clients look for (OVERFLOW when tav cut
// the output short or may have), and one TABLE whose PARAMs give the search centre and
// radius when they are known.
//
// Written by hand: the document is a fixed frame around escaped values, and
// every byte that reaches it passes through xml_text, which escapes the five
// markup characters, writes bytes beyond ASCII (and tab, LF and CR, which an
// attribute value would lose) as Latin-1 character references and replaces
// the control characters that XML 1.0 cannot carry.
#include "tavconv.h"
#include "tavtools.h"

namespace {

void xml_text(FILE *out, const std::string &v) {
  std::string e;
  xml_escape(&e, v, xml_latin1_refs);
  fwrite(e.data(), 1, e.size(), out);
}

// A source identifier is the imported table's UTF-8 text: beyond ASCII it
// is a unicodeChar column, written as it is.
int sources_unicode(const conv_query &q) {
  for (const conv_row &r : q.rows)
    for (char ch : r.source_id)
      if (static_cast<unsigned char>(ch) >= 0x80) return 1;
  return 0;
}

void td_utf8(FILE *out, const std::string &v) {
  if (v.empty()) {
    fputs("<TD/>", out);
    return;
  }
  std::string e;
  xml_escape(&e, v, xml_utf8);
  fputs("<TD>", out);
  fwrite(e.data(), 1, e.size(), out);
  fputs("</TD>", out);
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

void param(FILE *out, const char *name, const char *ucd, const char *unit,
           const std::string &value, const char *desc) {
  fprintf(out, "   <PARAM name=\"%s\" datatype=\"double\" unit=\"%s\" ucd=\"%s\" value=\"", name,
          unit, ucd);
  xml_text(out, value);
  fprintf(out, "\">\n    <DESCRIPTION>%s</DESCRIPTION>\n   </PARAM>\n", desc);
}

void td(FILE *out, const std::string &v) {
  if (v.empty()) {
    fputs("<TD/>", out);
    return;
  }
  fputs("<TD>", out);
  xml_text(out, v);
  fputs("</TD>", out);
}

}  // namespace

void vot_begin(FILE *out) {
  fputs(vot_open, out);
  fputs(" <DESCRIPTION>Stars found by tav, one table per query</DESCRIPTION>\n", out);
  fputs(vot_coosys, out);
}

void vot_query(FILE *out, const conv_query &q) {
  fprintf(out, " <RESOURCE type=\"results\" name=\"query%d\">\n", q.number);
  if (q.truncated) {
    fputs("  <INFO name=\"QUERY_STATUS\" value=\"OVERFLOW\">", out);
    if (q.why.empty())
      fprintf(out, "Output truncated to %d records (-n option)", q.limit);
    else
      xml_text(out, q.why);
    fputs("</INFO>\n", out);
  } else
    fputs("  <INFO name=\"QUERY_STATUS\" value=\"OK\"/>\n", out);
  fprintf(out, "  <TABLE name=\"query%d\" nrows=\"%zu\">\n", q.number, q.rows.size());

  if (!q.c_ra.empty()) {
    param(out, "ra_centre", "pos.eq.ra;obs.field", "deg", q.c_ra, "Right ascension of the search centre");
    param(out, "dec_centre", "pos.eq.dec;obs.field", "deg", q.c_dec, "Declination of the search centre");
  }
  std::string r_hi = !conv_r_hi.empty() ? conv_r_hi : conv_default_r ? "10" : "";
  int cone = position_search(q);
  if (!r_hi.empty() && cone)
    param(out, "radius", "pos.angDistance;obs.field", "arcmin", r_hi, "Outer radius of the search");
  if (!conv_r_lo.empty() && cone)
    param(out, "inner_radius", "pos.angDistance;obs.field", "arcmin", conv_r_lo,
          "Inner radius of the search");

  int uni = needs_unicode(q);
  for (int i = 0; i < n_vot_columns; i++) {
    const vot_column &f = vot_columns[i];
    const char *type = uni && f.name[0] == 'p' && f.name[1] == 'l' ? "unicodeChar" : f.datatype;
    fprintf(out, "   <FIELD name=\"%s\" datatype=\"%s\"", f.name, type);
    if (*f.arraysize) fprintf(out, " arraysize=\"%s\"", f.arraysize);
    if (*f.unit) fprintf(out, " unit=\"%s\"", f.unit);
    fprintf(out, " ucd=\"%s\"", f.ucd);
    if (*f.ref) fprintf(out, " ref=\"%s\"", f.ref);
    fprintf(out, ">\n    <DESCRIPTION>%s</DESCRIPTION>\n   </FIELD>\n", f.desc);
  }
  if (q.has_sources) {
    const vot_column &f = vot_source_column;
    fprintf(out, "   <FIELD name=\"%s\" datatype=\"%s\" arraysize=\"%s\" ucd=\"%s\">\n"
                 "    <DESCRIPTION>%s</DESCRIPTION>\n   </FIELD>\n",
            f.name, sources_unicode(q) ? "unicodeChar" : f.datatype, f.arraysize, f.ucd, f.desc);
  }

  fputs("   <DATA>\n    <TABLEDATA>\n", out);
  for (const conv_row &r : q.rows) {
    fputs("     <TR>", out);
    const std::string mu = r.mu ? std::string(1, r.mu) : std::string();
    const std::string *v[] = {&r.id,   &r.reg,   &r.num, &r.ra,    &r.dec,
                              &r.pos_e, &r.mag,  &r.mag_e, &r.band, &r.cls,
                              &r.plate, &r.epoch, &mu,    &r.dist,  &r.pa};
    for (const std::string *s : v) td(out, *s);
    if (q.has_sources) td_utf8(out, r.source_id);
    fputs("</TR>\n", out);
  }
  fputs("    </TABLEDATA>\n   </DATA>\n  </TABLE>\n </RESOURCE>\n", out);
}

void vot_end(FILE *out, int nqueries) {
  // A VOTable needs at least one RESOURCE, also for an input without queries.
  if (nqueries == 0) fputs(" <RESOURCE type=\"results\"/>\n", out);
  fputs("</VOTABLE>\n", out);
}
