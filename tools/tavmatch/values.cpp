// The values tavmatch reads from its command line and its input cells, and
// the shortest text of a double.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tavmatch.h"

namespace {

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Optional sign, digits with at most one point (a digit on one side at
// least), optional exponent: what every table writer puts in a cell.  Its
// length in *len, or 0.
size_t decimal_prefix(const char *s, size_t n) {
  size_t i = 0, digits = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
  }
  if (!digits) return 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1, ed = 0;
    if (j < n && (s[j] == '+' || s[j] == '-')) j++;
    while (j < n && s[j] >= '0' && s[j] <= '9') j++, ed++;
    if (!ed) return 0;
    i = j;
  }
  return i;
}

}  // namespace

int read_coord(std::string_view cell, double *v) {
  const char *p = cell.data(), *e = p + cell.size();
  while (p < e && (*p == ' ' || *p == '\t')) p++;
  while (e > p && (e[-1] == ' ' || e[-1] == '\t')) e--;
  size_t n = static_cast<size_t>(e - p);
  if (!n) return 0;
  if (n <= 400 && decimal_prefix(p, n) == n) {
    // from_chars reads no sign "+", which a table may write.
    const char *q = *p == '+' ? p + 1 : p;
    auto r = std::from_chars(q, e, *v);
    if (r.ec == std::errc() && r.ptr == e) return 1;
    if (r.ec == std::errc::result_out_of_range) {
      *v = std::strtod(std::string(p, n).c_str(), nullptr);  // infinite: off the sky, or 0
      return 1;
    }
  }
  std::string l = lower(std::string(p, n));
  if (l == "nan" || l == "+nan" || l == "-nan") return 0;
  if (l == "inf" || l == "+inf" || l == "infinity" || l == "+infinity") {
    *v = INFINITY;
    return 1;
  }
  if (l == "-inf" || l == "-infinity") {
    *v = -INFINITY;
    return 1;
  }
  return -1;
}

std::string num_text(double v) {
  if (std::isnan(v)) return "";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

int read_radius(const std::string &text, double *arcsec) {
  size_t n = decimal_prefix(text.data(), text.size());
  if (!n || text[0] == '-' || text[0] == '+') return 0;
  std::string unit = lower(text.substr(n));
  double v = std::strtod(text.substr(0, n).c_str(), nullptr);
  double k;
  if (unit == "arcsec" || unit == "as" || unit == "\"")
    k = 1;
  else if (unit.empty() || unit == "arcmin" || unit == "amin" || unit == "'")
    k = 60;
  else if (unit == "deg" || unit == "d")
    k = 3600;
  else
    return 0;
  *arcsec = v * k;
  return std::isfinite(*arcsec) && *arcsec <= 648000.0;
}
