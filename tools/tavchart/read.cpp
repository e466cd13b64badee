// Reading tav's table: header, "#" position lines, star lines of formats
// 0 and 1, and everything tav prints between them that is not a star.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "chart.h"
#include "tav.h"
#include "tavtools.h"

namespace {

// Pattern of a fixed-width field: 'd' a digit, 's' a sign, else itself.
int match(const char *s, const char *pat) {
  for (; *pat; s++, pat++) {
    if (*s == '\0') return 0;
    if (*pat == 'd' ? !is_digit((unsigned char)*s)
        : *pat == 's' ? (*s != '+' && *s != '-')
                      : *s != *pat)
      return 0;
  }
  return 1;
}

// The number in s[0..n), which a field pattern has checked.
double field(const char *s, int n) {
  char b[16];
  std::memcpy(b, s, n);
  b[n] = '\0';
  return std::strtod(b, nullptr);
}

// Format 0: " ddd.ddddd sdd.ddddd"; format 1 (hours for the right
// ascension, sexagesimal degrees for the declination, no carry past 59):
// " dd dd dd.dd sdd dd dd.d". Both begin right after the identifier.
constexpr const char *pat0 = " ddd.ddddd sdd.ddddd";
constexpr const char *pat1 = " dd dd dd.dd sdd dd dd.d";

// A number at *p, blanks before it allowed; advances *p past it.
int number(const char **p, double *v) {
  char *end;
  *v = std::strtod(*p, &end);
  if (end == *p || !std::isfinite(*v)) return 0;
  *p = end;
  return 1;
}

int blank_rest(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return *p == '\0';
}

void cut_text(std::string *out, const char *line) {
  size_t n = std::strlen(line);
  out->append(line, n > 60 ? 60 : n);
  if (n > 60) *out += "...";
}

void fail(std::string *err, int lineno, const char *what, const char *line) {
  *err = "line " + std::to_string(lineno) + ": " + what;
  if (line) {
    *err += ": '";
    cut_text(err, line);
    *err += "'";
  }
}

}  // namespace

int read_pos(const char *line, double *ra, double *dec, int *len) {
  if (std::strlen(line) < 10) return -1;
  const char *s = line + 10;
  if (match(s, pat0)) {
    *ra = field(s + 1, 9);
    *dec = field(s + 11, 9);
    *len = 30;
    return 0;
  }
  if (match(s, pat1)) {
    double h = field(s + 1, 2) + field(s + 4, 2) / 60 + field(s + 7, 5) / 3600;
    double d = field(s + 14, 2) + field(s + 17, 2) / 60 + field(s + 20, 4) / 3600;
    *ra = h * 15;
    *dec = s[13] == '-' ? -d : d;
    *len = 34;
    return 1;
  }
  return -1;
}

int read_star(const char *line, chstar *st) {
  for (int i = 0; i < 10; i++)
    if (!is_digit((unsigned char)line[i])) return 0;
  int len;
  if (read_pos(line, &st->ra, &st->dec, &len) < 0) return 0;

  // Position error, magnitude, magnitude error, band and class; what
  // follows up to the flag is the plate and/or the epoch.
  const char *p = line + len;
  double v[5];
  for (double &x : v)
    if (!number(&p, &x)) return 0;
  for (int i = 3; i < 5; i++)
    if (std::fabs(v[i]) > 999 || v[i] != std::trunc(v[i])) return 0;
  const char *semi = std::strrchr(p, ';');
  if (!semi || semi - p < 2 || semi[-2] != ' ' || semi[-1] == ' ') return 0;

  // After the ";" either nothing (identifier listings) or the distance
  // and the position angle.
  const char *q = semi + 1;
  double d = -1, pa;
  if (!blank_rest(q) && !(number(&q, &d) && number(&q, &pa) && blank_rest(q))) return 0;

  std::memcpy(st->id, line, 10);
  st->id[10] = '\0';
  st->dist = d;
  st->mag = v[1];
  st->cls = (int)v[4];
  st->mu = semi[-1];
  return 1;
}

namespace {

// Reads one line into *buf without its line end. Returns 1, 0 at the end
// of the input, or -1 for a line longer than max_line or holding a NUL.
int read_line(FILE *in, std::string *buf, std::string *why) {
  buf->clear();
  int c;
  while ((c = std::getc(in)) != EOF && c != '\n') {
    if (buf->size() >= (size_t)max_line) {
      *why = "line longer than " + std::to_string(max_line) + " bytes";
      return -1;
    }
    if (c == '\0') {
      *why = "not text (a NUL byte)";
      return -1;
    }
    *buf += (char)c;
  }
  return c != EOF || !buf->empty();
}

// "####Output truncated to %d records (-n option)": the count, or 0.
int truncation(const char *s) {
  int n;
  char tail[16];
  if (std::sscanf(s, "####Output truncated to %d records (-n optio%15s", &n, tail) == 2 &&
      std::strcmp(tail, "n)") == 0 && n > 0)
    return n;
  return 0;
}

}  // namespace

int read_table(FILE *in, std::vector<chquery> *out, std::string *err) {
  chquery cur;
  chsearch search;  // what the options trace and the notices told
  auto flush = [&]() {
    cur.search = search;
    if (cur.has_pos || !cur.stars.empty()) out->push_back(cur);
    cur = chquery();
  };
  std::string line;
  std::string why;
  int lineno = 0, status = 0, r;
  while ((r = read_line(in, &line, &why)) > 0) {
    lineno++;
    size_t n = line.size();
    // Output of the Windows build ends its lines with CR LF.
    while (n > 0 && line[n - 1] == '\r') line.resize(--n);
    const char *s = line.c_str();
    if (n == 0) {  // the empty line that ends every query read from input
      flush();
      continue;
    }
    if (is_header_line(s)) {
      flush();
      cur.line = lineno;
      continue;
    }
    double ra, dec;
    int len;
    if (s[0] == '#' && match(s + 1, "         ") && read_pos(s, &ra, &dec, &len) >= 0 &&
        blank_rest(s + len)) {
      if (cur.has_pos || !cur.stars.empty()) flush();
      if (!cur.line) cur.line = lineno;
      cur.has_pos = 1;
      cur.ra = ra;
      cur.dec = dec;
      continue;
    }
    // Traces ("!"), notices ("####") and the comment lines that tav echoes
    // from its input all begin with punctuation; a few tell of the search.
    if (is_punct((unsigned char)s[0])) {
      int k;
      if (read_trace(s, &search)) continue;
      if (std::strcmp(s, "####Default 10' radius assumed") == 0) {
        search.has_radius = 1;
        search.r_in = 0;
        search.r_out = 10;
      } else if (std::sscanf(s, "####OUTPUT RESTRICTED to %d stars####", &k) == 1 && k > 0) {
        search.max_out = k;
      } else if ((k = truncation(s)) > 0) {
        cur.truncated = k;
      }
      continue;
    }
    chstar st;
    if (!read_star(s, &st)) {
      fail(err, lineno, "not a star line of format 0 or 1", s);
      status = 1;
      break;
    }
    st.line = lineno;
    if (!cur.line) cur.line = lineno;
    if (cur.stars.empty()) cur.star_line = lineno;
    cur.stars.push_back(st);
  }
  if (r < 0) {
    fail(err, lineno + 1, why.c_str(), nullptr);
    status = 1;
  }
  if (!status && std::ferror(in)) {
    *err = "read error after line " + std::to_string(lineno) + ": " + std::strerror(errno);
    status = 1;
  }
  if (!status) flush();
  return status;
}
