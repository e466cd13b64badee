// VOTable: the first TABLE of a document, read with expat a block of rows
// at a time, in any of the serialisations clients send: TABLEDATA, and
// BINARY or BINARY2 (a base64 STREAM of big-endian values; BINARY2 with a
// null mask before each row).  Every text kept is bounded: a FIELD's
// arraysize, a cell, a variable-length array's count.
#include <expat.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "table/table.h"
#include "tavtools.h"

namespace {

// The VOTable datatypes and the bytes of one value of each in a binary
// stream (bit: one bit, counted apart).
struct vtype {
  const char *name;
  int bytes;
};
const vtype vtypes[] = {{"boolean", 1},      {"bit", 0},         {"unsignedByte", 1},
                        {"short", 2},        {"int", 4},         {"long", 8},
                        {"char", 1},         {"unicodeChar", 2}, {"float", 4},
                        {"double", 8},       {"floatComplex", 8}, {"doubleComplex", 16}};

const vtype *find_type(const std::string &t) {
  for (const vtype &v : vtypes)
    if (t == v.name) return &v;
  return nullptr;
}

// What the binary reading needs of a FIELD beside its tab_column.
struct vfield {
  const vtype *type = nullptr;
  long long count = 1;  // values of a fixed array (the product of its dimensions)
  int variable = 0;     // the last dimension is "*" or "N*": a count precedes the values
  std::string null;     // VALUES null, as text
  int has_null = 0;
};

// An arraysize: "N", "N*", "*", or dimensions "AxBx..." whose last may be
// variable.  The number of values in *count (of the fixed dimensions),
// *variable for a variable last one.  "" or the reason.
std::string read_arraysize(const std::string &a, long long *count, int *variable) {
  *count = 1;
  *variable = 0;
  if (a.empty()) return "";
  size_t at = 0;
  for (;;) {
    size_t end = a.find('x', at);
    std::string d = a.substr(at, end == std::string::npos ? std::string::npos : end - at);
    int last = end == std::string::npos;
    if (d == "*" || (!d.empty() && d.back() == '*')) {
      if (!last) return "arraysize '" + a + "': only the last dimension may be variable";
      *variable = 1;
      d.pop_back();
      if (d.empty()) break;
    }
    if (d.empty() || d.size() > 12 || d.find_first_not_of("0123456789") != std::string::npos)
      return "arraysize '" + a + "' is not a size";
    long long n = std::stoll(d);
    if (n > (long long)tab_max_width || *count * n > (long long)tab_max_width)
      return "arraysize '" + a + "' is larger than " + std::to_string(tab_max_width);
    if (!*variable) *count *= n;
    if (last) break;
    at = end + 1;
  }
  return "";
}

uint64_t be(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

void put_utf8(std::string *out, unsigned c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xc0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xe0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// One value of a binary stream as the text TABLEDATA would hold.  0 for a
// null (a NaN, an undefined boolean, the FIELD's null value).
int value_text(const vfield &f, const unsigned char *p, std::string *out) {
  std::string t = f.type->name;
  size_t at = out->size();
  if (t == "boolean") {
    unsigned char c = *p;
    if (c == 'T' || c == 't' || c == '1') out->append("True");
    else if (c == 'F' || c == 'f' || c == '0') out->append("False");
    else return 0;
    return 1;
  }
  if (t == "float" || t == "double") {
    double v;
    if (t == "float") {
      uint32_t b = static_cast<uint32_t>(be(p, 4));
      float x;
      std::memcpy(&x, &b, 4);
      v = x;
      if (std::isnan(v)) return 0;
      put_single(out, v);
    } else {
      uint64_t b = be(p, 8);
      std::memcpy(&v, &b, 8);
      if (std::isnan(v)) return 0;
      put_double(out, v);
    }
  } else if (t == "unsignedByte") {
    out->append(std::to_string(*p));
  } else if (t == "short") {
    out->append(std::to_string(static_cast<int16_t>(be(p, 2))));
  } else if (t == "int") {
    out->append(std::to_string(static_cast<int32_t>(be(p, 4))));
  } else if (t == "long") {
    out->append(std::to_string(static_cast<int64_t>(be(p, 8))));
  } else {  // complex: two floating-point values
    int half = f.type->bytes / 2;
    for (int k = 0; k < 2; k++) {
      if (k) out->push_back(' ');
      const unsigned char *q = p + k * half;
      if (half == 4) {
        uint32_t b = static_cast<uint32_t>(be(q, 4));
        float x;
        std::memcpy(&x, &b, 4);
        put_single(out, x);
      } else {
        uint64_t b = be(q, 8);
        double x;
        std::memcpy(&x, &b, 8);
        put_double(out, x);
      }
    }
  }
  if (f.has_null && out->compare(at, std::string::npos, f.null) == 0) {
    out->resize(at);
    return 0;
  }
  return 1;
}

struct vot_reader : tab_reader {
  FILE *f = nullptr;
  int own = 0;
  XML_Parser p = nullptr;
  tab_options opt;
  long long pos = 0, size = -1, rows = 0;
  int depth_table = 0;    // inside the first TABLE
  int tables = 0;
  int in_td = 0, in_desc = 0, in_data = 0, fields_done = 0, ended = 0;
  int in_field = 0;       // inside a FIELD of the first TABLE
  int in_tabledata = 0;   // rows are TRs only here
  int binary = 0;         // 1 BINARY, 2 BINARY2
  int in_stream = 0;
  std::vector<vfield> vf;
  std::string text;       // of the TD or DESCRIPTION being read
  std::vector<std::string> row;
  long row_line = 0;
  std::vector<std::vector<std::string>> pending;
  std::vector<long> pending_line;
  size_t pending_bytes = 0;
  std::string err;        // set by a handler; stops the parser
  long err_line = 0;
  // The binary stream: base64 not yet decoded (under 4 characters) and
  // bytes not yet a whole row.
  std::string b64;
  std::vector<unsigned char> bin;
  size_t bin_at = 0;

  ~vot_reader() override {
    if (p) XML_ParserFree(p);
    if (own && f) fclose(f);
  }
  void fail(const std::string &m) {
    if (err.empty()) {
      err = m;
      err_line = static_cast<long>(XML_GetCurrentLineNumber(p));
    }
    XML_StopParser(p, XML_FALSE);
  }
  static const char *attr(const char **a, const char *name) {
    for (; *a; a += 2)
      if (std::strcmp(a[0], name) == 0) return a[1];
    return nullptr;
  }
  // Element names without a namespace prefix ("vot:TD" is TD).
  static const char *local(const char *n) {
    const char *c = std::strrchr(n, ':');
    return c ? c + 1 : n;
  }
  void add_row(std::vector<std::string> &&cells, long line) {
    if (++rows > opt.max_rows) {
      fail(std::to_string(rows) + " rows, more than " +
           (opt.max_rows_what ? std::string(opt.max_rows_what) : std::to_string(opt.max_rows)));
      return;
    }
    for (const std::string &v : cells) pending_bytes += v.size();
    pending.push_back(std::move(cells));
    pending_line.push_back(line);
  }
  void field(const char **a) {
    if (cols.size() >= tab_max_columns)
      return fail("more than " + std::to_string(tab_max_columns) + " FIELDs");
    tab_column c;
    vfield v;
    const char *s;
    c.name = (s = attr(a, "name")) ? s : (s = attr(a, "ID")) ? s : "";
    if ((s = attr(a, "unit"))) c.unit = s;
    if ((s = attr(a, "ucd"))) c.ucd = s;
    c.votype = (s = attr(a, "datatype")) ? s : "char";
    if ((s = attr(a, "arraysize"))) c.arraysize = s;
    if ((s = attr(a, "xtype"))) c.xtype = std::string(s).substr(0, 64);
    v.type = find_type(c.votype);
    if (!v.type)
      return fail("FIELD '" + c.name + "': datatype '" + c.votype.substr(0, 40) +
                  "' is not a VOTable datatype");
    std::string why = read_arraysize(c.arraysize, &v.count, &v.variable);
    if (!why.empty()) return fail("FIELD '" + c.name + "': " + why);
    const std::string &t = c.votype;
    int scalar = (c.arraysize.empty() || c.arraysize == "1") && t != "bit";
    if (t == "bit" && c.arraysize.empty()) scalar = 1;
    if ((t == "boolean" || t == "bit") && scalar) {
      c.kind = k_bool;
    } else if ((t == "unsignedByte" || t == "short" || t == "int" || t == "long") && scalar) {
      c.kind = k_int;
      c.int_bytes = t == "unsignedByte" ? 2 : t == "short" ? 2 : t == "int" ? 4 : 8;
    } else if (t == "float" && scalar) {
      c.kind = k_float;
    } else if (t == "double" && scalar) {
      c.kind = k_double;
    } else {
      c.kind = k_text;
      if ((t == "char" || t == "unicodeChar") && !v.variable && !c.arraysize.empty())
        c.width = static_cast<int>(v.count) * (t == "unicodeChar" ? 3 : 1);
    }
    cols.push_back(c);
    vf.push_back(v);
    in_field = 1;
  }
  static void XMLCALL start(void *u, const char *name, const char **a) {
    vot_reader *r = static_cast<vot_reader *>(u);
    const char *n = local(name);
    if (std::strcmp(n, "TABLE") == 0) {
      if (r->tables++ == 0) r->depth_table = 1;
      return;
    }
    if (!r->depth_table) return;
    if (std::strcmp(n, "FIELD") == 0 && !r->in_data) {
      r->field(a);
    } else if (std::strcmp(n, "VALUES") == 0 && r->in_field) {
      const char *v = attr(a, "null");
      if (v) {
        r->vf.back().null = v;
        r->vf.back().has_null = 1;
      }
    } else if (std::strcmp(n, "DESCRIPTION") == 0 && !r->in_data && r->in_field) {
      r->in_desc = 1;
      r->text.clear();
    } else if (std::strcmp(n, "DATA") == 0) {
      r->in_data = 1;
    } else if (r->in_data && (std::strcmp(n, "BINARY") == 0 || std::strcmp(n, "BINARY2") == 0)) {
      r->binary = n[6] == '2' ? 2 : 1;
    } else if (std::strcmp(n, "STREAM") == 0 && r->binary) {
      const char *enc = attr(a, "encoding");
      if (attr(a, "href")) return r->fail("the STREAM refers to data elsewhere (href); it is read inline only");
      if (!enc || std::strcmp(enc, "base64") != 0)
        return r->fail(std::string("the STREAM's encoding is '") + (enc ? enc : "") +
                       "'; base64 is read");
      r->in_stream = 1;
      r->fields_done = 1;
      XML_StopParser(r->p, XML_TRUE);  // the columns are known: hand them on
    } else if (std::strcmp(n, "FITS") == 0) {
      r->fail("the table is serialised as FITS inside the VOTable; TABLEDATA, BINARY and BINARY2 are read");
    } else if (std::strcmp(n, "TABLEDATA") == 0 && r->in_data) {
      r->in_tabledata = 1;
      r->fields_done = 1;
      XML_StopParser(r->p, XML_TRUE);
    } else if (std::strcmp(n, "TR") == 0 && r->in_tabledata) {
      r->row.clear();
      r->row_line = static_cast<long>(XML_GetCurrentLineNumber(r->p));
    } else if (std::strcmp(n, "TD") == 0 && r->in_tabledata) {
      r->in_td = 1;
      r->text.clear();
    }
  }
  static void XMLCALL end(void *u, const char *name) {
    vot_reader *r = static_cast<vot_reader *>(u);
    const char *n = local(name);
    if (!r->depth_table) return;
    if (std::strcmp(n, "TABLE") == 0) {
      r->depth_table = 0;
      r->ended = 1;
      if (!r->fields_done) {
        r->fields_done = 1;
        XML_StopParser(r->p, XML_TRUE);
      }
    } else if (std::strcmp(n, "FIELD") == 0) {
      r->in_field = 0;
    } else if (std::strcmp(n, "DESCRIPTION") == 0 && r->in_desc) {
      r->in_desc = 0;
      r->cols.back().desc = r->text;
    } else if (std::strcmp(n, "STREAM") == 0 && r->in_stream) {
      r->in_stream = 0;
      r->decode(1);
      if (r->err.empty() && r->bin_at < r->bin.size()) r->fail("the binary stream ends inside a row");
    } else if (std::strcmp(n, "TABLEDATA") == 0) {
      r->in_tabledata = 0;
    } else if (std::strcmp(n, "TD") == 0 && r->in_td) {
      r->in_td = 0;
      if (r->row.size() >= r->cols.size()) return r->fail("a TR with more TDs than FIELDs");
      const vfield &v = r->vf[r->row.size()];
      const tab_column &c = r->cols[r->row.size()];
      // A null value or a NaN is a missing cell.
      if ((v.has_null && r->text == v.null) ||
          ((c.kind == k_float || c.kind == k_double) &&
           (r->text == "NaN" || r->text == "nan" || r->text == "NAN")))
        r->text.clear();
      r->row.push_back(r->text);
    } else if (std::strcmp(n, "TR") == 0 && r->in_tabledata) {
      r->row.resize(r->cols.size());
      r->add_row(std::move(r->row), r->row_line);
      r->row.clear();
    }
  }
  static void XMLCALL chars(void *u, const char *s, int len) {
    vot_reader *r = static_cast<vot_reader *>(u);
    if (r->in_stream) {
      r->b64.append(s, static_cast<size_t>(len));
      r->decode(0);
      return;
    }
    if (!r->in_td && !r->in_desc) return;
    if (r->text.size() + static_cast<size_t>(len) > tab_max_record)
      return r->fail("a cell longer than " + std::to_string(tab_max_record) + " bytes");
    r->text.append(s, static_cast<size_t>(len));
  }

  // The base64 text gathered so far into bytes, and the whole rows among
  // them into pending.  last: the stream has ended.
  void decode(int last) {
    static const signed char *map = [] {
      static signed char m[256];
      for (int i = 0; i < 256; i++) m[i] = -1;
      const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (int i = 0; i < 64; i++) m[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
      return m;
    }();
    unsigned acc = 0;
    int got = 0;
    size_t keep = 0;  // characters of b64 not yet a whole quantum
    std::string rest;
    for (size_t i = 0; i < b64.size(); i++) {
      unsigned char ch = static_cast<unsigned char>(b64[i]);
      if (ch == '=') {
        // Padding: what the quantum holds so far is the last of the data.
        if (got == 2) bin.push_back(static_cast<unsigned char>(acc >> 4));
        if (got == 3) {
          bin.push_back(static_cast<unsigned char>(acc >> 10));
          bin.push_back(static_cast<unsigned char>(acc >> 2));
        }
        acc = 0;
        got = 0;
        keep = i + 1;
        continue;
      }
      if (map[ch] < 0) {
        if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
        return fail("a byte that is not base64 in the STREAM");
      }
      acc = acc << 6 | static_cast<unsigned>(map[ch]);
      if (++got == 4) {
        bin.push_back(static_cast<unsigned char>(acc >> 16));
        bin.push_back(static_cast<unsigned char>(acc >> 8));
        bin.push_back(static_cast<unsigned char>(acc));
        acc = 0;
        got = 0;
        keep = i + 1;
      }
    }
    // A quantum begun stays for the next characters.
    if (got && !last) rest = b64.substr(keep);
    b64.swap(rest);
    while (err.empty()) {
      size_t before = bin_at;
      if (!binary_row()) break;
      if (bin_at == before) break;
    }
    if (bin_at > (1 << 16)) {
      bin.erase(bin.begin(), bin.begin() + static_cast<long>(bin_at));
      bin_at = 0;
    }
  }
  // One row from the bytes at bin_at: 1 when it was whole (and taken), 0
  // when more bytes are needed or after a failure.
  int binary_row() {
    const unsigned char *b = bin.data();
    size_t at = bin_at, end = bin.size();
    size_t nc = cols.size();
    const unsigned char *mask = nullptr;
    if (binary == 2) {
      size_t mb = (nc + 7) / 8;
      if (end - at < mb) return 0;
      mask = b + at;
      at += mb;
    }
    std::vector<std::string> cells(nc);
    for (size_t c = 0; c < nc; c++) {
      const vfield &v = vf[c];
      long long n = v.count;
      if (v.variable) {
        if (end - at < 4) return 0;
        long long k = static_cast<long long>(be(b + at, 4));
        at += 4;
        if (k > (long long)tab_max_record) {
          fail("column '" + cols[c].name + "': an array of " + std::to_string(k) +
               " values, more than " + std::to_string(tab_max_record));
          return 0;
        }
        n *= k;
      }
      size_t need = v.type->bytes ? static_cast<size_t>(n) * static_cast<size_t>(v.type->bytes)
                                  : static_cast<size_t>((n + 7) / 8);
      if (end - at < need) return 0;
      const unsigned char *q = b + at;
      at += need;
      int is_null = mask && (mask[c / 8] >> (7 - c % 8) & 1);
      if (is_null) continue;
      std::string &out = cells[c];
      std::string t = v.type->name;
      if (t == "char") {
        size_t len = 0;
        while (len < need && q[len]) len++;  // a NUL ends the text
        out.assign(reinterpret_cast<const char *>(q), len);
      } else if (t == "unicodeChar") {
        for (size_t i = 0; i + 1 < need; i += 2) {
          unsigned ch = static_cast<unsigned>(q[i] << 8 | q[i + 1]);
          if (!ch) break;
          put_utf8(&out, ch);
        }
      } else if (t == "bit" && cols[c].kind == k_bool) {
        // One bit in a byte of its own: writers differ in which bit they
        // set, so any set bit is 1 (as TABLEDATA writes it).
        out = q[0] ? "1" : "0";
      } else if (t == "bit") {
        for (long long i = 0; i < n; i++) {
          if (i) out.push_back(' ');
          out.push_back(q[i / 8] >> (7 - i % 8) & 1 ? '1' : '0');
        }
      } else {
        int nulls = 0;
        for (long long i = 0; i < n; i++) {
          if (i) out.push_back(' ');
          size_t was = out.size();
          if (!value_text(v, q + i * v.type->bytes, &out)) {
            nulls++;
            if (n > 1) out.insert(was, "NaN");  // a missing element of an array
          }
        }
        if (n == 1 && nulls) out.clear();
      }
      if (out.size() > tab_max_record) {
        fail("column '" + cols[c].name + "': a cell longer than " + std::to_string(tab_max_record) +
             " bytes");
        return 0;
      }
    }
    bin_at = at;
    // A binary row has no line of its own: messages give its number.
    add_row(std::move(cells), static_cast<long>(rows + 1));
    return err.empty();
  }

  // Feeds the parser until it pauses, holds max rows, or the input ends.
  // 1, or -1 with err set.
  int feed(size_t max) {
    for (;;) {
      if (!err.empty()) return -1;
      if (ended || (fields_done && (pending.size() >= max || pending_bytes >= max_block_bytes)))
        return 1;
      XML_ParsingStatus ps;
      XML_GetParsingStatus(p, &ps);
      if (ps.parsing == XML_FINISHED) return 1;
      if (ps.parsing == XML_SUSPENDED) {
        if (XML_ResumeParser(p) == XML_STATUS_ERROR) return parse_error();
        continue;
      }
      void *buf = XML_GetBuffer(p, 1 << 16);
      if (!buf) return err = "out of memory", -1;
      size_t n = fread(buf, 1, 1 << 16, f);
      if (ferror(f)) return err = std::strerror(errno), -1;
      pos += static_cast<long long>(n);
      if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) == XML_STATUS_ERROR) return parse_error();
    }
  }
  int parse_error() {
    if (err.empty()) {
      err = XML_ErrorString(XML_GetErrorCode(p));
      err_line = static_cast<long>(XML_GetCurrentLineNumber(p));
    }
    return -1;
  }

  int next(size_t max, tab_rows *out, std::string *e, long *el) override {
    int fed = feed(max);
    out->clear(cols.size());
    size_t take = 0;
    // The rows before a failure are handed on first; the failure comes next.
    while (take < pending.size() && !out->full(max)) {
      for (const std::string &v : pending[take]) {
        out->put(v);
        pending_bytes -= v.size();
      }
      out->end_row(pending_line[take]);
      take++;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
    pending_line.erase(pending_line.begin(), pending_line.begin() + static_cast<long>(take));
    if (take) return 1;
    if (fed < 0) {
      *e = err;
      *el = err_line;
      return -1;
    }
    return 0;
  }
  double done() const override { return size > 0 ? double(pos) / double(size) : -1; }
};

}  // namespace

std::unique_ptr<tab_reader> open_votable(const char *name, std::string *err,
                                         const tab_options &o) {
  std::unique_ptr<vot_reader> r(new vot_reader);
  r->opt = o;
  r->f = open_text(name, &r->own, &r->size, err);
  if (!r->f) return nullptr;
  r->p = XML_ParserCreate(nullptr);
  if (!r->p) {
    *err = "out of memory";
    return nullptr;
  }
  XML_SetUserData(r->p, r.get());
  XML_SetElementHandler(r->p, vot_reader::start, vot_reader::end);
  XML_SetCharacterDataHandler(r->p, vot_reader::chars);
  if (r->feed(0) < 0) {
    *err = (r->err_line ? std::to_string(r->err_line) + ": " : std::string()) + r->err;
    return nullptr;
  }
  if (!r->tables) {
    *err = "no TABLE in the document";
    return nullptr;
  }
  if (r->cols.empty()) {
    *err = "the table has no FIELD";
    return nullptr;
  }
  return r;
}
