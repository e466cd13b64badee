// A position typed by a person: the right ascension, then the declination
// with its sign.  Each part is decimal degrees ("101.287", "155.125d"),
// sexagesimal with blanks or colons (hours for the right ascension, as tav
// reads it: "06 45 08.9", "06:45:08.9"), or written with letters
// ("10h20m30.5s", "+20d30m15s", "+20d30'15\"").  Numbers are plain
// decimals: an exponent, a hexadecimal number or any other word is refused
// with the text that was not understood, never read as something else.
#include "serve.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char forms[] =
    ": write decimal degrees (101.287 -16.716), hours and degrees with blanks or colons "
    "(06 45 08.9 -16 42 58) or with letters (6h45m08.9s -16d42m58s)";

struct piece {
  double v;
  int frac;   // the number had a decimal point
  char unit;  // 'h', 'd', 'm', 's' (' is m, " is s), or 0
  std::string text;
};

int is_blank(char c) { return c == ' ' || c == '\t'; }

// The text from p to the next blank, for a message.
std::string word_at(const char *p) {
  std::string w;
  while (*p && !is_blank(*p) && w.size() < 24) w += *p++;
  return w;
}

// Splits a part into numbers, each with its letter if it has one.  colons
// counts the colons between them.
int pieces(const char *p, std::vector<piece> *out, int *colons, std::string *err) {
  *colons = 0;
  while (*p) {
    while (is_blank(*p) || *p == ':') {
      if (*p == ':') ++*colons;
      p++;
    }
    if (!*p) break;
    const char *start = p;
    std::string num;
    int frac = 0;
    while ((*p >= '0' && *p <= '9') || *p == '.') {
      if (*p == '.' && frac++) break;
      num += *p++;
    }
    if (num.empty() || num == "." || num.size() > 20) {
      *err = "the position is not understood at \"" + word_at(start) + "\"" + forms;
      return 0;
    }
    char unit = 0;
    if (*p && strchr("hdms'\"", *p)) {
      unit = *p == '\'' ? 'm' : *p == '"' ? 's' : *p;
      p++;
    }
    if (*p && !is_blank(*p) && *p != ':' && !(unit && *p >= '0' && *p <= '9')) {
      *err = "the position is not understood at \"" + word_at(p) + "\"" + forms;
      return 0;
    }
    out->push_back({strtod(num.c_str(), nullptr), frac, unit, std::string(start, p)});
  }
  return 1;
}

// One part as a number of degrees (hours for a sexagesimal right
// ascension already multiplied by 15).  what names the part in messages.
int part_value(const std::string &text, int is_ra, double *deg, std::string *err) {
  const char *what = is_ra ? "the right ascension" : "the declination";
  std::vector<piece> v;
  int colons;
  if (!pieces(text.c_str(), &v, &colons, err)) return 0;
  if (v.empty()) {
    *err = std::string(what) + " is missing" + forms;
    return 0;
  }
  if (v.size() > 3) {
    *err = std::string(what) + " has more than three numbers at \"" + v[3].text + "\"" + forms;
    return 0;
  }
  int letters = 0;
  for (const piece &k : v) letters += k.unit != 0;
  if (letters && (letters != static_cast<int>(v.size()) || colons)) {
    *err = std::string(what) + " mixes numbers with and without letters in \"" + text + "\"" +
           forms;
    return 0;
  }
  // Only the last number may have a fraction; minutes and seconds are
  // below 60.
  for (size_t i = 0; i + 1 < v.size(); i++)
    if (v[i].frac) {
      *err = std::string(what) + ": only the last number may have a fraction, not \"" +
             v[i].text + "\"";
      return 0;
    }
  for (size_t i = 1; i < v.size(); i++)
    if (v[i].v >= 60) {
      *err = std::string(what) + ": minutes and seconds must be below 60, not \"" + v[i].text +
             "\"";
      return 0;
    }
  int hours;
  if (letters) {
    // h [m [s]] or d [m [s]]; hours only for the right ascension.
    const char first = v[0].unit;
    const char *seq = first == 'h' ? "hms" : first == 'd' ? "dms" : "";
    int ok = *seq && (is_ra || first == 'd');
    for (size_t i = 0; ok && i < v.size(); i++) ok = v[i].unit == seq[i];
    if (!ok) {
      *err = std::string(what) + ": the letters of \"" + text + "\" are not understood; " +
             (is_ra ? "write 10h20m30s or 155d07m30s" : "write +20d30m15s or +20d30'15\"");
      return 0;
    }
    hours = first == 'h';
  } else {
    hours = is_ra && v.size() > 1;
  }
  double x = v[0].v;
  if (v.size() > 1) x += v[1].v / 60;
  if (v.size() > 2) x += v[2].v / 3600;
  *deg = hours ? x * 15 : x;
  return 1;
}

}  // namespace

int parse_position(const std::string &text, double *ra, double *dec, std::string *err) {
  if (text.size() > 200) {
    *err = "the position is too long";
    return 0;
  }
  for (unsigned char ch : text)
    if (ch < 0x20 || ch > 0x7e) {
      *err = std::string("the position holds a character that is not understood") + forms;
      return 0;
    }
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  if (b == std::string::npos) {
    *err = std::string("the position is empty") + forms;
    return 0;
  }
  std::string t = text.substr(b, e - b + 1);
  size_t sign = t.find_first_of("+-");
  double x, y;
  // What comes before the sign is read first, so that a word such as
  // "1e-1" is refused for its letter and not for where its sign fell.
  if (sign != 0 && !part_value(t.substr(0, sign), 1, &x, err)) return 0;
  if (sign == std::string::npos) {
    *err = "the declination must come after the right ascension with its sign, + or -" +
           std::string(forms);
    return 0;
  }
  if (sign == 0) {
    *err = "the right ascension comes first, without a sign" + std::string(forms);
    return 0;
  }
  std::string d = t.substr(sign + 1);
  size_t more = d.find_first_of("+-");
  if (more != std::string::npos) {
    *err = "the position is not understood at \"" + d.substr(more) + "\"" + forms;
    return 0;
  }
  if (!part_value(d, 0, &y, err)) return 0;
  if (t[sign] == '-') y = -y;
  if (x > 360) {
    *err = "the right ascension must be at most 24h (360 degrees)";
    return 0;
  }
  if (y < -90 || y > 90) {
    *err = "the declination must lie between -90 and +90 degrees";
    return 0;
  }
  *ra = x;
  *dec = y + 0.0;  // -0 reads as 0
  return 1;
}
