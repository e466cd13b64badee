// The parameters of a search request, checked before anything runs: every
// number must be a whole finite decimal number in its range, and every
// parameter may come once.  Names are matched without regard to case.
#include "serve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The columns that SORT names, in tav's numbering (1 to 13).
constexpr const char *sort_names[] = {"",     "id",   "ra",       "dec",  "pos_err",
                                      "mag",  "mag_err", "band",  "class", "plate",
                                      "multiple", "dist", "pa",   "epoch"};

int get_int(const std::string &text, long lo, long hi, long *v) {
  if (text.empty() || text.size() > 12) return 0;
  for (char ch : text)
    if (ch < '0' || ch > '9') return 0;
  long n = strtol(text.c_str(), nullptr, 10);
  if (n < lo || n > hi) return 0;
  *v = n;
  return 1;
}

// A parameter that must be a number: missing, unreadable and out-of-range
// values each have their own reason.
int need_num(const srv_args &a, const char *name, double *v, std::string *err) {
  std::string t;
  if (!find_arg(a, name, &t, err)) return 0;
  if (t.empty()) {
    *err = std::string("parameter ") + name + " is missing";
    return 0;
  }
  if (!get_num(t, v)) {
    *err = std::string("parameter ") + name + " is not a finite decimal number";
    return 0;
  }
  return 1;
}

// MAXREC, FORMAT, VERB, MAGMIN, MAGMAX and SORT, shared by both searches.
int common(const srv_conf &c, const srv_args &a, srv_search *s, int *fmt, std::string *err) {
  std::string t;
  if (!find_arg(a, "FORMAT", &t, err)) return 0;
  if (t.empty() || !strcasecmp(t.c_str(), "votable") ||
      !strcasecmp(t.c_str(), "application/x-votable+xml") || !strcasecmp(t.c_str(), "text/xml"))
    *fmt = out_votable;
  else if (!strcasecmp(t.c_str(), "csv") || !strcasecmp(t.c_str(), "text/csv"))
    *fmt = out_csv;
  else if (!strcasecmp(t.c_str(), "tsv") || !strcasecmp(t.c_str(), "text/tab-separated-values"))
    *fmt = out_tsv;
  else if (!strcasecmp(t.c_str(), "metadata"))
    *fmt = out_metadata;
  else {
    *err = "FORMAT must be votable, csv, tsv or metadata";
    return 0;
  }

  long n;
  if (!find_arg(a, "VERB", &t, err)) return 0;
  if (!t.empty()) {
    if (!get_int(t, 1, 3, &n)) {
      *err = "VERB must be 1, 2 or 3";
      return 0;
    }
    s->verb = static_cast<int>(n);
  }
  // A MAXREC above the service's limit is cut to it (the answer says
  // OVERFLOW when stars are left out), however many digits it has.
  s->limit = c.max_records;
  if (!find_arg(a, "MAXREC", &t, err)) return 0;
  if (!t.empty()) {
    if (t.find_first_not_of("0123456789") != std::string::npos) {
      *err = "MAXREC must be a whole number, 0 or more";
      return 0;
    }
    size_t lead = t.find_first_not_of('0');
    if (lead == std::string::npos) s->limit = 0;
    else if (t.size() - lead <= 9) s->limit = std::min(s->limit, atoi(t.c_str() + lead));
  }

  std::string lo, hi;
  if (!find_arg(a, "MAGMIN", &lo, err) || !find_arg(a, "MAGMAX", &hi, err)) return 0;
  if (!get_mags(lo, hi, "MAGMIN and MAGMAX", s, err)) return 0;

  if (!find_arg(a, "SORT", &t, err)) return 0;
  if (!t.empty() && !sort_by_name(t, &s->sort_col, &s->sort_dir)) {
    *err = "SORT must name a column: id, ra, dec, pos_err, mag, mag_err, band, class, plate, "
           "multiple, dist, pa or epoch, with - before it for descending order";
    return 0;
  }
  return 1;
}

}  // namespace

int get_num(const std::string &text, double *v) {
  size_t n = text.size();
  if (!n || n > 64) return 0;
  const char *s = text.c_str(), *e = s + n;
  // Decimal numbers only: strtod would also take hexadecimal, "inf" and "nan".
  for (const char *p = s; p < e; p++)
    if (!((*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.' || *p == 'e' ||
          *p == 'E'))
      return 0;
  // from_chars reads as strtod does in the C locale, but takes no '+' before
  // the number; a value beyond a double's range is strtod's to judge (an
  // underflow is its nearest value, an overflow is refused below).
  const char *b = s + (s[0] == '+' && n > 1 && s[1] != '+' && s[1] != '-');
  double d;
  std::from_chars_result r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    char *end;
    d = strtod(s, &end);
    r.ptr = end;
    r.ec = std::errc();
  }
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return 0;
  *v = d;
  return 1;
}

int get_mags(const std::string &lo, const std::string &hi, const char *who, srv_search *s,
             std::string *err) {
  if (lo.empty() && hi.empty()) return 1;
  s->has_mag = 1;
  if ((!lo.empty() && !get_num(lo, &s->mag_lo)) || (!hi.empty() && !get_num(hi, &s->mag_hi))) {
    *err = std::string(who) + " must be decimal numbers";
    return 0;
  }
  if (s->mag_lo > s->mag_hi) {
    *err = std::string(who) + ": the first is above the second";
    return 0;
  }
  return 1;
}

int find_arg(const srv_args &a, const char *name, std::string *v, std::string *err) {
  int seen = 0;
  size_t n = strlen(name);
  v->clear();
  for (const auto &kv : a)
    if (kv.first.size() == n && !strcasecmp(kv.first.c_str(), name)) {
      if (seen++) {
        *err = std::string("parameter ") + name + " is given more than once";
        return 0;
      }
      *v = kv.second;
    }
  return 1;
}

int sort_by_name(const std::string &name, int *col, int *dir) {
  const char *s = name.c_str();
  int d = 1;
  if (*s == '-') {
    d = -1;
    s++;
  }
  for (int i = 1; i <= 13; i++)
    if (!strcasecmp(s, sort_names[i])) {
      *col = i;
      *dir = d;
      return 1;
    }
  return 0;
}

const char *sort_name(int col) { return col >= 1 && col <= 13 ? sort_names[col] : ""; }

int scs_params(const srv_conf &c, const srv_args &a, srv_search *s, int *fmt, std::string *err) {
  if (!common(c, a, s, fmt, err)) return 0;
  if (*fmt == out_metadata) return 1;
  double sr;
  if (!need_num(a, "RA", &s->ra, err) || !need_num(a, "DEC", &s->dec, err) ||
      !need_num(a, "SR", &sr, err))
    return 0;
  s->r_amin = sr * 60;
  if (sr == 0) {
    // A metadata query: every column, no rows.
    s->verb = 3;
    s->limit = 0;
  }
  return check_cone(c, s, "SR", err);
}

int check_cone(const srv_conf &c, srv_search *s, const char *radius, std::string *err) {
  if (!(s->dec >= -90 && s->dec <= 90)) {
    *err = "DEC must lie between -90 and +90 degrees";
    return 0;
  }
  if (!(s->ra >= 0 && s->ra <= 360)) {
    *err = "RA must lie between 0 and 360 degrees";
    return 0;
  }
  // 360 is 0, and -0 prints as 0.
  if (s->ra == 360) s->ra = 0;
  s->ra += 0.0;
  s->dec += 0.0;
  if (!(s->r_amin >= 0)) {
    *err = std::string(radius) + " must be 0 or above";
    return 0;
  }
  if (s->r_amin > c.max_radius * 60) {
    char buf[128];
    snprintf(buf, sizeof buf, "%s must be at most %g degrees on this service", radius,
             c.max_radius);
    *err = buf;
    return 0;
  }
  return 1;
}

int source_params(const srv_conf &c, const std::string &id, const srv_args &a, srv_search *s,
                  int *fmt, std::string *err) {
  s->by_id = 1;
  s->sort_col = 1;
  if (!common(c, a, s, fmt, err)) return 0;
  if (s->sort_col >= 11) s->sort_col = 1;
  if (id.empty() || id.size() > 255) {
    *err = "a source identifier is 1 to 255 bytes";
    return 0;
  }
  for (char ch : id)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
      *err = "a source identifier holds no control character";
      return 0;
    }
  s->source = id;
  return 1;
}

int id_params(const srv_conf &c, const std::string &id, const srv_args &a, srv_search *s,
              int *fmt, std::string *err) {
  s->by_id = 1;
  s->sort_col = 1;
  if (!common(c, a, s, fmt, err)) return 0;
  // Region and star number as tav -g reads them, or the ten digits tav prints.
  int reg, num;
  if (id.size() > 16 || tav_parse_star_id(id.c_str(), &reg, &num) != TAV_OK) {
    *err = "an identifier is a region number and a star number, as 1234-567 or 0123400567";
    return 0;
  }
  // Distances are not computed for an identifier.
  if (s->sort_col >= 11) s->sort_col = 1;
  if (num == 0) {
    *err = "a whole region is not served: ask for one star, as 1234-567";
    return 0;
  }
  s->reg = reg;
  s->num = num;
  return 1;
}
