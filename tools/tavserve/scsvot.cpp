// The cone-search documents: the result VOTable (1.4, TABLEDATA) with the
// QUERY_STATUS that clients read, the error document, the metadata answer
// (the fields without rows), the capabilities record, and the CSV and TSV
// tables, which are tavconv's.
//
// The columns are those of every VOTable of the tools (tools/common); the
// three that the cone-search protocol requires carry its UCD1 words
// (ID_MAIN, POS_EQ_RA_MAIN, POS_EQ_DEC_MAIN).
#include "serve.h"
#include "tavtools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The service's answers show the columns by VERB, with the protocol's
// UCDs for the identifier and the position.
const vot_column *fields = vot_columns;
const int nfields = n_vot_columns;

const std::string head = std::string(vot_open) + vot_coosys;

// Columns of an identifier look-up stop before the distance.
int shown(const vot_column &f, int verb, int by_id) {
  if (f.verb > verb) return 0;
  return !by_id || (strcmp(f.name, "dist") != 0 && strcmp(f.name, "pa") != 0);
}

void add_fields(std::string *o, int verb, int by_id) {
  for (int i = 0; i < nfields; i++) {
    const vot_column &f = fields[i];
    if (!shown(f, verb, by_id)) continue;
    *o += "   <FIELD name=\"";
    *o += f.name;
    *o += "\" ID=\"";
    *o += f.name;
    *o += "\" datatype=\"";
    *o += *f.scs_type ? f.scs_type : f.datatype;
    *o += "\"";
    if (*f.arraysize) *o += std::string(" arraysize=\"") + f.arraysize + "\"";
    if (*f.unit) *o += std::string(" unit=\"") + f.unit + "\"";
    *o += std::string(" ucd=\"") + (*f.scs_ucd ? f.scs_ucd : f.ucd) + "\"";
    if (*f.ref) *o += std::string(" ref=\"") + f.ref + "\"";
    *o += ">\n    <DESCRIPTION>";
    *o += f.desc;
    *o += "</DESCRIPTION>\n   </FIELD>\n";
  }
}

// The FIELD elements of each VERB, with and without the distance columns,
// written once.
const std::string &field_block(int verb, int by_id) {
  static const std::vector<std::string> blocks = [] {
    std::vector<std::string> b;
    for (int v = 0; v <= 3; v++)
      for (int id = 0; id < 2; id++) {
        std::string o;
        add_fields(&o, v, id);
        b.push_back(o);
      }
    return b;
  }();
  return blocks[(verb < 0 ? 0 : verb > 3 ? 3 : verb) * 2 + (by_id ? 1 : 0)];
}

// The column of the imported table's identifiers, after the others.
void add_source_field(std::string *o) {
  const vot_column &f = vot_source_column;
  *o += std::string("   <FIELD name=\"") + f.name + "\" ID=\"" + f.name + "\" datatype=\"unicodeChar\"" +
        " arraysize=\"" + f.arraysize + "\" ucd=\"" + f.ucd + "\">\n    <DESCRIPTION>" + f.desc +
        "</DESCRIPTION>\n   </FIELD>\n";
}

constexpr int plate_col = 10;

std::string fmt_g(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

const char damaged_text[] =
    "some of the cone could not be read (a damaged region file); these are the stars of the rest";

std::string vot_result(const srv_search &s, const srv_result &r) {
  std::string o = head;
  o += " <RESOURCE type=\"results\">\n";
  if (r.overflow)
    o += "  <INFO name=\"QUERY_STATUS\" value=\"OVERFLOW\">More stars match; the first " +
         std::to_string(s.limit) + " by " + sort_name(s.sort_col) + " are returned</INFO>\n";
  else
    o += "  <INFO name=\"QUERY_STATUS\" value=\"OK\"/>\n";
  if (r.damaged)
    o += std::string("  <INFO name=\"Warning\" value=\"") + damaged_text + "\"/>\n";
  o += "  <TABLE name=\"results\" nrows=\"" + std::to_string(r.q.rows.size()) + "\">\n";
  o += field_block(s.verb, s.by_id);
  if (r.q.has_sources) add_source_field(&o);
  o += "   <DATA>\n    <TABLEDATA>\n";
  o.reserve(o.size() + r.q.rows.size() * 200 + 64);
  for (const conv_row &w : r.q.rows) {
    const std::string mu = w.mu ? std::string(1, w.mu) : std::string();
    const std::string *v[] = {&w.id,    &w.reg,   &w.num,  &w.ra,   &w.dec,
                              &w.pos_e, &w.mag,   &w.mag_e, &w.band, &w.cls,
                              &w.plate, &w.epoch, &mu,     &w.dist, &w.pa};
    o += "     <TR>";
    for (int i = 0; i < nfields; i++) {
      if (!shown(fields[i], s.verb, s.by_id)) continue;
      if (v[i]->empty()) {
        o += "<TD/>";
      } else {
        o += "<TD>";
        // Only the plate is text; the rest are numbers and flags.
        if (i == plate_col)
          xml_escape(&o, *v[i], xml_latin1);
        else
          o += *v[i];
        o += "</TD>";
      }
    }
    if (r.q.has_sources) {
      if (w.source_id.empty()) {
        o += "<TD/>";
      } else {
        o += "<TD>";
        xml_escape(&o, w.source_id, xml_utf8);
        o += "</TD>";
      }
    }
    o += "</TR>\n";
  }
  o += "    </TABLEDATA>\n   </DATA>\n  </TABLE>\n </RESOURCE>\n</VOTABLE>\n";
  return o;
}

std::string vot_error(const std::string &reason) {
  std::string esc;
  xml_escape(&esc, reason, xml_latin1);
  return std::string(head) + " <RESOURCE type=\"results\">\n" +
         "  <INFO name=\"QUERY_STATUS\" value=\"ERROR\">" + esc + "</INFO>\n" +
         "  <INFO ID=\"Error\" name=\"Error\" value=\"" + esc + "\"/>\n" +
         " </RESOURCE>\n</VOTABLE>\n";
}

std::string vot_metadata(int verb) {
  std::string o = head;
  o += " <RESOURCE type=\"results\">\n  <INFO name=\"QUERY_STATUS\" value=\"OK\"/>\n";
  o += "  <PARAM name=\"RA\" datatype=\"double\" unit=\"deg\" ucd=\"pos.eq.ra\" value=\"0\">\n"
       "   <DESCRIPTION>Right ascension of the cone centre (J2000)</DESCRIPTION>\n  </PARAM>\n"
       "  <PARAM name=\"DEC\" datatype=\"double\" unit=\"deg\" ucd=\"pos.eq.dec\" value=\"0\">\n"
       "   <DESCRIPTION>Declination of the cone centre (J2000)</DESCRIPTION>\n  </PARAM>\n"
       "  <PARAM name=\"SR\" datatype=\"double\" unit=\"deg\" ucd=\"pos.angDistance\" value=\"0\">\n"
       "   <DESCRIPTION>Radius of the cone</DESCRIPTION>\n  </PARAM>\n";
  o += "  <TABLE name=\"results\">\n";
  add_fields(&o, verb, 0);
  o += "   <DATA>\n    <TABLEDATA>\n    </TABLEDATA>\n   </DATA>\n  </TABLE>\n </RESOURCE>\n"
       "</VOTABLE>\n";
  return o;
}

std::string capabilities(const std::string &base, const srv_conf &c) {
  std::string b;
  xml_escape(&b, base, xml_latin1);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<vosi:capabilities xmlns:vosi=\"http://www.ivoa.net/xml/VOSICapabilities/v1.0\"\n"
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
         " xmlns:vs=\"http://www.ivoa.net/xml/VODataService/v1.1\"\n"
         " xmlns:cs=\"http://www.ivoa.net/xml/ConeSearch/v1.0\">\n"
         " <capability standardID=\"ivo://ivoa.net/std/VOSI#capabilities\">\n"
         "  <interface xsi:type=\"vs:ParamHTTP\">\n"
         "   <accessURL use=\"full\">" + b + "capabilities</accessURL>\n"
         "  </interface>\n </capability>\n"
         " <capability standardID=\"ivo://ivoa.net/std/ConeSearch\" xsi:type=\"cs:ConeSearch\">\n"
         "  <interface xsi:type=\"vs:ParamHTTP\" role=\"std\">\n"
         "   <accessURL use=\"base\">" + b + "scs?</accessURL>\n"
         "  </interface>\n"
         "  <maxSR>" + fmt_g(c.max_radius) + "</maxSR>\n  <maxRecords>" +
         std::to_string(c.max_records) + "</maxRecords>\n"
         "  <verbosity>true</verbosity>\n"
         "  <testQuery><ra>10</ra><dec>20</dec><sr>0.1</sr></testQuery>\n"
         " </capability>\n</vosi:capabilities>\n";
}

std::string table_text(const srv_result &r, char sep) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (!f) return std::string();
  csv_begin(f, sep, r.q.has_sources);
  int bad;
  std::string err;
  int ok = csv_query(f, sep, r.q, &bad, &err);
  fclose(f);
  std::string out = ok && buf ? std::string(buf, len) : std::string();
  free(buf);
  return out;
}
