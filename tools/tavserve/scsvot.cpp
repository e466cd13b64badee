// The cone-search documents beside the answers of rows.cpp: the error
// document, the metadata answer (the fields without rows) and the
// capabilities record.
#include "serve.h"
#include "tavtools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const std::string head = std::string(vot_open) + vot_coosys;

std::string fmt_g(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::string vot_error(const std::string &reason) {
  // The reason may quote the request (a source identifier): UTF-8 as sent.
  std::string esc;
  xml_escape(&esc, reason, xml_utf8);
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
  // The FIELDs end with the start of the data.
  o += field_block(verb, 0);
  o += "    </TABLEDATA>\n   </DATA>\n  </TABLE>\n </RESOURCE>\n</VOTABLE>\n";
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

