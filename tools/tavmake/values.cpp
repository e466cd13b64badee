// The values of a star row, from the texts of its ten fields, whatever
// table they came from: the checks and limits of every field, the
// constants of --set, sexagesimal positions and the report of bad rows.
#include "tavmake.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int read_decimal(const std::string &s, double *v) {
  size_t i = 0, n = s.size(), digits = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
  if (i < n && s[i] == '.') i++;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
  if (!digits) return 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t e = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    if (i == e) return 0;
  }
  if (i != n) return 0;
  // from_chars takes no '+' and reads the same whatever the locale.
  const char *p = s.data() + (s[0] == '+'), *end = s.data() + n;
  auto r = std::from_chars(p, end, *v);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*v);
}

// An empty or NaN magnitude, as tables write a masked value.
static int missing(const std::string &s) {
  return s.empty() || !strcasecmp(s.c_str(), "nan");
}

void reject(rejects &rj, long long line, const std::string &why) {
  rj.n++;
  // A table wrong in every row must not bury the summary under its rows.
  if (rj.n <= shown_rejects)
    fprintf(stderr, "%s:%lld: %s\n", rj.file, line, why.c_str());
  else if (rj.n == shown_rejects + 1)
    fprintf(stderr, "tavmake: %s: more %s, not shown\n", rj.file,
            rj.skip ? "rows skipped" : "bad rows");
}

std::string check_id(const std::string &id, const std::string &name) {
  if (id.size() > 255)
    return name + " '" + shown(id) + "' is longer than 255 bytes";
  // A control byte (tab, line ends, NUL, ESC, DEL, ...) would reach a
  // terminal or break a line of ids.tsv, and no door could look it up.
  for (char c : id)
    if ((unsigned char)c < 0x20 || c == 0x7f)
      return name + " '" + shown(id) + "' holds a control character";
  return "";
}

static int integer(const std::string &s, long *v) {
  if (s.empty() || s.find('\0') != std::string::npos) return 0;
  char *end;
  errno = 0;
  *v = strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

// A position written with blanks or colons between its numbers is
// sexagesimal ("06 45 08.92", "-16:42:58.0"); blanks around a number are not.
static int sexagesimal(const std::string &s) {
  size_t a = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return a != std::string::npos && s.find_first_of(" \t:", a) < e;
}

// The right ascension of field text t in degrees: 0, or the reason it is
// not one. Decimal degrees and sexagesimal hours unless --ra-unit says.
static const char *read_ra(const std::string &t, const opts &op, double *deg) {
  int sexa = sexagesimal(t);
  int hours = op.ra_unit ? op.ra_unit == ra_hours : sexa;
  double v;
  int ok = sexa ? tav_parse_angle(t.c_str(), &v, nullptr) == TAV_OK : read_decimal(t, &v);
  double top = hours ? 24 : 360;
  if (ok && v >= 0 && v <= top) {
    if (v == top) v = 0;  // the same meridian as 0
    *deg = hours ? v * 15 : v;
    return nullptr;
  }
  if (!sexa) return hours ? "is not a number of hours from 0 to 24"
                          : "is not a number from 0 to 360";
  return hours ? "is not a right ascension in hours from 0 to 24 (HH MM SS.s or HH:MM:SS.s)"
               : "is not a right ascension in degrees from 0 to 360 (DDD MM SS.s)";
}

std::string parse_row(const std::vector<std::string> &fields, row &r,
                      const char *const *names, int blank_plate,
                      const opts &op) {
  if (fields.size() != n_fields)
    return "expected 10 columns, found " + std::to_string(fields.size());
  // A field given by --set is the same in every row, whatever the table holds.
  const std::string *f[n_fields];
  for (int i = 0; i < n_fields; i++) f[i] = op.set_on[i] ? &op.set_val[i] : &fields[i];
  auto say = [&](int i, const char *what) {
    return std::string(names[i]) + " '" + shown(*f[i]) + "' " + what;
  };
  double v;
  long n;
  if (const char *why = read_ra(*f[0], op, &r.ra)) return say(0, why);
  if (sexagesimal(*f[1])) {
    if (tav_parse_angle(f[1]->c_str(), &v, nullptr) != TAV_OK || v < -90 || v > 90)
      return say(1, "is not a declination from -90 to +90 (sDD MM SS.s or sDD:MM:SS.s)");
  } else if (!read_decimal(*f[1], &v) || v < -90 || v > 90) {
    return say(1, "is not a number from -90 to +90");
  }
  r.dec = v;
  if (!read_decimal(*f[2], &v) || v < 0 || v > 500)
    return say(2, "is not a number from 0 to 500");
  r.pos_e = (float)v;
  const char *no_mag = op.has_mag_missing ? "" : " (--mag-missing sets one)";
  if (op.has_mag_missing && missing(*f[3]))
    v = op.mag_missing;
  else if (!read_decimal(*f[3], &v) || v < -100 || v > 100)
    return say(3, "is not a number from -100 to 100") +
           (missing(*f[3]) ? no_mag : "");
  r.mag = (float)v;
  if (op.has_mag_missing && missing(*f[4]))
    v = op.mag_e_missing;
  else if (!read_decimal(*f[4], &v) || v < 0 || v > 100)
    return say(4, "is not a number from 0 to 100") +
           (missing(*f[4]) ? no_mag : "");
  r.mag_e = (float)v;
  if (!integer(*f[5], &n) || n < -128 || n > 127 || band_index((int)n) < 0)
    return say(5, "is not one of 0 1 3 4 6 8 10 11 12 13 14 16 18");
  r.band = (int)n;
  if (!integer(*f[6], &n) || n < 0 || n > 7)
    return say(6, "is not a number from 0 to 7");
  r.cls = (int)n;
  const std::string &p = *f[7];
  blank_plate |= op.set_on[7];
  int ok = (blank_plate || !p.empty()) && p.size() <= 4;
  for (char c : p) ok = ok && c > ' ' && c < 127 && c != '_' && c != ',';
  if (!ok)
    return say(7, blank_plate ? "is not 0 to 4 printable characters (no '_')"
                              : "is not 1 to 4 printable characters (no '_')");
  snprintf(r.plate, sizeof r.plate, "%4s", p.c_str());
  if (*f[8] == "-" || (op.set_on[8] && f[8]->empty())) {
    memcpy(r.epoch, "--------", 9);
  } else {
    if (!read_decimal(*f[8], &v) || v < 0 || v >= 9999.9995)
      return say(8, "is neither '-' nor a year from 0 to 9999.999");
    if (v == 0) v = 0;  // -0 is the year 0, as 0 is
    snprintf(r.epoch, sizeof r.epoch, "%08.3f", v);
  }
  const std::string &m = *f[9];
  if (m == "T" || m == "1")
    r.mu = 'T';
  else if (m == "F" || m == "0")
    r.mu = 'F';
  else
    return say(9, "is not T, F, 1 or 0");
  return "";
}

std::string check_set(int field, const std::string &value, opts &op) {
  // The value is checked once, as a row holding it would be.
  static const char *const sample[n_fields] = {"0", "0", "0", "0", "0",
                                               "0", "0", "", "-", "F"};
  std::vector<std::string> f(sample, sample + n_fields);
  std::string name = std::string("--set ") + field_keys[field];
  const char *names[n_fields];
  for (int i = 0; i < n_fields; i++) names[i] = field_keys[i];
  names[field] = name.c_str();
  op.set_on[field] = 1;
  op.set_val[field] = value;
  row r{};
  return parse_row(f, r, names, 1, op);
}
