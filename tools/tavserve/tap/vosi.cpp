// The VOSI documents of the TAP service: its tables and their columns
// (VODataService), its capabilities (TAPRegExt: the language and its
// features, the output formats, the upload method, the limits) and its
// availability.
#include "tap.h"
#include "tavtools.h"

namespace {

// Builds three XML documents as strings, with no state of its own between calls. The tables
// document walks the metadata from tap_meta() and the keys from tap_keys(), the capabilities
// document puts the configured limits into fixed text, and the availability document asks the
// catalogue for its status. Text that comes from data goes mostly through this function or elem(),
// while markup is appended as it is.
void esc(std::string *o, const std::string &s) { xml_escape(o, s, xml_utf8); }

// An empty text writes nothing, so callers can pass optional values such as a unit or a ucd
// without testing them. Only the text is escaped; pad and name must be plain markup.
void elem(std::string *o, const char *pad, const char *name, const std::string &text) {
  if (text.empty()) return;
  *o += pad;
  *o += '<';
  *o += name;
  *o += '>';
  esc(o, text);
  *o += "</";
  *o += name;
  *o += ">\n";
}

// Already escaped, so it goes into the documents as it is; escaping it once more would turn an
// "&amp;" into "&amp;amp;".
std::string base_of(const srv_conf &c) {
  std::string b;
  xml_escape(&b, base_url(c) + "tap", xml_utf8);
  return b;
}

}  // namespace

// The elements follow the order of the VODataService schema: a table's columns come before its
// foreign keys, and a column's type before its flags.
std::string tap_tables_doc(const srv_conf &c) {
  std::string o =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<vosi:tableset xmlns:vosi=\"http://www.ivoa.net/xml/VOSITables/v1.0\"\n"
      " xmlns:vs=\"http://www.ivoa.net/xml/VODataService/v1.1\"\n"
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  const std::vector<tap_meta_table> &meta = tap_meta(c);
  std::string schema;
  for (const tap_meta_table &t : meta) {
    // A schema element is opened whenever the name differs from the table before, so tap_meta()
    // has to keep the tables of one schema together. For schemas A, A, B the second table adds
    // nothing here and the third closes A and opens B.
    if (t.schema != schema) {
      if (!schema.empty()) o += " </schema>\n";
      schema = t.schema;
      o += " <schema>\n";
      elem(&o, "  ", "name", schema);
      elem(&o, "  ", "description",
           schema == "TAP_SCHEMA" ? "What this service holds, as TAP describes it"
                                  : "The TAV catalogue");
    }
    o += "  <table type=\"base_table\">\n";
    elem(&o, "   ", "name", t.name);
    elem(&o, "   ", "description", t.desc);
    for (const tap_column &k : t.cols) {
      o += "   <column>\n";
      elem(&o, "    ", "name", tap_query_name(k.name));
      elem(&o, "    ", "description", k.desc);
      elem(&o, "    ", "unit", k.unit);
      elem(&o, "    ", "ucd", k.ucd);
      elem(&o, "    ", "utype", k.utype);
      o += "    <dataType xsi:type=\"vs:VOTableType\"";
      if (!k.arraysize.empty()) o += " arraysize=\"" + k.arraysize + "\"";
      // Written by hand because it is an attribute, which elem() cannot make; it is left out when
      // the column has no xtype.
      if (!k.xtype.empty()) {
        o += " extendedType=\"";
        esc(&o, k.xtype);
        o += "\"";
      }
      o += ">" + k.datatype + "</dataType>\n";
      if (k.indexed) o += "    <flag>indexed</flag>\n";
      if (k.principal) o += "    <flag>principal</flag>\n";
      o += "   </column>\n";
    }
    // Goes through all keys for each table and keeps those that start from it, so a key is listed
    // with the table that refers, not with its target.
    for (const tap_key &key : tap_keys()) {
      if (key.from_table != t.name) continue;
      o += "   <foreignKey>\n";
      elem(&o, "    ", "targetTable", key.target_table);
      o += "    <fkColumn>\n";
      elem(&o, "     ", "fromColumn", key.from_column);
      elem(&o, "     ", "targetColumn", key.target_column);
      o += "    </fkColumn>\n";
      elem(&o, "    ", "description", key.desc);
      o += "   </foreignKey>\n";
    }
    o += "  </table>\n";
  }
  // Closes the last schema, which the loop leaves open because it closes one only when the next
  // begins.
  o += " </schema>\n</vosi:tableset>\n";
  return o;
}

std::string tap_capabilities_doc(const srv_conf &c) {
  std::string b = base_of(c);
  // One capability with its address: vosi("tables", "/tables") gives a standardID ending in
  // "#tables" and the base address followed by "/tables". b is captured by reference and put in
  // unescaped, as base_of() has escaped it.
  auto vosi = [&](const char *what, const char *path) {
    return std::string(" <capability standardID=\"ivo://ivoa.net/std/VOSI#") + what +
           "\">\n  <interface xsi:type=\"vs:ParamHTTP\">\n   <accessURL use=\"full\">" + b +
           path + "</accessURL>\n  </interface>\n </capability>\n";
  };
  std::string o =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<vosi:capabilities xmlns:vosi=\"http://www.ivoa.net/xml/VOSICapabilities/v1.0\"\n"
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
      " xmlns:vr=\"http://www.ivoa.net/xml/VOResource/v1.0\"\n"
      " xmlns:vs=\"http://www.ivoa.net/xml/VODataService/v1.1\"\n"
      " xmlns:tr=\"http://www.ivoa.net/xml/TAPRegExt/v1.0\">\n"
      " <capability standardID=\"ivo://ivoa.net/std/TAP\" xsi:type=\"tr:TableAccess\">\n"
      "  <interface xsi:type=\"vs:ParamHTTP\" role=\"std\" version=\"1.1\">\n"
      "   <accessURL use=\"base\">" + b + "</accessURL>\n"
      "  </interface>\n"
      "  <language>\n"
      "   <name>ADQL</name>\n"
      "   <version ivo-id=\"ivo://ivoa.net/std/ADQL#v2.0\">2.0</version>\n"
      "   <description>ADQL 2.0: SELECT [TOP n] with columns, arithmetic and DISTANCE; FROM the "
      "catalogue, TAP_SCHEMA or an upload joined to the catalogue by CONTAINS or DISTANCE; "
      "WHERE with comparisons, BETWEEN, AND, OR, NOT, IS NULL; ORDER BY</description>\n"
      "   <languageFeatures type=\"ivo://ivoa.net/std/TAPRegExt#features-adqlgeo\">\n";
  // The functions come from the tap_geometry table, with n_tap_geometry as its length, so the
  // document changes along with the table.
  for (int i = 0; i < n_tap_geometry; i++)
    o += std::string("    <feature><form>") + tap_geometry[i] + "</form></feature>\n";
  o += "   </languageFeatures>\n  </language>\n";
  // Formats, upload method and limits follow the language because TAPRegExt fixes this order. The
  // formats are written out here, so one added to the service has to be added to this text too.
  o += "  <outputFormat ivo-id=\"ivo://ivoa.net/std/TAPRegExt#output-votable-td\">\n"
       "   <mime>application/x-votable+xml</mime>\n   <alias>votable</alias>\n"
       "  </outputFormat>\n"
       "  <outputFormat ivo-id=\"ivo://ivoa.net/std/TAPRegExt#output-votable-binary2\">\n"
       "   <mime>application/x-votable+xml;serialization=BINARY2</mime>\n"
       "   <alias>votable/b2</alias>\n  </outputFormat>\n"
       "  <outputFormat>\n   <mime>text/csv</mime>\n   <alias>csv</alias>\n  </outputFormat>\n"
       "  <outputFormat>\n   <mime>text/tab-separated-values</mime>\n   <alias>tsv</alias>\n"
       "  </outputFormat>\n"
       "  <uploadMethod ivo-id=\"ivo://ivoa.net/std/TAPRegExt#upload-inline\"/>\n";
  // Default and hard limit are the same for both: create() in uws.cpp gives a new job the full
  // lifetime and run time, and apply() lets a client only shorten them.
  std::string life = std::to_string(c.job_lifetime), run = std::to_string(c.job_timeout);
  // For rows the two limits come from different places, the default from max_records and the hard
  // one from tap_hard_maxrec(). Uploads have one limit, in bytes, given twice.
  o += "  <retentionPeriod>\n   <default>" + life + "</default>\n   <hard>" + life +
       "</hard>\n  </retentionPeriod>\n"
       "  <executionDuration>\n   <default>" + run + "</default>\n   <hard>" + run +
       "</hard>\n  </executionDuration>\n"
       "  <outputLimit>\n   <default unit=\"row\">" + std::to_string(c.max_records) +
       "</default>\n   <hard unit=\"row\">" + std::to_string(tap_hard_maxrec(c)) +
       "</hard>\n  </outputLimit>\n"
       "  <uploadLimit>\n   <default unit=\"byte\">" + std::to_string(c.max_upload) +
       "</default>\n   <hard unit=\"byte\">" + std::to_string(c.max_upload) +
       "</hard>\n  </uploadLimit>\n"
       " </capability>\n";
  // These join the TAP capability closed just above, as siblings within the same root element.
  o += vosi("capabilities", "/capabilities");
  o += vosi("tables", "/tables");
  o += vosi("availability", "/availability");
  o += "</vosi:capabilities>\n";
  return o;
}

std::string tap_availability_doc(const srv_conf &c) {
  // The catalogue's status is asked for at each call. If it is not TAV_OK the document is still
  // complete and says "false" with a note, so a client can tell a missing catalogue from a server
  // that does not answer.
  int up = tav_catalogue_status(c.catalogue) == TAV_OK;
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<vosi:availability xmlns:vosi=\"http://www.ivoa.net/xml/VOSIAvailability/v1.0\">\n"
             " <vosi:available>") +
         (up ? "true" : "false") + "</vosi:available>\n <vosi:note>" +
         (up ? "the service accepts queries" : "the catalogue could not be opened") +
         "</vosi:note>\n</vosi:availability>\n";
}
