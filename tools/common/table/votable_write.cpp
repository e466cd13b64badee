// VOTable 1.4 in TABLEDATA serialisation, a piece at a time into a
// caller's buffer.  The frame is fixed text; every value that reaches it
// (names, units, UCDs, descriptions, cells) is escaped, and the two
// attributes that are not free text (datatype, arraysize) are checked
// against their syntax, so that no input can add an element.
#include <charconv>
#include <cmath>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "table/write.h"

namespace {

void esc(std::string *out, std::string_view v, xml_policy p = xml_utf8) {
  xml_escape(out, v.data(), v.size(), p);
}

// An empty value writes no attribute, so optional ones can be passed unconditionally. The
// attribute name goes out unescaped and has to be a literal from the code.
void attr(std::string *out, const char *name, const std::string &v) {
  if (v.empty()) return;
  *out += ' ';
  *out += name;
  *out += "=\"";
  esc(out, v);
  *out += '"';
}

}  // namespace

int vot_datatype_ok(std::string_view t) {
  static const char *const types[] = {"boolean", "bit",    "unsignedByte", "short",
                                      "int",     "long",   "char",         "unicodeChar",
                                      "float",   "double", "floatComplex", "doubleComplex"};
  for (const char *k : types)
    if (t == k) return 1;
  return 0;
}

// Accepts dimensions joined by 'x', with '*' allowed in last place: "11", "8*", "3x4" and "3x*"
// pass, while "", "3x" and "*x3" fail.
int vot_arraysize_ok(std::string_view a) {
  if (a.empty()) return 0;
  size_t i = 0;
  for (;;) {
    if (i < a.size() && a[i] == '*') return i + 1 == a.size();
    size_t d = i;
    // At most ten digits are read per dimension, so v stays below 10^10 and cannot overflow. An
    // eleventh digit is left at a[i], where it is neither '*' nor 'x' and fails the checks below.
    unsigned long long v = 0;
    while (i < a.size() && a[i] >= '0' && a[i] <= '9' && i - d < 10) v = v * 10 + (a[i++] - '0');
    if (i == d || v >= (1ull << 31)) return 0;
    if (i == a.size()) return 1;
    if (a[i] == '*') return i + 1 == a.size();
    if (a[i] != 'x') return 0;
    i++;
  }
}

// Opens the VOTABLE element that vot_end closes. The COOSYS written here carries the ID "J2000",
// which a field's ref must match to point at it.
void vot_head(std::string *out, const std::string &desc) {
  *out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<VOTABLE version=\"1.4\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
      " xmlns=\"http://www.ivoa.net/xml/VOTable/v1.3\"\n"
      " xsi:schemaLocation=\"http://www.ivoa.net/xml/VOTable/v1.3 "
      "http://www.ivoa.net/xml/VOTable/v1.4\">\n";
  if (!desc.empty()) {
    *out += " <DESCRIPTION>";
    esc(out, desc);
    *out += "</DESCRIPTION>\n";
  }
  *out += " <COOSYS ID=\"J2000\" system=\"eq_FK5\" equinox=\"J2000\"/>\n";
}

void vot_resource(std::string *out, const std::string &name) {
  *out += " <RESOURCE type=\"results\"";
  attr(out, "name", name);
  *out += ">\n";
}

// The value attribute is written by hand because attr would drop it when empty, and INFO needs one
// even then. An empty text gives a self-closed element.
void vot_info(std::string *out, const std::string &name, const std::string &value,
              const std::string &text, const std::string &id) {
  *out += "  <INFO";
  attr(out, "ID", id);
  attr(out, "name", name);
  *out += " value=\"";
  esc(out, value);
  *out += '"';
  if (text.empty()) {
    *out += "/>\n";
    return;
  }
  *out += '>';
  esc(out, text);
  *out += "</INFO>\n";
}

// A datatype that fails the check is replaced by "char" rather than reported, since there is no
// error return. Character types get arraysize "*", as without it the value would be declared as a
// single character. The indent must not be negative, because it is cast to size_t.
void vot_param_at(std::string *out, const vot_param &p, int indent) {
  std::string pad(static_cast<size_t>(indent), ' ');
  *out += pad + "<PARAM";
  attr(out, "name", p.name);
  *out += " datatype=\"";
  *out += vot_datatype_ok(p.datatype) ? p.datatype : "char";
  *out += '"';
  if (!vot_datatype_ok(p.datatype) || p.datatype == "char" || p.datatype == "unicodeChar")
    *out += " arraysize=\"*\"";
  attr(out, "unit", p.unit);
  attr(out, "ucd", p.ucd);
  *out += " value=\"";
  esc(out, p.value, xml_latin1_refs);
  *out += '"';
  if (p.desc.empty()) {
    *out += "/>\n";
    return;
  }
  *out += ">\n" + pad + " <DESCRIPTION>";
  esc(out, p.desc);
  *out += "</DESCRIPTION>\n" + pad + "</PARAM>\n";
}

// A negative nrows means the count is not known and leaves the attribute out; zero is written as a
// real count.
void vot_table(std::string *out, const std::string &name, long long nrows) {
  *out += "  <TABLE";
  attr(out, "name", name);
  if (nrows >= 0) *out += " nrows=\"" + std::to_string(nrows) + "\"";
  *out += ">\n";
}

namespace {

int field_elements(std::string *out, const std::vector<vot_field> &fields, std::string *err) {
  // All fields are checked before the first one is written, so a failure leaves out untouched. The
  // quoted text in the message is cut to 64 bytes.
  for (const vot_field &f : fields) {
    if (!vot_datatype_ok(f.datatype)) {
      *err = "column '" + f.name.substr(0, 64) + "': '" + f.datatype.substr(0, 64) +
             "' is not a VOTable datatype";
      return 0;
    }
    if (!f.arraysize.empty() && !vot_arraysize_ok(f.arraysize)) {
      *err = "column '" + f.name.substr(0, 64) + "': '" + f.arraysize.substr(0, 64) +
             "' is not a VOTable arraysize";
      return 0;
    }
  }
  for (const vot_field &f : fields) {
    *out += "   <FIELD";
    attr(out, "name", f.name);
    attr(out, "ID", f.id);
    *out += " datatype=\"" + f.datatype + "\"";
    // Datatype and arraysize go out unescaped here, which relies on the checks in the first loop.
    if (!f.arraysize.empty()) *out += " arraysize=\"" + f.arraysize + "\"";
    attr(out, "unit", f.unit);
    attr(out, "ucd", f.ucd);
    attr(out, "xtype", f.xtype);
    attr(out, "ref", f.ref);
    if (f.desc.empty()) {
      *out += "/>\n";
    } else {
      *out += ">\n    <DESCRIPTION>";
      esc(out, f.desc);
      *out += "</DESCRIPTION>\n   </FIELD>\n";
    }
  }
  return 1;
}

}  // namespace

// Starts the TABLEDATA form: rows must then come from vot_row and the close from vot_table_end. On
// failure nothing is appended and err is set.
int vot_fields(std::string *out, const std::vector<vot_field> &fields, std::string *err) {
  if (!field_elements(out, fields, err)) return 0;
  *out += "   <DATA>\n    <TABLEDATA>\n";
  return 1;
}

void vot_row(std::string *out, const std::vector<vot_field> &fields, const std::string_view *cells,
             size_t n) {
  *out += vot_tr_open;
  // An empty cell is written as vot_td_null. Cells beyond the end of fields are still written,
  // with the xml_utf8 policy.
  for (size_t i = 0; i < n; i++) {
    if (cells[i].empty()) {
      *out += vot_td_null;
      continue;
    }
    *out += vot_td_open;
    esc(out, cells[i], i < fields.size() ? fields[i].text : xml_utf8);
    *out += vot_td_close;
  }
  *out += vot_tr_close;
}

void vot_table_end(std::string *out) { *out += "    </TABLEDATA>\n   </DATA>\n  </TABLE>\n"; }
void vot_resource_end(std::string *out) { *out += " </RESOURCE>\n"; }
void vot_end(std::string *out) { *out += "</VOTABLE>\n"; }

// Starts the BINARY2 form, which pairs with vot_row_binary2 and vot_binary2_end instead of the
// TABLEDATA calls.
int vot_fields_binary2(std::string *out, const std::vector<vot_field> &fields, std::string *err) {
  if (!field_elements(out, fields, err)) return 0;
  *out += "   <DATA>\n    <BINARY2>\n     <STREAM encoding=\"base64\">\n";
  return 1;
}

namespace {

const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes the whole groups of three bytes of b->raw (all of them, with the
// padding, when last), 76 characters a line.
void encode(std::string *out, vot_b2 *b, int last) {
  // Unless last is set, n is rounded down to a multiple of three and the one or two bytes left
  // stay in raw for the next call. Padding in mid-stream would end the base64 early.
  size_t n = last ? b->raw.size() : b->raw.size() / 3 * 3, i = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(b->raw.data());
  for (; i + 3 <= n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    char q[4] = {b64[v >> 18], b64[(v >> 12) & 63], b64[(v >> 6) & 63], b64[v & 63]};
    out->append(q, 4);
    // The column is kept in b, so lines stay 76 characters long across calls. Nineteen groups of
    // four reach 76 exactly.
    if ((b->col += 4) >= 76) {
      *out += '\n';
      b->col = 0;
    }
  }
  // Reached with one or two bytes left, which happens only when last is set. The single byte 0x4D
  // gives "TQ==".
  if (i < n) {
    unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0);
    char q[4] = {b64[v >> 18], b64[(v >> 12) & 63], i + 1 < n ? b64[(v >> 6) & 63] : '=', '='};
    out->append(q, 4);
    b->col += 4;
    i = n;
  }
  b->raw.erase(0, i);
}

// Appends the low bytes of v, most significant first, and drops higher bits: -2 as a two-byte
// value becomes FF FE.
void put_be(std::string *raw, unsigned long long v, int bytes) {
  for (int k = bytes - 1; k >= 0; k--) *raw += static_cast<char>((v >> (8 * k)) & 0xff);
}

// The code points of UTF-8 text, as UCS-2 (beyond it, and bad bytes, '?').
void ucs2(std::string_view s, std::vector<unsigned> *out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte; 0 marks a stray continuation byte or an
    // invalid lead.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    unsigned v = n == 1 ? c : n == 2 ? c & 31 : n == 3 ? c & 15 : c & 7;
    int ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) ok = 0;
      v = v << 6 | (d & 63);
    }
    // A valid four-byte sequence becomes one '?', while a broken one advances a single byte, so
    // each of its bytes is judged again. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    out->push_back(ok && v < 0x10000 ? v : '?');
    i += ok ? n : 1;
  }
}

// The count of a fixed arraysize ("11"), or -1 for a variable one ("*", "8*").
long fixed_count(const std::string &a) {
  // An absent arraysize means one element, so a char field without one takes exactly one byte.
  if (a.empty()) return 1;
  if (a.back() == '*' || a.find('x') != std::string::npos) return -1;
  return std::atol(a.c_str());
}

}  // namespace

void vot_row_binary2(std::string *out, const std::vector<vot_field> &fields,
                     const std::string_view *cells, size_t n, vot_b2 *b) {
  std::string &raw = b->raw;
  // An index, not a pointer, because raw may reallocate as the row grows. It need not be 0, since
  // raw can still hold bytes of earlier rows. These flag bytes are filled in as cells are read, so
  // encode must not run before the row is complete.
  size_t flags = raw.size();
  raw.append((n + 7) / 8, '\0');
  std::vector<unsigned> wide;
  for (size_t i = 0; i < n; i++) {
    const std::string &t = i < fields.size() ? fields[i].datatype : std::string("char");
    std::string_view v = cells[i];
    // An empty cell is null; a number that does not parse also becomes null further down. The
    // value's bytes are written regardless, because the reader finds the next cell by position.
    int null = v.empty();
    const char *s = v.data(), *e = v.data() + v.size();
    if (t == "char" || t == "unicodeChar") {
      long count = fixed_count(i < fields.size() ? fields[i].arraysize : std::string("*"));
      int two = t == "unicodeChar";
      if (two) ucs2(v, &wide);
      size_t len = two ? wide.size() : v.size();
      // A variable-length cell starts with a four-byte count of characters, not bytes. A fixed one
      // has no count: it is cut or filled with zeros to the declared length.
      if (count < 0) {
        put_be(&raw, len, 4);
        count = static_cast<long>(len);
      }
      for (long k = 0; k < count; k++) {
        unsigned ch = static_cast<size_t>(k) < len ? (two ? wide[k] : static_cast<unsigned char>(v[k])) : 0;
        put_be(&raw, ch, two ? 2 : 1);
      }
    } else if (t == "boolean") {
      char ch = null ? '?' : (v[0] == 'T' || v[0] == 't' || v[0] == '1') ? 'T' : 'F';
      raw += ch;
    } else if (t == "float" || t == "double") {
      double d = 0;
      if (!null) {
        // A reader's spellings of NaN and the infinities, and numbers.
        char l = (v[0] == '+' || v[0] == '-') && v.size() > 1 ? v[1] : v[0];
        if (l == 'n' || l == 'N') d = NAN;
        else if (l == 'i' || l == 'I') d = v[0] == '-' ? -INFINITY : INFINITY;
        else if (std::from_chars(s, e, d).ec != std::errc()) null = 1;
      }
      // A null is stored as NaN with its flag set, whereas a cell that spells NaN gets the same
      // value without the flag.
      if (null) d = NAN;
      if (t == "float") {
        float f;
        if (!null && d == d && std::abs(d) != INFINITY) std::from_chars(s, e, f);
        else f = static_cast<float>(d);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put_be(&raw, u, 4);
      } else {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        put_be(&raw, u, 8);
      }
    } else {
      int bytes = t == "unsignedByte" ? 1 : t == "short" ? 2 : t == "int" ? 4 : 8;
      long long x = 0;
      if (!null && std::from_chars(s, e, x).ec != std::errc()) null = 1;
      if (null) x = 0;
      put_be(&raw, static_cast<unsigned long long>(x), bytes);
    }
    // The first cell takes the top bit of the first flag byte; cell 9 sets 0x40 in the second.
    if (null) raw[flags + i / 8] = static_cast<char>(raw[flags + i / 8] | (0x80 >> (i % 8)));
  }
  // Encoding in batches of about 3 KiB keeps raw small. What is left waits for a later row or for
  // vot_binary2_end.
  if (raw.size() >= 3072) encode(out, b, 0);
}

// Must follow the last row with the same b, as rows may still be waiting in raw. Afterwards raw is
// empty and col is 0, so b can serve another table.
void vot_binary2_end(std::string *out, vot_b2 *b) {
  encode(out, b, 1);
  if (b->col) *out += '\n';
  b->col = 0;
  *out += "     </STREAM>\n    </BINARY2>\n   </DATA>\n  </TABLE>\n";
}

// With service set, the name doubles as the ID, and a non-empty scs_type or scs_ucd replaces the
// general one. Both pointers are dereferenced then, so they must not be null.
vot_field vot_field_of(const vot_column &c, int service) {
  vot_field f;
  f.name = c.name;
  if (service) f.id = c.name;
  f.datatype = service && *c.scs_type ? c.scs_type : c.datatype;
  f.arraysize = c.arraysize;
  f.unit = c.unit;
  f.ucd = service && *c.scs_ucd ? c.scs_ucd : c.ucd;
  f.ref = c.ref;
  f.desc = c.desc;
  f.text = xml_latin1_refs;
  return f;
}

// Gives one field per column in the same order, which callers rely on to index both together. On
// failure out keeps the columns converted so far.
int vot_fields_of(const std::vector<tab_column> &cols, std::vector<vot_field> *out,
                  std::string *err) {
  out->clear();
  for (const tab_column &c : cols) {
    vot_field f;
    f.name = c.name;
    f.unit = c.unit;
    f.ucd = c.ucd;
    f.desc = c.desc;
    f.datatype = c.votype;
    f.arraysize = c.arraysize;
    // A given votype is used with its own arraysize; otherwise the type follows from kind.
    // Integers of two bytes or less become "short", four "int", other sizes "long".
    if (f.datatype.empty()) {
      switch (c.kind) {
        case k_text: f.datatype = "char"; f.arraysize = "*"; break;
        case k_bool: f.datatype = "boolean"; break;
        case k_int: f.datatype = c.int_bytes <= 2 ? "short" : c.int_bytes == 4 ? "int" : "long"; break;
        case k_float: f.datatype = "float"; break;
        case k_double: f.datatype = "double"; break;
      }
      // Only a width that is set and not inferred makes a fixed-length string; other text stays
      // "*".
      if (c.kind == k_text && c.width && !c.inferred) f.arraysize = std::to_string(c.width);
    }
    if (!vot_datatype_ok(f.datatype)) {
      *err = "column '" + c.name.substr(0, 64) + "': '" + f.datatype.substr(0, 64) +
             "' is not a VOTable datatype";
      return 0;
    }
    out->push_back(std::move(f));
  }
  return 1;
}

namespace {

// The whole table into a file, a row at a time through one buffer.
struct vot_file_writer : tab_writer {
  FILE *out;
  std::string desc, buf;
  std::vector<vot_field> fields;
  std::vector<int> numeric;  // a float or double the writer spells (NaN, +Inf)
  std::vector<std::string_view> cells;
  vot_file_writer(FILE *o, const std::string &d) : out(o), desc(d) {}
  // The buffer is cleared only after a complete write.
  int put(std::string *err) {
    if (fwrite(buf.data(), 1, buf.size(), out) != buf.size()) {
      *err = std::string("cannot write the output: ") + std::strerror(errno);
      return 0;
    }
    buf.clear();
    return 1;
  }
  int begin(const std::vector<tab_column> &cols, std::string *err) override {
    if (!vot_fields_of(cols, &fields, err)) return 0;
    for (size_t i = 0; i < cols.size(); i++) {
      // Refers the two position columns to the COOSYS that vot_head writes.
      if (cols[i].name == "tav_ra" || cols[i].name == "tav_dec") fields[i].ref = "J2000";
      numeric.push_back(fields[i].datatype == "float" || fields[i].datatype == "double");
    }
    vot_head(&buf, "");
    vot_resource(&buf, "");
    // The rows arrive one by one, so their number is not known yet and nrows is left out.
    vot_table(&buf, "tavmatch", -1);
    if (!desc.empty()) {
      buf += "   <DESCRIPTION>";
      esc(&buf, desc);
      buf += "</DESCRIPTION>\n";
    }
    if (!vot_fields(&buf, fields, err)) return 0;
    return put(err);
  }
  int row(const std::vector<std::string> &c, std::string *err) override {
    // The views point into c, or at string literals after the respelling below, and are valid for
    // this call only. vot_row copies the text into buf before it returns.
    cells.assign(c.begin(), c.end());
    for (size_t i = 0; i < cells.size() && i < numeric.size(); i++) {
      if (!numeric[i] || cells[i].empty()) continue;
      // The spellings of a table reader ("nan", "inf", "Infinity") as
      // VOTable's own.
      std::string_view v = cells[i];
      // Looks past a sign to the first letter; a lone sign gives 0 and is passed on unchanged.
      // "-inf" becomes "-Inf", "Infinity" becomes "+Inf" and "-nan" becomes "NaN".
      char l = v[0] == '+' || v[0] == '-' ? (v.size() > 1 ? v[1] : 0) : v[0];
      if (l == 'n' || l == 'N') cells[i] = "NaN";
      else if (l == 'i' || l == 'I') cells[i] = v[0] == '-' ? "-Inf" : "+Inf";
    }
    vot_row(&buf, fields, cells.data(), cells.size());
    // Writes out once 64 KiB have gathered, so memory use does not grow with the table and a write
    // error may surface some rows late.
    return buf.size() >= (1 << 16) ? put(err) : 1;
  }
  // Closes the elements in reverse order of begin and writes the remainder; without this call the
  // last rows would stay in buf.
  int end(std::string *err) override {
    vot_table_end(&buf);
    vot_resource_end(&buf);
    vot_end(&buf);
    return put(err);
  }
};

}  // namespace

// The description is copied, but out is kept as a pointer and must stay open until end has
// returned.
std::unique_ptr<tab_writer> votable_writer(FILE *out, const std::string &table_desc) {
  return std::unique_ptr<tab_writer>(new vot_file_writer(out, table_desc));
}
