// VOTable: the first TABLE of a document in TABLEDATA serialisation, read
// with expat a block of rows at a time.  Every text kept is bounded.
#include <expat.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "table/table.h"

namespace {

constexpr size_t max_cell = 1 << 20;
constexpr size_t max_fields = 10000;

struct vot_reader : tab_reader {
  FILE *f = nullptr;
  int own = 0;
  XML_Parser p = nullptr;
  long long pos = 0, size = -1;
  int depth_table = 0;    // inside the first TABLE
  int tables = 0;
  int in_td = 0, in_desc = 0, in_data = 0, fields_done = 0, ended = 0;
  std::string text;       // of the TD or DESCRIPTION being read
  std::vector<std::string> row;
  long row_line = 0;
  std::vector<std::vector<std::string>> pending;
  std::vector<long> pending_line;
  size_t pending_bytes = 0;
  std::string err;        // set by a handler; stops the parser
  long err_line = 0;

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
  static void XMLCALL start(void *u, const char *name, const char **a) {
    vot_reader *r = static_cast<vot_reader *>(u);
    const char *n = local(name);
    if (std::strcmp(n, "TABLE") == 0) {
      if (r->tables++ == 0) r->depth_table = 1;
      return;
    }
    if (!r->depth_table) return;
    if (std::strcmp(n, "FIELD") == 0 && !r->in_data) {
      if (r->cols.size() >= max_fields) return r->fail("more than 10000 FIELDs");
      tab_column c;
      const char *v;
      c.name = (v = attr(a, "name")) ? v : (v = attr(a, "ID")) ? v : "";
      if ((v = attr(a, "unit"))) c.unit = v;
      if ((v = attr(a, "ucd"))) c.ucd = v;
      c.votype = (v = attr(a, "datatype")) ? v : "char";
      if ((v = attr(a, "arraysize"))) c.arraysize = v;
      const std::string &t = c.votype;
      int scalar = c.arraysize.empty() || c.arraysize == "1";
      if ((t == "boolean" || t == "bit") && scalar) c.kind = k_bool;
      else if ((t == "unsignedByte" || t == "short" || t == "int" || t == "long") && scalar) {
        c.kind = k_int;
        c.int_bytes = t == "unsignedByte" ? 2 : t == "short" ? 2 : t == "int" ? 4 : 8;
      } else if (t == "float" && scalar) c.kind = k_float;
      else if (t == "double" && scalar) c.kind = k_double;
      else {
        c.kind = k_text;
        if ((t == "char" || t == "unicodeChar") && !c.arraysize.empty() &&
            c.arraysize.find_first_not_of("0123456789") == std::string::npos)
          c.width = std::atoi(c.arraysize.c_str());
      }
      r->cols.push_back(c);
    } else if (std::strcmp(n, "DESCRIPTION") == 0 && !r->in_data && !r->cols.empty()) {
      r->in_desc = 1;
      r->text.clear();
    } else if (std::strcmp(n, "DATA") == 0) {
      r->in_data = 1;
    } else if (std::strcmp(n, "BINARY") == 0 || std::strcmp(n, "BINARY2") == 0 ||
               std::strcmp(n, "FITS") == 0) {
      r->fail(std::string("the table is serialised as ") + n + "; tavmatch reads TABLEDATA");
    } else if (std::strcmp(n, "TABLEDATA") == 0) {
      r->fields_done = 1;
      XML_StopParser(r->p, XML_TRUE);  // the columns are known: hand them on
    } else if (std::strcmp(n, "TR") == 0) {
      r->row.clear();
      r->row_line = static_cast<long>(XML_GetCurrentLineNumber(r->p));
    } else if (std::strcmp(n, "TD") == 0) {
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
    } else if (std::strcmp(n, "DESCRIPTION") == 0 && r->in_desc) {
      r->in_desc = 0;
      r->cols.back().desc = r->text;
    } else if (std::strcmp(n, "TD") == 0) {
      r->in_td = 0;
      if (r->row.size() >= r->cols.size()) return r->fail("a TR with more TDs than FIELDs");
      r->row.push_back(r->text);
    } else if (std::strcmp(n, "TR") == 0) {
      r->row.resize(r->cols.size());
      for (const std::string &v : r->row) r->pending_bytes += v.size();
      r->pending.push_back(std::move(r->row));
      r->pending_line.push_back(r->row_line);
      r->row.clear();
    }
  }
  static void XMLCALL chars(void *u, const char *s, int len) {
    vot_reader *r = static_cast<vot_reader *>(u);
    if (!r->in_td && !r->in_desc) return;
    if (r->text.size() + len > max_cell) return r->fail("a cell longer than 1048576 bytes");
    r->text.append(s, len);
  }

  // Feeds the parser until it pauses, holds max rows, or the input ends.
  // 1, or -1 with err set.
  int feed(size_t max) {
    for (;;) {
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
    if (feed(max) < 0) {
      *e = err;
      *el = err_line;
      return -1;
    }
    out->clear(cols.size());
    size_t take = 0;
    while (take < pending.size() && !out->full(max)) {
      for (const std::string &v : pending[take]) {
        out->put(v);
        pending_bytes -= v.size();
      }
      out->end_row(pending_line[take]);
      take++;
    }
    pending.erase(pending.begin(), pending.begin() + take);
    pending_line.erase(pending_line.begin(), pending_line.begin() + take);
    return take ? 1 : 0;
  }
  double done() const override { return size > 0 ? double(pos) / double(size) : -1; }
};

}  // namespace

std::unique_ptr<tab_reader> open_votable(const char *name, std::string *err,
                                           const tab_options &) {
  std::unique_ptr<vot_reader> r(new vot_reader);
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

