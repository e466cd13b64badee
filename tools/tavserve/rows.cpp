// The tables of a search answer, written a piece at a time into the
// caller's buffer by the table layer's writers: the head (which needs the
// count of rows and whether stars were left out), one row per star
// straight from the library's record, and the tail.  VOTable (1.4,
// TABLEDATA, the cone-search columns by VERB, the protocol's UCD1 words
// for the identifier and the position), CSV (RFC 4180) and TSV with the
// columns of tavconv's tables.  Identifiers are written "RRRRR-NNNNN"; magnitudes and errors
// as the shortest text of their single-precision value, positions and
// distances as the shortest text of the double.
#include <charconv>
#include <cmath>
#include <cstring>

#include "serve.h"
#include "table/write.h"
#include "tavtools.h"

namespace {

constexpr int n_cols = 15;  // vot_columns: id ... pa

// Columns of an identifier look-up stop before the distance.
int shown(const vot_column &f, int verb, int by_id) {
  if (f.verb > verb) return 0;
  return !by_id || (strcmp(f.name, "dist") != 0 && strcmp(f.name, "pa") != 0);
}

// The service's columns for a VERB, with or without the distances and the
// source identifier: the fields, which of vot_columns they are, and their
// FIELD elements, made once.
struct column_set {
  std::vector<vot_field> fields;
  int cols[n_cols + 1];
  int n = 0;
  std::string block;
};

column_set make_set(int verb, int by_id, int sources) {
  column_set k;
  for (int i = 0; i < n_vot_columns && i < n_cols; i++) {
    const vot_column &c = vot_columns[i];
    if (!shown(c, verb, by_id)) continue;
    vot_field f = vot_field_of(c, 1);
    // tav's plate texts are Latin-1 bytes.
    if (!strcmp(c.name, "plate")) f.text = xml_latin1;
    k.fields.push_back(f);
    k.cols[k.n++] = i;
  }
  if (sources) {
    vot_field f = vot_field_of(vot_source_column, 1);
    f.datatype = "unicodeChar";
    f.text = xml_utf8;
    k.fields.push_back(f);
    k.cols[k.n++] = n_cols;
  }
  std::string err;
  vot_fields(&k.block, k.fields, &err);
  return k;
}

const column_set &columns(int verb, int by_id, int sources) {
  static const std::vector<column_set> sets = [] {
    std::vector<column_set> v;
    for (int verb = 0; verb <= 3; verb++)
      for (int id = 0; id < 2; id++)
        for (int src = 0; src < 2; src++) v.push_back(make_set(verb, id, src));
    return v;
  }();
  return sets[((verb < 0 ? 0 : verb > 3 ? 3 : verb) * 2 + (by_id ? 1 : 0)) * 2 + (sources ? 1 : 0)];
}

const char csv_cols[] =
    "query,truncated,id,region,star,ra,dec,pos_err,mag,mag_err,band,class,plate,epoch,"
    "multiple,dist,pa";

// The text of column i of a star (as vot_columns numbers them), for every
// column but the two free texts, written at p (room for 32 bytes); returns
// its end, p itself for a missing value.  bools: the plain tables' True
// and False, else the VOTable's T and F.
char *short_cell(char *p, int i, const tav_star &st, int bools) {
  switch (i) {
  case 0: return p + strlen(tav_star_id(&st, p));
  case 1: return std::to_chars(p, p + 32, st.region).ptr;
  case 2: return std::to_chars(p, p + 32, st.number).ptr;
  case 3: return put_double(p, st.ra);
  case 4: return put_double(p, st.dec);
  case 5: return put_single(p, st.pos_err);
  case 6: return put_single(p, st.mag);
  case 7: return put_single(p, st.mag_err);
  case 8: return st.band >= 0 ? std::to_chars(p, p + 32, st.band).ptr : p;
  case 9: return std::to_chars(p, p + 32, st.cls).ptr;
  case 11: return std::isnan(st.epoch) ? p : put_double(p, st.epoch);
  case 12: {
    const char *t = st.multiple == 'T' ? (bools ? "True" : "T") : (bools ? "False" : "F");
    size_t n = strlen(t);
    memcpy(p, t, n);
    return p + n;
  }
  case 13: return put_double(p, st.dist);
  case 14: return put_double(p, st.pa);
  }
  return p;
}

// The text of column i (n_cols: the source identifier) appended to *o;
// "" is a missing value.
void cell_text(std::string *o, int i, const tav_star &st, int bools) {
  if (i == vot_plate_column) {
    size_t n = strnlen(st.plate, sizeof st.plate);
    if (!bools) {
      o->append(st.plate, n);
      return;
    }
    // The plain tables are UTF-8: a Latin-1 byte becomes two.
    for (size_t k = 0; k < n; k++) {
      unsigned char c = static_cast<unsigned char>(st.plate[k]);
      if (c < 0x80) {
        *o += static_cast<char>(c);
      } else {
        *o += static_cast<char>(0xc0 | (c >> 6));
        *o += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
    return;
  }
  if (i == n_cols) {
    if (st.source_id) o->append(st.source_id);
    return;
  }
  char buf[32];
  o->append(buf, short_cell(buf, i, st, bools));
}

// The cells of one row: their texts side by side in the thread's scratch
// buffer, so that a row costs no allocation once the buffer has grown.
struct row_cells {
  std::string text;
  size_t end[n_cols + 3];
  std::string_view v[n_cols + 3];
  size_t n = 0;
  void clear() {
    text.clear();
    n = 0;
  }
  void add(const char *s) {
    text += s;
    end[n++] = text.size();
  }
  void mark() { end[n++] = text.size(); }
  const std::string_view *views() {
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
      v[i] = std::string_view(text.data() + from, end[i] - from);
      from = end[i];
    }
    return v;
  }
};
thread_local row_cells scratch;

}  // namespace

const char damaged_text[] =
    "some of the cone could not be read (a damaged region file); these are the stars of the rest";

const std::string &field_block(int verb, int by_id) { return columns(verb, by_id, 0).block; }

void answer_head(std::string *o, int fmt, const srv_search &s, const answer_info &a) {
  if (fmt == out_csv || fmt == out_tsv) {
    char sep = fmt == out_csv ? ',' : '\t';
    for (const char *p = csv_cols; *p; p++) *o += *p == ',' ? sep : *p;
    if (a.has_sources) {
      *o += sep;
      *o += "source_id";
    }
    *o += '\n';
    return;
  }
  if (a.overflow) {
    vot_head(o, "");
    vot_resource(o, "");
    vot_info(o, "QUERY_STATUS", "OVERFLOW",
             "More stars match; the first " + std::to_string(s.limit) + " by " +
                 sort_name(s.sort_col) + " are returned");
  } else {
    // The start of most answers, made once.
    static const std::string ok = [] {
      std::string t;
      vot_head(&t, "");
      vot_resource(&t, "");
      vot_info(&t, "QUERY_STATUS", "OK", "");
      return t;
    }();
    *o += ok;
  }
  if (a.damaged) vot_info(o, "Warning", damaged_text, "");
  vot_table(o, "results", a.rows);
  *o += columns(s.verb, s.by_id, a.has_sources).block;
}

int answer_row(std::string *o, int fmt, const srv_search &s, const answer_info &a,
               const tav_star &st) {
  row_cells &r = scratch;
  r.clear();
  if (fmt == out_votable) {
    // Straight into the answer, as vot_row writes a row: only the free
    // texts can hold a character that needs escaping; numbers, identifiers
    // and T/F never do.  The plain cells gather in a buffer between them.
    const column_set &k = columns(s.verb, s.by_id, a.has_sources);
    char buf[n_cols * 48];
    char *p = buf;
    auto put = [&p](std::string_view t) {
      memcpy(p, t.data(), t.size());
      p += t.size();
    };
    put(vot_tr_open);
    for (int i = 0; i < k.n; i++) {
      int col = k.cols[i];
      if (col == vot_plate_column || col == n_cols) {
        o->append(buf, p);
        p = buf;
        r.clear();
        cell_text(&r.text, col, st, 0);
        if (r.text.empty()) {
          *o += vot_td_null;
        } else {
          *o += vot_td_open;
          xml_escape(o, r.text, k.fields[i].text);
          *o += vot_td_close;
        }
        continue;
      }
      char *at = p + vot_td_open.size();
      char *end = short_cell(at, col, st, 0);
      if (end == at) {
        put(vot_td_null);
      } else {
        memcpy(p, vot_td_open.data(), vot_td_open.size());
        p = end;
        put(vot_td_close);
      }
    }
    put(vot_tr_close);
    o->append(buf, p);
    return 1;
  }
  // tavconv's columns: the query's number (one query here) and whether it
  // was cut, then every column of the star.
  r.add("1");
  r.add(a.overflow ? "True" : "False");
  for (int i = 0; i < n_cols; i++) {
    if (!s.by_id || i < 13) cell_text(&r.text, i, st, 1);
    r.mark();
  }
  if (a.has_sources) {
    cell_text(&r.text, n_cols, st, 1);
    r.mark();
  }
  size_t bad;
  return csv_record(o, fmt == out_csv ? ',' : '\t', r.views(), r.n, &bad);
}

void answer_tail(std::string *o, int fmt, const std::string *error) {
  if (fmt != out_votable) return;
  vot_table_end(o);
  // The rows above are not the whole answer.
  if (error) vot_info(o, "QUERY_STATUS", "ERROR", *error);
  vot_resource_end(o);
  vot_end(o);
}
