// The text table read by `tavmake import`: one star per line, ten columns
// separated by commas or by blanks (a line with a comma is split at its
// commas, blanks around a field are dropped); '#' comments and blank lines.
#include "tavmake.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

static std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> f;
  const char *blank = " \t\r\v\f";
  if (line.find(',') != std::string::npos) {
    size_t at = 0;
    for (;;) {
      size_t end = line.find(',', at);
      std::string s = line.substr(at, end == std::string::npos ? end : end - at);
      size_t a = s.find_first_not_of(blank), b = s.find_last_not_of(blank);
      f.push_back(a == std::string::npos ? "" : s.substr(a, b - a + 1));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  } else {
    size_t at = 0;
    while ((at = line.find_first_not_of(blank, at)) != std::string::npos) {
      size_t end = line.find_first_of(blank, at);
      f.push_back(line.substr(at, end == std::string::npos ? end : end - at));
      at = end;
    }
  }
  return f;
}

// The whole field is a finite decimal number.
static int real(const std::string &s, double *v) {
  if (s.empty()) return 0;
  char *end;
  errno = 0;
  *v = strtod(s.c_str(), &end);
  return *end == '\0' && errno == 0 && std::isfinite(*v);
}

static int integer(const std::string &s, long *v) {
  if (s.empty()) return 0;
  char *end;
  errno = 0;
  *v = strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

static const char *const text_names[n_fields] = {
    "ra_deg", "dec_deg", "pos_err_arcsec", "mag",   "mag_err",
    "band_code", "class", "plate",          "epoch", "multiplicity"};

std::string parse_row(const std::vector<std::string> &f, row &r,
                      const char *const *names, int blank_plate) {
  if (f.size() != n_fields)
    return "expected 10 columns, found " + std::to_string(f.size());
  auto say = [&](int i, const char *what) {
    return std::string(names[i]) + " '" + f[i] + "' " + what;
  };
  double v;
  long n;
  if (!real(f[0], &v) || v < 0 || v >= 360)
    return say(0, "is not a number from 0 to 360 (excluded)");
  r.ra = v;
  if (!real(f[1], &v) || v < -90 || v > 90)
    return say(1, "is not a number from -90 to +90");
  r.dec = v;
  if (!real(f[2], &v) || v < 0 || v > 500)
    return say(2, "is not a number from 0 to 500");
  r.pos_e = (float)v;
  if (!real(f[3], &v) || v < -100 || v > 100)
    return say(3, "is not a number from -100 to 100");
  r.mag = (float)v;
  if (!real(f[4], &v) || v < 0 || v > 100)
    return say(4, "is not a number from 0 to 100");
  r.mag_e = (float)v;
  if (!integer(f[5], &n) || n < -128 || n > 127 || band_index((int)n) < 0)
    return say(5, "is not one of 0 1 3 4 6 8 10 11 12 13 14 16 18");
  r.band = (int)n;
  if (!integer(f[6], &n) || n < 0 || n > 7)
    return say(6, "is not a number from 0 to 7");
  r.cls = (int)n;
  const std::string &p = f[7];
  int ok = (blank_plate || !p.empty()) && p.size() <= 4;
  for (char c : p) ok = ok && c > ' ' && c < 127 && c != '_' && c != ',';
  if (!ok)
    return say(7, blank_plate ? "is not 0 to 4 printable characters (no '_')"
                              : "is not 1 to 4 printable characters (no '_')");
  snprintf(r.plate, sizeof r.plate, "%4s", p.c_str());
  if (f[8] == "-") {
    memcpy(r.epoch, "--------", 9);
  } else {
    if (!real(f[8], &v) || v < 0 || v >= 9999.9995)
      return say(8, "is neither '-' nor a year from 0 to 9999.999");
    snprintf(r.epoch, sizeof r.epoch, "%08.3f", v);
  }
  const std::string &m = f[9];
  if (m == "T" || m == "1")
    r.mu = 'T';
  else if (m == "F" || m == "0")
    r.mu = 'F';
  else
    return say(9, "is not T, F, 1 or 0");
  return "";
}

int read_rows(const char *file, std::vector<row> &rows) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fprintf(stderr, "tavmake: %s: %s\n", file, strerror(errno));
    return -1;
  }
  std::string line;
  int lineno = 0, bad = 0;
  while (std::getline(in, line)) {
    lineno++;
    size_t a = line.find_first_not_of(" \t\r\v\f");
    if (a == std::string::npos || line[a] == '#') continue;
    row r;
    memset(&r, 0, sizeof r);
    r.line = lineno;
    std::string why = parse_row(split(line), r, text_names, 0);
    if (!why.empty()) {
      fprintf(stderr, "%s:%d: %s\n", file, lineno, why.c_str());
      bad++;
      continue;
    }
    rows.push_back(r);
  }
  if (in.bad()) {
    fprintf(stderr, "tavmake: %s: read error\n", file);
    return -1;
  }
  return bad;
}
