// The tables of a search answer, written a piece at a time into the
// caller's buffer: the head (which needs the count of rows and whether
// stars were left out), one row per star straight from the library's
// record, and the tail.  VOTable (1.4, TABLEDATA, the cone-search
// columns by VERB), CSV (RFC 4180) and TSV with the columns of tavconv's
// tables.  Identifiers are written "RRRRR-NNNNN"; magnitudes and errors
// as the shortest text of their single-precision value, positions and
// distances as the shortest text of the double.
#include <cmath>
#include <cstring>

#include "serve.h"
#include "tavtools.h"

namespace {

const vot_column *fields = vot_columns;
const int nfields = n_vot_columns;
constexpr int plate_col = 10;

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
    // The identifier is written with its dash: eleven characters.
    const char *size = i == 0 ? "11" : f.arraysize;
    if (*size) *o += std::string(" arraysize=\"") + size + "\"";
    if (*f.unit) *o += std::string(" unit=\"") + f.unit + "\"";
    *o += std::string(" ucd=\"") + (*f.scs_ucd ? f.scs_ucd : f.ucd) + "\"";
    if (*f.ref) *o += std::string(" ref=\"") + f.ref + "\"";
    *o += ">\n    <DESCRIPTION>";
    *o += i == 0 ? "TAV identifier: region number and star number, five digits each, "
                   "joined by a dash"
                 : f.desc;
    *o += "</DESCRIPTION>\n   </FIELD>\n";
  }
}

void add_source_field(std::string *o) {
  const vot_column &f = vot_source_column;
  *o += std::string("   <FIELD name=\"") + f.name + "\" ID=\"" + f.name +
        "\" datatype=\"unicodeChar\"" + " arraysize=\"" + f.arraysize + "\" ucd=\"" + f.ucd +
        "\">\n    <DESCRIPTION>" + f.desc + "</DESCRIPTION>\n   </FIELD>\n";
}

const char csv_cols[] =
    "query,truncated,id,region,star,ra,dec,pos_err,mag,mag_err,band,class,plate,epoch,"
    "multiple,dist,pa";

void put_int(std::string *o, long v) {
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%ld", v);
  o->append(buf, static_cast<size_t>(n));
}

// A text field of a CSV row: quoted (its quotes doubled) when it holds a
// comma, a quote or a line end.  latin1: bytes beyond ASCII are Latin-1
// (the plate) and written as UTF-8; else the text is UTF-8 already.
void put_text(std::string *o, char sep, const char *s, size_t n, int latin1) {
  int quoted = 0;
  for (size_t i = 0; sep == ',' && i < n && !quoted; i++) quoted = strchr(",\"\r\n", s[i]) && s[i];
  if (quoted) *o += '"';
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (latin1 && c >= 0x80) {
      *o += static_cast<char>(0xc0 | (c >> 6));
      *o += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      if (quoted && c == '"') *o += '"';
      *o += static_cast<char>(c);
    }
  }
  if (quoted) *o += '"';
}

// TSV has no quoting: a tab or line end cannot be carried.
int tsv_safe(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (s[i] == '\t' || s[i] == '\r' || s[i] == '\n') return 0;
  return 1;
}

void vot_row(std::string *o, const srv_search &s, int has_sources, const tav_star &st) {
  char id[16];
  tav_star_id(&st, id);
  size_t plate_n = strnlen(st.plate, sizeof st.plate);
  *o += "     <TR>";
  for (int i = 0; i < nfields; i++) {
    if (!shown(fields[i], s.verb, s.by_id)) continue;
    switch (i) {
    case 0: *o += "<TD>"; *o += id; break;
    case 1: *o += "<TD>"; put_int(o, st.region); break;
    case 2: *o += "<TD>"; put_int(o, st.number); break;
    case 3: *o += "<TD>"; put_double(o, st.ra); break;
    case 4: *o += "<TD>"; put_double(o, st.dec); break;
    case 5: *o += "<TD>"; put_single(o, st.pos_err); break;
    case 6: *o += "<TD>"; put_single(o, st.mag); break;
    case 7: *o += "<TD>"; put_single(o, st.mag_err); break;
    case 8:
      if (st.band < 0) {
        *o += "<TD/>";
        continue;
      }
      *o += "<TD>";
      put_int(o, st.band);
      break;
    case 9: *o += "<TD>"; put_int(o, st.cls); break;
    case plate_col:
      if (!plate_n) {
        *o += "<TD/>";
        continue;
      }
      *o += "<TD>";
      xml_escape(o, st.plate, plate_n, xml_latin1);
      break;
    case 11:
      if (std::isnan(st.epoch)) {
        *o += "<TD/>";
        continue;
      }
      *o += "<TD>";
      put_double(o, st.epoch);
      break;
    case 12: *o += st.multiple == 'T' ? "<TD>T" : "<TD>F"; break;
    case 13: *o += "<TD>"; put_double(o, st.dist); break;
    case 14: *o += "<TD>"; put_double(o, st.pa); break;
    }
    *o += "</TD>";
  }
  if (has_sources) {
    if (!st.source_id || !*st.source_id) {
      *o += "<TD/>";
    } else {
      *o += "<TD>";
      xml_escape(o, st.source_id, strlen(st.source_id), xml_utf8);
      *o += "</TD>";
    }
  }
  *o += "</TR>\n";
}

int table_row(std::string *o, char sep, const srv_search &s, int has_sources, int overflow,
              const tav_star &st) {
  size_t plate_n = strnlen(st.plate, sizeof st.plate);
  size_t src_n = st.source_id ? strlen(st.source_id) : 0;
  if (sep == '\t' && (!tsv_safe(st.plate, plate_n) || !tsv_safe(st.source_id, src_n))) return 0;
  char id[16];
  tav_star_id(&st, id);
  *o += '1';  // the query number of tavconv's tables: one query here
  *o += sep;
  *o += overflow ? "True" : "False";
  *o += sep;
  *o += id;
  *o += sep;
  put_int(o, st.region);
  *o += sep;
  put_int(o, st.number);
  *o += sep;
  put_double(o, st.ra);
  *o += sep;
  put_double(o, st.dec);
  *o += sep;
  put_single(o, st.pos_err);
  *o += sep;
  put_single(o, st.mag);
  *o += sep;
  put_single(o, st.mag_err);
  *o += sep;
  if (st.band >= 0) put_int(o, st.band);
  *o += sep;
  put_int(o, st.cls);
  *o += sep;
  put_text(o, sep, st.plate, plate_n, 1);
  *o += sep;
  if (!std::isnan(st.epoch)) put_double(o, st.epoch);
  *o += sep;
  *o += st.multiple == 'T' ? "True" : "False";
  *o += sep;
  if (!s.by_id) put_double(o, st.dist);
  *o += sep;
  if (!s.by_id) put_double(o, st.pa);
  if (has_sources) {
    *o += sep;
    put_text(o, sep, st.source_id ? st.source_id : "", src_n, 0);
  }
  *o += '\n';
  return 1;
}

}  // namespace

const char damaged_text[] =
    "some of the cone could not be read (a damaged region file); these are the stars of the rest";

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

void answer_head(std::string *o, int fmt, const srv_search &s, const answer_info &a) {
  if (fmt == fmt_csv || fmt == fmt_tsv) {
    char sep = fmt == fmt_csv ? ',' : '\t';
    for (const char *p = csv_cols; *p; p++) *o += *p == ',' ? sep : *p;
    if (a.has_sources) {
      *o += sep;
      *o += "source_id";
    }
    *o += '\n';
    return;
  }
  *o += vot_open;
  *o += vot_coosys;
  *o += " <RESOURCE type=\"results\">\n";
  if (a.overflow) {
    *o += "  <INFO name=\"QUERY_STATUS\" value=\"OVERFLOW\">More stars match; the first ";
    put_int(o, s.limit);
    *o += " by ";
    *o += sort_name(s.sort_col);
    *o += " are returned</INFO>\n";
  } else {
    *o += "  <INFO name=\"QUERY_STATUS\" value=\"OK\"/>\n";
  }
  if (a.damaged) *o += std::string("  <INFO name=\"Warning\" value=\"") + damaged_text + "\"/>\n";
  *o += "  <TABLE name=\"results\" nrows=\"";
  put_int(o, a.rows);
  *o += "\">\n";
  *o += field_block(s.verb, s.by_id);
  if (a.has_sources) add_source_field(o);
  *o += "   <DATA>\n    <TABLEDATA>\n";
}

int answer_row(std::string *o, int fmt, const srv_search &s, const answer_info &a,
               const tav_star &st) {
  if (fmt == fmt_votable) {
    vot_row(o, s, a.has_sources, st);
    return 1;
  }
  return table_row(o, fmt == fmt_csv ? ',' : '\t', s, a.has_sources, a.overflow, st);
}

void answer_tail(std::string *o, int fmt, const std::string *error) {
  if (fmt != fmt_votable) return;
  *o += "    </TABLEDATA>\n   </DATA>\n  </TABLE>\n";
  if (error) {
    // The rows above are not the whole answer.
    *o += "  <INFO name=\"QUERY_STATUS\" value=\"ERROR\">";
    xml_escape(o, *error, xml_utf8);
    *o += "</INFO>\n";
  }
  *o += " </RESOURCE>\n</VOTABLE>\n";
}
