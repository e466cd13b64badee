// The cone-search documents beside the answers of rows.cpp: the error
// document, the metadata answer (the fields without rows) and the
// capabilities record.
#include "serve.h"
#include "table/write.h"
#include "tavtools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Six significant digits without trailing zeros: a max_radius of 10 comes out as "10" and 0.5 as
// "0.5", where std::to_string would give "10.000000". The longest result, such as "-1.79769e+308",
// fits the buffer easily.
std::string fmt_g(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

// Builds the whole document in memory, so it suits only a failure known before an answer's head
// has gone out; later ones are told by answer_tail.
std::string vot_error(const std::string &reason) {
  // The reason may quote the request (a source identifier): UTF-8 as sent.
  std::string o;
  vot_head(&o, "");
  vot_resource(&o, "");
  vot_info(&o, "QUERY_STATUS", "ERROR", reason);
  // The reason is given a second time, here as the value of an INFO of its own rather than as the
  // text beside the status.
  vot_info(&o, "Error", reason, "", "Error");
  vot_resource_end(&o);
  vot_end(&o);
  return o;
}

// Runs no search: verb only picks the columns, through the same field_block as real answers, so
// the two must stay in step.
std::string vot_metadata(int verb) {
  std::string o;
  vot_head(&o, "");
  vot_resource(&o, "");
  vot_info(&o, "QUERY_STATUS", "OK", "");
  vot_param_at(&o, {"RA", "double", "deg", "pos.eq.ra", "0",
                    "Right ascension of the cone centre (J2000)"}, 2);
  vot_param_at(&o, {"DEC", "double", "deg", "pos.eq.dec", "0",
                    "Declination of the cone centre (J2000)"}, 2);
  vot_param_at(&o, {"SR", "double", "deg", "pos.angDistance", "0", "Radius of the cone"}, 2);
  vot_table(&o, "results", -1);
  // The FIELDs end with the start of the data.
  o += field_block(verb, 0);
  vot_table_end(&o);
  vot_resource_end(&o);
  vot_end(&o);
  return o;
}

// The paths are appended to base as they stand, so base must end with a slash: "/tav/" gives
// "/tav/scs?". The limits come from c, max_radius already in degrees.
std::string capabilities(const std::string &base, const srv_conf &c) {
  std::string b;
  // An ampersand or angle bracket in base would otherwise break the XML around it.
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

