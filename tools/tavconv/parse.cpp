// Reading tav's output lines: the column headers, the "#" position line, the
// star lines of formats 0 to 3 and the truncation notice.  The lines are
// fixed-width, so each field is cut at its known columns.  The distance and
// position angle after the ";" are split on blanks instead, because a large
// search radius widens the distance past its width; the numbers before the
// plate are too, in a line where one of them came out wider than usual.
#include "tavconv.h"
#include "tavtools.h"

#include <charconv>
#include <cstring>

namespace {

// The number text of every companion's tables: a position as the shortest
// text of its double, a value stored in single precision (position error,
// magnitude and its error) as the shortest text of its float, so that
// tav's "0.20" and "155.12500" are the "0.2" and "155.125" of the other
// doors.  The text is one num_text made, so it always reads.
void shortest(std::string *t, int single) {
  if (t->empty()) return;
  double v;
  auto r = std::from_chars(t->data(), t->data() + t->size(), v);
  if (r.ec != std::errc() || r.ptr != t->data() + t->size()) return;
  t->clear();
  if (single)
    put_single(t, v);
  else
    put_double(t, v);
}

// Columns of the position: identifier 0-9, then the decimal right ascension
// at 11 and declination at 21, or the sexagesimal texts at 10 and 23.
constexpr size_t pos_end_dec = 30;
constexpr size_t pos_end_sexa = 34;
constexpr size_t nums_width = 22;  // pos-e, mag, mag-e, band, class
constexpr char no_epoch[] = " ........";

int digits(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (s[i] < '0' || s[i] > '9') return 0;
  return 1;
}

int whole_text(const char *s, size_t n, std::string *out) {
  return num_text(s, n, out) && out->find('.') == std::string::npos;
}

// A sexagesimal text of tav: right ascension " HH MM SS.ss" in hours or
// declination "sDD MM SS.s" in degrees, as decimal degrees with 8 decimals
// (below a milliarcsecond, far finer than the 0.15" and 0.1" of the text).
// Done in integers so that no rounding of binary floating point shows.
int sexa_deg(const char *s, int hours, std::string *out) {
  int nfrac = hours ? 2 : 1;
  if (s[3] != ' ' || s[6] != ' ' || s[9] != '.') return 0;
  if (!digits(s + 1, 2) || !digits(s + 4, 2) || !digits(s + 7, 2) ||
      !digits(s + 10, nfrac))
    return 0;
  char sign = s[0];
  if (hours ? sign != ' ' : sign != '+' && sign != '-') return 0;
  long long whole = (s[1] - '0') * 10 + (s[2] - '0');
  long long min = (s[4] - '0') * 10 + (s[5] - '0');
  long long sec = (s[7] - '0') * 10 + (s[8] - '0');
  long long n = (whole * 60 + min) * 60 + sec;
  for (int i = 0; i < nfrac; i++) n = n * 10 + (s[10 + i] - '0');
  // n counts 0.01 s of time (1/24000 degree) or 0.1" (1/36000 degree);
  // scaled to 1e-8 degree and rounded half up.
  long long q = hours ? (n * 25000 + 3) / 6 : (n * 50000 + 9) / 18;
  // tav rounds the seconds without a carry, so 23 59 60.00 stands for 24h:
  // the sum above carries it, and the full circle is right ascension 0.
  if (hours && q >= 36000000000LL) q -= 36000000000LL;
  char buf[40];
  snprintf(buf, sizeof buf, "%s%lld.%08lld", sign == '-' ? "-" : "", q / 100000000,
           q % 100000000);
  *out = buf;
  return 1;
}

// The position behind the identifier (or behind "#" and nine blanks).
int parse_pos(const std::string &line, int sexa, std::string *ra, std::string *dec) {
  const char *s = line.c_str();
  if (sexa) {
    if (line.size() < pos_end_sexa || s[22] != ' ') return 0;
    return sexa_deg(s + 10, 1, ra) && sexa_deg(s + 23, 0, dec);
  }
  if (line.size() < pos_end_dec || s[10] != ' ' || s[20] != ' ') return 0;
  if (s[14] != '.' || s[24] != '.' || (s[21] != '+' && s[21] != '-')) return 0;
  return num_text(s + 11, 9, ra) && num_text(s + 21, 9, dec);
}

// Decimal right ascensions carry a digit at column 13, sexagesimal ones the
// blank after the hours.
int is_sexa(const std::string &line) { return line.size() > 13 && line[13] == ' '; }

// The layout that the widths of an ordinary line give away, or full -1.
conv_layout layout_by_width(size_t w, int sexa) {
  if (w == 6) return {sexa, 0, 0};
  if (w == nums_width + 7) return {sexa, 1, 0};
  if (w == nums_width + 11) return {sexa, 1, 1};
  if (w == nums_width + 16) return {sexa, 1, 3};
  return {sexa, -1, 0};
}

int same_layout(const conv_layout &a, const conv_layout &b) {
  return a.sexa == b.sexa && a.full == b.full && (!a.full || a.emode == b.emode);
}

// A field as it stands, without its padding, to quote in a message.
std::string bare(const char *s, size_t n) {
  size_t a = 0;
  while (a < n && s[a] == ' ') a++;
  while (n > a && s[n - 1] == ' ') n--;
  return std::string(s + a, n - a);
}

// Splits on blanks; returns the number of words, at most max of them kept.
int words(const char *s, size_t n, std::string *w, int max) {
  int k = 0;
  size_t i = 0;
  while (i < n) {
    while (i < n && s[i] == ' ') i++;
    if (i == n) break;
    size_t j = i;
    while (j < n && s[j] != ' ') j++;
    if (k < max) w[k].assign(s + i, j - i);
    k++;
    i = j;
  }
  return k;
}

}  // namespace

// A number as printf's %f and %d write it, blanks around it allowed; stored
// without "+" and without leading zeros (005.00000 becomes 5.00000), so that
// every digit the input gave is kept and nothing is added.
int num_text(const char *s, size_t n, std::string *out) {
  size_t i = 0;
  while (i < n && s[i] == ' ') i++;
  while (n > i && s[n - 1] == ' ') n--;
  if (i == n) return 0;
  std::string r;
  if (s[i] == '+' || s[i] == '-') {
    if (s[i] == '-') r = "-";
    i++;
  }
  size_t d0 = i;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++;
  if (i == d0) return 0;
  size_t d1 = i;
  if (i < n && s[i] == '.') {
    i++;
    size_t f0 = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    if (i == f0) return 0;
  }
  if (i != n) return 0;
  while (d0 + 1 < d1 && s[d0] == '0') d0++;
  r.append(s + d0, n - d0);
  *out = r;
  return 1;
}

int parse_header(const std::string &line, conv_layout *lay) {
  const tav_header *h = find_header(line);
  if (!h) return 0;
  *lay = {h->format & 1, h->format < 2, h->emode};
  return 1;
}

int parse_centre(const std::string &line, std::string *ra, std::string *dec, int *sexa,
                 std::string *err) {
  *sexa = is_sexa(line);
  size_t len = *sexa ? pos_end_sexa + 1 : pos_end_dec + 1;
  if (line.size() != len || line[len - 1] != ' ' || !parse_pos(line, *sexa, ra, dec)) {
    *err = "the position line after the header cannot be read";
    return 0;
  }
  shortest(ra, 0);
  shortest(dec, 0);
  return 1;
}

int parse_star(const std::string &line, const conv_layout *hint, conv_layout *last,
               conv_row *row, std::string *err) {
  const char *s = line.c_str();
  if (line.size() < pos_end_dec || !digits(s, 10)) {
    *err = "a star line must begin with the ten digits of the identifier";
    return 0;
  }
  row->id = line.substr(0, 10);
  whole_text(s, 5, &row->reg);
  whole_text(s + 5, 5, &row->num);

  int sexa = is_sexa(line);
  if (hint && hint->sexa != sexa) {
    *err = sexa ? "sexagesimal position under the header of a decimal format"
                : "decimal position under the header of a sexagesimal format";
    return 0;
  }
  size_t p = sexa ? pos_end_sexa : pos_end_dec;
  if (!parse_pos(line, sexa, &row->ra, &row->dec)) {
    *err = "the position cannot be read";
    return 0;
  }
  shortest(&row->ra, 0);
  shortest(&row->dec, 0);
  size_t sc = line.rfind(';');
  if (sc == std::string::npos || sc < p) {
    *err = "no ';' after the position (only formats 0 to 3 can be read)";
    return 0;
  }

  std::string after[2];
  int k = words(s + sc + 1, line.size() - sc - 1, after, 2);
  if (k == 2) {
    if (!num_text(after[0].data(), after[0].size(), &row->dist) ||
        !num_text(after[1].data(), after[1].size(), &row->pa)) {
      *err = "the distance and position angle after ';' cannot be read";
      return 0;
    }
  } else if (k == 0) {
    row->dist.clear();  // identifier searches end their lines at the ';'
    row->pa.clear();
  } else {
    *err = "expected a distance and a position angle after ';'";
    return 0;
  }

  conv_layout lay = layout_by_width(sc - p, sexa);
  if (hint) {
    if (lay.full >= 0 && !same_layout(lay, *hint)) {
      *err = "the star line does not have the layout its header names";
      return 0;
    }
    lay = *hint;
  } else if (lay.full >= 0) {
    *last = lay;
  } else if (last->full >= 0 && last->sexa == sexa) {
    lay = *last;  // a field wider than usual: keep the query's layout
  } else {
    *err = "the columns fit none of tav's formats 0 to 3";
    return 0;
  }

  row->pos_e.clear();
  row->mag_e.clear();
  row->band.clear();
  row->cls.clear();
  row->plate.clear();
  row->epoch.clear();
  row->mu = 0;
  if (!lay.full) {
    if (!num_text(s + p, sc - p, &row->mag)) {
      *err = "the magnitude '" + bare(s + p, sc - p) + "' cannot be read";
      return 0;
    }
    shortest(&row->mag, 1);
    return 1;
  }

  size_t tw = lay.emode == 0 ? 5 : lay.emode == 1 ? 9 : 14;
  if (sc < p + tw + 2 + 5 || s[sc - 2] != ' ' || (s[sc - 1] != 'T' && s[sc - 1] != 'F')) {
    *err = "no multiplicity flag T or F before the ';'";
    return 0;
  }
  row->mu = s[sc - 1];
  size_t t0 = sc - 2 - tw;
  if (lay.emode != 1) {
    size_t a = 0, b = 5;
    while (a < b && s[t0 + a] == ' ') a++;
    while (b > a && s[t0 + b - 1] == ' ') b--;
    row->plate.assign(s + t0 + a, b - a);
  }
  if (lay.emode != 0) {
    const char *e = s + t0 + tw - 9;
    if (std::memcmp(e, no_epoch, 9) != 0 && !num_text(e, 9, &row->epoch)) {
      *err = "the epoch cannot be read";
      return 0;
    }
  }

  // pos-e %6.1f, mag %6.2f, mag-e %5.2f, band %3d, class %2d
  std::string f[5];
  size_t n = t0 - p;
  if (n == nums_width) {
    constexpr size_t at[6] = {0, 6, 12, 17, 20, 22};
    for (int i = 0; i < 5; i++) f[i].assign(s + p + at[i], at[i + 1] - at[i]);
  } else if (words(s + p, n, f, 5) != 5) {
    *err = "expected position error, magnitude, its error, band and class";
    return 0;
  }
  static const char *const what[5] = {"position error", "magnitude", "magnitude error",
                                      "band", "class"};
  std::string *dst[5] = {&row->pos_e, &row->mag, &row->mag_e, &row->band, &row->cls};
  for (int i = 0; i < 5; i++) {
    int ok = i < 3 ? num_text(f[i].data(), f[i].size(), dst[i])
                   : whole_text(f[i].data(), f[i].size(), dst[i]);
    if (!ok) {
      *err = std::string("the ") + what[i] + " '" + bare(f[i].data(), f[i].size()) +
             "' cannot be read";
      return 0;
    }
    if (i < 3) shortest(dst[i], 1);
  }
  return 1;
}

int parse_truncation(const std::string &line, int *limit) {
  static const char head[] = "####Output truncated to ";
  static const char tail[] = " records (-n option)";
  size_t hn = sizeof head - 1, tn = sizeof tail - 1;
  if (line.size() <= hn + tn || line.compare(0, hn, head) != 0 ||
      line.compare(line.size() - tn, tn, tail) != 0)
    return 0;
  size_t n = line.size() - hn - tn;
  if (n > 9 || !digits(line.c_str() + hn, n)) return 0;
  *limit = 0;
  for (size_t i = 0; i < n; i++) *limit = *limit * 10 + (line[hn + i] - '0');
  return 1;
}
