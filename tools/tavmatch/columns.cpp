// The coordinate columns of the input, and the columns the match adds.
#include <algorithm>

#include "tavmatch.h"

namespace {

// Only A to Z are folded, so the bytes of UTF-8 names pass unchanged and the result does not
// depend on the locale.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The usual names, the most telling first (lower case).
const char *const ra_names[] = {"ra",      "ra_icrs", "raj2000", "ra_j2000", "ra2000",
                                "radeg",   "ra_deg",  "_raj2000", "alpha_j2000", "alpha",
                                "ra_d",    "ra_dr2"};
const char *const dec_names[] = {"dec",      "de_icrs", "dej2000",  "decj2000", "dec_j2000",
                                 "de_j2000", "dec2000", "dedeg",    "decdeg",   "dec_deg",
                                 "_dej2000", "delta_j2000", "delta", "de", "dec_d", "dec_dr2"};

// Indices of the columns whose name is name (exact, else in any case).
std::vector<int> named(const std::vector<tm_column> &cols, const std::string &name) {
  std::vector<int> hit;
  for (size_t i = 0; i < cols.size(); i++)
    if (cols[i].name == name) hit.push_back(static_cast<int>(i));
  // Case is ignored only when no name matches exactly. With columns RA and ra, asking for "ra"
  // gives just the second; with RA and Ra it gives both, which find_coord reports as ambiguous.
  if (hit.empty())
    for (size_t i = 0; i < cols.size(); i++)
      if (lower(cols[i].name) == lower(name)) hit.push_back(static_cast<int>(i));
  return hit;
}

}  // namespace

// Returns an index into cols, or -1 with *err set. A name the user gave is final: if it is absent
// or ambiguous the search fails and does not fall back on the usual names.
int find_coord(const std::vector<tm_column> &cols, const std::string &given, char axis,
               std::string *err) {
  const char *what = axis == 'r' ? "right ascension" : "declination";
  const char *opt = axis == 'r' ? "--ra" : "--dec";
  if (!given.empty()) {
    std::vector<int> hit = named(cols, given);
    if (hit.size() == 1) return hit[0];
    *err = hit.empty() ? "no column '" + given + "' (" + opt + ")"
                       : "column '" + given + "' appears " + std::to_string(hit.size()) +
                             " times; rename it or name another with " + opt;
    return -1;
  }
  // The order of the list is the priority: a table with both ra and raj2000 yields ra, wherever
  // the two columns stand.
  for (const char *n : axis == 'r' ? std::vector<const char *>(std::begin(ra_names), std::end(ra_names))
                                   : std::vector<const char *>(std::begin(dec_names), std::end(dec_names))) {
    std::vector<int> hit = named(cols, n);
    if (hit.size() == 1) return hit[0];
    // A repeated name ends the search here, so a less telling name further down is not picked in
    // its place.
    if (hit.size() > 1) {
      *err = "column '" + cols[hit[0]].name + "' appears " + std::to_string(hit.size()) +
             " times; name the " + what + " column with " + opt;
      return -1;
    }
  }
  *err = std::string("no ") + what + " column found (ra, RA_ICRS, RAJ2000, dec, DE_ICRS, "
         "DEJ2000, ...); name it with " + opt;
  return -1;
}

// Appends to *out and leaves the columns already there alone. A source_width of 0 means no
// tav_source_id column; otherwise it is that column's width.
void match_columns(std::vector<tm_column> *out, size_t source_width) {
  struct def {
    const char *name, *unit, *ucd, *desc;
    tm_kind kind;
    int width, bytes;
  };
  // The bound is fixed, so n_match_columns must change together with the rows: an entry left out
  // would have a null name, which the loop below would assign to a string.
  static const def defs[n_match_columns] = {
      {"tav_id", "", "meta.id", "TAV identifier of the star, RRRRR-NNNNN", k_text, 11, 0},
      {"tav_ra", "deg", "pos.eq.ra", "Right ascension of the star (J2000)", k_double, 0, 0},
      {"tav_dec", "deg", "pos.eq.dec", "Declination of the star (J2000)", k_double, 0, 0},
      {"tav_pos_err", "arcsec", "stat.error;pos.eq", "Mean error of the star's position",
       k_float, 0, 0},
      {"tav_mag", "mag", "phot.mag", "Photographic magnitude of the star", k_float, 0, 0},
      {"tav_mag_err", "mag", "stat.error;phot.mag", "Mean error of the magnitude", k_float, 0,
       0},
      {"tav_band", "", "meta.code;instr.filter", "Emulsion band code", k_int, 0, 2},
      {"tav_class", "", "src.class", "Object class: 0 star, 3 non-stellar", k_int, 0, 2},
      {"tav_plate", "", "meta.id;instr.plate", "Plate identification", k_text, 4, 0},
      {"tav_epoch", "yr", "time.epoch;obs", "Epoch of the plate, empty when unknown", k_double,
       0, 0},
      {"tav_multiple", "", "meta.code.multip", "Multiple object", k_bool, 0, 0},
      {"sep_arcsec", "arcsec", "pos.angDistance", "Separation of the star from the row's position",
       k_double, 0, 0},
      {"n_matches", "", "meta.number", "Stars within the radius of the row", k_int, 0, 4},
  };
  for (const def &d : defs) {
    tm_column c;
    c.name = d.name;
    c.unit = d.unit;
    c.ucd = d.ucd;
    c.desc = d.desc;
    c.kind = d.kind;
    c.width = d.width;
    // A 0 in the table leaves int_bytes at the default of tm_column.
    if (d.bytes) c.int_bytes = d.bytes;
    out->push_back(c);
    // The source identifier goes directly after tav_id, so tav_ra and all later columns stand one
    // place further on when it is present.
    if (source_width && c.name == "tav_id") {
      tm_column sc;
      sc.name = "tav_source_id";
      sc.ucd = "meta.id.cross";
      sc.desc = "Identifier of the star in the table the catalogue was imported from";
      sc.kind = k_text;
      sc.width = (int)source_width;
      sc.votype = "unicodeChar";  // the imported table's text, UTF-8
      sc.arraysize = "*";
      out->push_back(sc);
    }
  }
}

int needs_infer(const tm_column &c) { return c.kind == k_text && c.votype.empty() && c.width == 0; }

// Wider than needs_infer: text with a declared type also passes when its width is unknown or above
// declared_width_max.
int needs_width(const tm_column &c) {
  return c.kind == k_text && (c.width <= 0 || c.width > declared_width_max);
}

// Both flags start at 1 and are only ever cleared by the cells seen. Columns that need no
// inference start at 0, so infer_rows just measures them.
void infer_begin(const std::vector<tm_column> &cols, tm_infer *t) {
  t->can_int.assign(cols.size(), 1);
  t->can_num.assign(cols.size(), 1);
  t->width.assign(cols.size(), 0);
  t->wide.assign(cols.size(), 0);
  for (size_t i = 0; i < cols.size(); i++)
    if (!needs_infer(cols[i])) t->can_int[i] = t->can_num[i] = 0;
}

// All state is kept in *t, so the rows may come in several batches between infer_begin and
// infer_end.
void infer_rows(const tm_rows &rows, tm_infer *t) {
  for (size_t row = 0; row < rows.size(); row++)
    for (size_t i = 0; i < rows.ncols && i < t->width.size(); i++) {
      std::string_view v = rows.cell(row, i);
      // The width counts bytes, not characters: a two-byte UTF-8 letter adds 2.
      t->width[i] = std::max(t->width[i], v.size());
      if (!t->wide[i])
        for (char ch : v)
          if (static_cast<unsigned char>(ch) >= 0x80) t->wide[i] = 1;
      // An empty cell says nothing about the type, so a column with no values at all keeps both
      // flags and ends as an integer.
      if (v.empty() || !t->can_num[i]) continue;
      double x;
      int got = read_coord(v, &x);
      if (got < 0) {
        t->can_int[i] = t->can_num[i] = 0;
        continue;
      }
      // A result of 0 rules out an integer but leaves the column numeric.
      if (got == 0 || !t->can_int[i]) {
        t->can_int[i] = 0;
        continue;
      }
      // An integer: digits with an optional sign, in the range of 64 bits.
      size_t a = v[0] == '-' || v[0] == '+';
      // Eighteen digits always fit in 64 bits, while nineteen may pass the limit of about 9.22e18.
      // A longer number makes the column a double; a lone sign has no digits and fails too.
      int digits = v.size() > a && v.size() - a <= 18 &&
                   v.find_first_not_of("0123456789", a) == std::string::npos;
      if (!digits) t->can_int[i] = 0;
    }
}

void infer_end(const tm_infer &t, std::vector<tm_column> *cols) {
  for (size_t i = 0; i < cols->size() && i < t.width.size(); i++) {
    tm_column &c = (*cols)[i];
    if (!needs_infer(c)) {
      if (needs_width(c)) c.width = static_cast<int>(std::max<size_t>(1, t.width[i]));
      continue;
    }
    c.inferred = 1;
    // Integer is tested first because can_int is never set without can_num.
    if (t.can_int[i]) {
      c.kind = k_int;
      c.int_bytes = 8;
    } else if (t.can_num[i]) {
      c.kind = k_double;
    } else {
      c.width = static_cast<int>(std::max<size_t>(1, t.width[i]));
      // A VOTable char is ASCII; UTF-8 text needs unicodeChar.
      if (t.wide[i]) {
        c.votype = "unicodeChar";
        c.arraysize = "*";
      }
    }
  }
}
