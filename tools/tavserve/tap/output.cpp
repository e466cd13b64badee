// A query's rows as the client asked for them, written with the table
// layer's writers a row at a time: VOTable 1.4 (TABLEDATA, or BINARY2),
// CSV and TSV.  The VOTable says QUERY_STATUS OK before its table, and
// after it OVERFLOW when MAXREC cut the rows, or ERROR when they stop
// short; the plain tables have no place for either (a cut stream says it).
#include <charconv>
#include <cstring>
#include <strings.h>

#include "tap.h"
#include "tavtools.h"

namespace {

struct format_name {
  const char *name;
  int fmt;
};

// What clients send for each format, compared without case and without
// blanks around ';'.
const format_name format_names[] = {
    {"votable", tf_votable},
    {"application/x-votable+xml", tf_votable},
    {"text/xml", tf_votable},
    {"votable/td", tf_votable},
    {"application/x-votable+xml;serialization=tabledata", tf_votable},
    {"votable/b2", tf_binary2},
    {"votable/binary2", tf_binary2},
    {"application/x-votable+xml;serialization=binary2", tf_binary2},
    {"csv", tf_csv},
    {"text/csv", tf_csv},
    {"text/csv;header=present", tf_csv},
    {"tsv", tf_tsv},
    {"text/tab-separated-values", tf_tsv},
};

void latin1_to_utf8(std::string *o, std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x80) {
      *o += static_cast<char>(c);
    } else {
      *o += static_cast<char>(0xc0 | (c >> 6));
      *o += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
}

}  // namespace

int tap_format_of(const std::string &v, int *fmt) {
  std::string k;
  for (char ch : v)
    if (ch != ' ' && ch != '\t') k += ch;
  for (const format_name &f : format_names)
    if (!strcasecmp(k.c_str(), f.name)) {
      *fmt = f.fmt;
      return 1;
    }
  return 0;
}

const char *tap_mime(int fmt) {
  switch (fmt) {
    case tf_csv: return "text/csv; charset=utf-8";
    case tf_tsv: return "text/tab-separated-values; charset=utf-8";
    case tf_binary2: return "application/x-votable+xml;serialization=BINARY2";
    default: return "application/x-votable+xml";
  }
}

std::string tap_error_doc(const std::string &message) { return vot_error(message); }

namespace {

// The head of the last answer a thread wrote, kept whole: the queries of a
// service ask for the same columns again and again, and their FIELDs (with
// descriptions to escape) cost more than a small cone's rows.
struct head_cache {
  int fmt = -1;
  std::vector<tap_column> cols;
  std::vector<vot_field> fields;
  std::vector<int> latin1;
  std::string text;
  int bad = 0;
};
thread_local head_cache cached;

int same_columns(const std::vector<tap_column> &a, const std::vector<tap_column> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++) {
    const tap_column &x = a[i], &y = b[i];
    if (x.name != y.name || x.datatype != y.datatype || x.arraysize != y.arraysize ||
        x.unit != y.unit || x.ucd != y.ucd || x.ref != y.ref || x.xtype != y.xtype ||
        x.desc != y.desc || x.latin1 != y.latin1)
      return 0;
  }
  return 1;
}

void make_head(head_cache *h, int fmt, const std::vector<tap_column> &cols) {
  h->fmt = fmt;
  h->cols = cols;
  h->fields.clear();
  h->latin1.clear();
  h->text.clear();
  h->bad = 0;
  for (const tap_column &c : cols) {
    vot_field f;
    f.name = c.name;
    f.datatype = vot_datatype_ok(c.datatype) ? c.datatype : "char";
    // arraysize="1" is a scalar (and deprecated as such); a text of no
    // stated length is of any length.
    f.arraysize = c.arraysize == "1" ? std::string() : c.arraysize;
    int text = f.datatype == "char" || f.datatype == "unicodeChar";
    if (text) {
      if (c.arraysize != "1" && (f.arraysize.empty() || !vot_arraysize_ok(f.arraysize)))
        f.arraysize = "*";
    } else if (fmt == tf_binary2 &&
               (!f.arraysize.empty() || f.datatype == "bit" || f.datatype == "floatComplex" ||
                f.datatype == "doubleComplex")) {
      // A numeric array (or bits, complex numbers) comes as its TABLEDATA
      // text: BINARY2 carries it as that text.
      f.datatype = "char";
      f.arraysize = "*";
    } else if (!f.arraysize.empty() && !vot_arraysize_ok(f.arraysize)) {
      f.arraysize.clear();
    }
    f.unit = c.unit;
    f.ucd = c.ucd;
    f.ref = c.ref;
    f.xtype = c.xtype;
    f.desc = c.desc;
    f.text = c.latin1 ? xml_latin1 : xml_utf8;
    h->fields.push_back(std::move(f));
    h->latin1.push_back(c.latin1);
  }
  std::string &o = h->text;
  if (fmt == tf_csv || fmt == tf_tsv) {
    std::vector<std::string_view> names;
    for (const vot_field &f : h->fields) names.push_back(f.name);
    size_t bad_at;
    if (!csv_record(&o, fmt == tf_csv ? ',' : '\t', names.data(), names.size(), &bad_at)) h->bad = 1;
    return;
  }
  vot_head(&o, "");
  vot_resource(&o, "");
  vot_info(&o, "QUERY_STATUS", "OK", "");
  vot_table(&o, "result", -1);
  std::string err;
  // The datatypes were checked above: a refusal is a fault here.
  if (fmt == tf_binary2 ? !vot_fields_binary2(&o, h->fields, &err) : !vot_fields(&o, h->fields, &err))
    h->bad = 1;
}

}  // namespace

int tap_writer::begin(const std::vector<tap_column> &cols) {
  begun_ = 1;
  w_->started = 1;
  head_cache &h = cached;
  if (h.fmt != fmt_ || !same_columns(h.cols, cols)) make_head(&h, fmt_, cols);
  fields_ = &h.fields;
  latin1_ = &h.latin1;
  if (h.bad) {
    bad = 1;
    return 1;
  }
  w_->out += h.text;
  return 0;
}

namespace {

// A TABLEDATA row straight into the answer, with the table layer's row
// markup: numbers need no escape, texts pass through the field's policy.
void td_row(std::string *o, const std::vector<vot_field> &fields, const tap_cell *cells, size_t n) {
  char buf[40];
  *o += vot_tr_open;
  for (size_t i = 0; i < n; i++) {
    const tap_cell &c = cells[i];
    if (c.kind == tap_null || (c.kind == tap_text && c.s.empty())) {
      *o += vot_td_null;
      continue;
    }
    *o += vot_td_open;
    switch (c.kind) {
      case tap_bool: *o += c.i ? 'T' : 'F'; break;
      case tap_int: o->append(buf, std::to_chars(buf, buf + sizeof buf, c.i).ptr); break;
      case tap_float: o->append(buf, put_single(buf, c.d)); break;
      case tap_double: o->append(buf, put_double(buf, c.d)); break;
      default:
        xml_escape(o, c.s.data(), c.s.size(), i < fields.size() ? fields[i].text : xml_utf8);
        break;
    }
    *o += vot_td_close;
  }
  *o += vot_tr_close;
}

}  // namespace

int tap_writer::row(const tap_cell *cells, size_t n) {
  if (fmt_ == tf_votable) {
    td_row(&w_->out, *fields_, cells, n);
    return flush_if_full();
  }
  text_.clear();
  ends_.clear();
  int plain = fmt_ == tf_csv || fmt_ == tf_tsv;
  char buf[32];
  for (size_t i = 0; i < n; i++) {
    const tap_cell &c = cells[i];
    switch (c.kind) {
      case tap_null: break;
      case tap_bool:
        text_ += c.i ? (plain ? "True" : "T") : (plain ? "False" : "F");
        break;
      case tap_int: {
        auto r = std::to_chars(buf, buf + sizeof buf, c.i);
        text_.append(buf, r.ptr);
        break;
      }
      case tap_float: put_single(&text_, c.d); break;
      case tap_double: put_double(&text_, c.d); break;
      case tap_text:
        if (plain && i < latin1_->size() && (*latin1_)[i]) latin1_to_utf8(&text_, c.s);
        else text_.append(c.s.data(), c.s.size());
        break;
    }
    ends_.push_back(text_.size());
  }
  views_.resize(n);
  size_t from = 0;
  for (size_t i = 0; i < n; i++) {
    views_[i] = std::string_view(text_.data() + from, ends_[i] - from);
    from = ends_[i];
  }
  std::string &o = w_->out;
  if (plain) {
    size_t bad_at;
    if (!csv_record(&o, fmt_ == tf_csv ? ',' : '\t', views_.data(), n, &bad_at)) {
      bad = 1;
      return 1;
    }
  } else {
    vot_row_binary2(&o, *fields_, views_.data(), n, &b2_);
  }
  return flush_if_full();
}

int tap_writer::flush_if_full() {
  if (w_->out.size() >= w_->flush_at && w_->flush) {
    flushed_++;
    if (w_->flush(w_)) return 1;
  }
  return 0;
}

void tap_writer::finish(const tap_result &res, const std::string *error) {
  std::string &o = w_->out;
  if (fmt_ == tf_csv || fmt_ == tf_tsv) return;
  if (fmt_ == tf_binary2) vot_binary2_end(&o, &b2_);
  else vot_table_end(&o);
  if (error) {
    vot_info(&o, "QUERY_STATUS", "ERROR", *error);
  } else if (res.overflow) {
    vot_info(&o, "QUERY_STATUS", "OVERFLOW", "");
  }
  if (res.damaged) vot_info(&o, "Warning", damaged_text, "");
  vot_resource_end(&o);
  vot_end(&o);
}
