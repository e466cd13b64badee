// VOTable: the output written as one TABLEDATA table.
#include <cmath>

#include "tavmatch.h"
#include "tavtools.h"

namespace {

// Escapes the whole value into a buffer first, then writes it by its length, so markup characters
// in names, units or cells cannot break the XML.
void text(FILE *out, const std::string &v) {
  std::string e;
  xml_escape(&e, v, xml_utf8);
  fwrite(e.data(), 1, e.size(), out);
}

// The calls must come as begin, then row for each line, then end: begin opens the elements that
// end closes, and keeps the columns that row looks up by cell index. The stream is borrowed;
// nothing here closes it.
struct vot_writer_t : tm_writer {
  FILE *out;
  std::vector<tm_column> cols;
  explicit vot_writer_t(FILE *o) : out(o) {}
  int begin(const std::vector<tm_column> &c, std::string *) override {
    cols = c;
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<VOTABLE version=\"1.4\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
          " xmlns=\"http://www.ivoa.net/xml/VOTable/v1.3\"\n"
          " xsi:schemaLocation=\"http://www.ivoa.net/xml/VOTable/v1.3 "
          "http://www.ivoa.net/xml/VOTable/v1.4\">\n"
          " <COOSYS ID=\"J2000\" system=\"eq_FK5\" equinox=\"J2000\"/>\n"
          " <RESOURCE type=\"results\">\n"
          "  <TABLE name=\"tavmatch\">\n"
          "   <DESCRIPTION>Rows of the input joined with the TAV stars within the radius</DESCRIPTION>\n",
          out);
    for (const tm_column &f : cols) {
      std::string type = f.votype, size = f.arraysize;
      // An empty votype means the input declared none, so type and size are derived from the
      // column's kind; otherwise both go out as they were given.
      if (type.empty()) {
        switch (f.kind) {
          case k_text: type = "char"; size = "*"; break;
          case k_bool: type = "boolean"; break;
          // Two bytes or fewer give short, 4 give int, and any other size, such as 3 or 8, gives
          // long.
          case k_int: type = f.int_bytes <= 2 ? "short" : f.int_bytes == 4 ? "int" : "long"; break;
          case k_float: type = "float"; break;
          case k_double: type = "double"; break;
        }
        // A width that was not inferred replaces the "*": width 12 gives arraysize="12". An
        // inferred or zero width stays variable.
        if (f.kind == k_text && f.width && !f.inferred) size = std::to_string(f.width);
      }
      // The input's columns keep the types the input declared them with.
      fputs("   <FIELD name=\"", out);
      text(out, f.name);
      fprintf(out, "\" datatype=\"%s\"", type.c_str());
      if (!size.empty()) {
        fputs(" arraysize=\"", out);
        text(out, size);
        fputs("\"", out);
      }
      if (!f.unit.empty()) {
        fputs(" unit=\"", out);
        text(out, f.unit);
        fputs("\"", out);
      }
      if (!f.ucd.empty()) {
        fputs(" ucd=\"", out);
        text(out, f.ucd);
        fputs("\"", out);
      }
      // The reference must match the ID of the COOSYS element written in the header above.
      if (f.name == "tav_ra" || f.name == "tav_dec") fputs(" ref=\"J2000\"", out);
      if (f.desc.empty()) {
        fputs("/>\n", out);
      } else {
        fputs(">\n    <DESCRIPTION>", out);
        text(out, f.desc);
        fputs("</DESCRIPTION>\n   </FIELD>\n", out);
      }
    }
    fputs("   <DATA>\n    <TABLEDATA>\n", out);
    return 1;
  }
  int row(const std::vector<std::string> &cells, std::string *) override {
    fputs("     <TR>", out);
    for (size_t i = 0; i < cells.size(); i++) {
      const std::string &v = cells[i];
      if (v.empty()) {
        fputs("<TD/>", out);
        continue;
      }
      fputs("<TD>", out);
      const tm_column &c = cols[i];
      // Only columns whose type was derived here have their numbers respelled; cells of a declared
      // type are written as they stand.
      int num = c.votype.empty() && (c.kind == k_float || c.kind == k_double);
      double x;
      // x is set only when read_coord returns 1, hence the order of the tests. "inf" and an
      // overflowing "1e999" both become +Inf, "nan" or a blank cell (0) becomes NaN, and text that
      // is no number (-1) is written escaped.
      if (num && read_coord(v, &x) == 1 && std::isinf(x))
        fputs(x > 0 ? "+Inf" : "-Inf", out);
      else if (num && read_coord(v, &x) == 0)
        fputs("NaN", out);
      else
        text(out, v);
      fputs("</TD>", out);
    }
    fputs("</TR>\n", out);
    return 1;
  }
  int end(std::string *) override {
    fputs("    </TABLEDATA>\n   </DATA>\n  </TABLE>\n </RESOURCE>\n</VOTABLE>\n", out);
    return 1;
  }
};

}  // namespace

// The caller owns the writer, and must keep the stream open until end has been called.
std::unique_ptr<tm_writer> votable_writer(FILE *out) {
  return std::unique_ptr<tm_writer>(new vot_writer_t(out));
}
