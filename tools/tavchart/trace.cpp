// What tav tells of its search besides the stars: the options trace that
// -v prints (the command line from -v on), read with tav's own rules for
// the words each option takes, and the note that a list was cut short.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "chart.h"
#include "tav/coords.h"

namespace {

int digit(char c) { return c >= '0' && c <= '9'; }
int letter(char c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }

// A word -m takes: it begins with a digit, or is a signed number.
int mag_word(const std::string &w) {
  if (w.empty()) return 0;
  if (digit(w[0])) return 1;
  if (w[0] != '-' && w[0] != '+') return 0;
  return (w.size() > 1 && digit(w[1])) || (w.size() > 2 && w[1] == '.' && digit(w[2]));
}

// -r's text: cut before its first letter, "-", ":", "/" and "," as blanks,
// then one or two numbers (inner first). Returns 0 when none is read.
int radii(std::string t, double *lo, double *hi) { return read_radii(&t[0], lo, hi) != 0; }

}  // namespace

int read_trace(const char *line, chsearch *s) {
  const char *head = "!###Options: ";
  if (std::strncmp(line, head, std::strlen(head)) != 0) return 0;
  std::istringstream in(line + std::strlen(head));
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  int sort = -1, n = 0, has_n = 0, id_mode = 0;
  for (size_t i = 0; i < w.size(); i++) {
    const std::string &a = w[i];
    if (a.size() < 2 || a[0] != '-') break;  // tav stops here with an error
    auto next = [&](size_t k) { return i + k < w.size() ? w[i + k] : std::string(); };
    switch (a[1]) {
    case 'c':
      while (i + 1 < w.size() && !(w[i + 1][0] == '-' && letter(w[i + 1][1]))) i++;
      break;
    case 'r': {
      std::string t;
      while (i + 1 < w.size() && w[i + 1][0] != '-') t += w[++i] + " ";
      double lo, hi;
      if (!t.empty() && radii(t, &lo, &hi)) {
        s->has_radius = 1;
        s->r_in = lo;
        s->r_out = hi;
      }
      break;
    }
    case 'f':
    case 'p':
      if (i + 1 < w.size()) i++;
      break;
    case 'n':
      if (i + 1 < w.size()) n = std::atoi(w[++i].c_str()), has_n = 1;
      break;
    case 'g':
      id_mode = 1;
      if (digit(next(1)[0])) i++;
      break;
    case 'm':
      for (int k = 0; k < 2 && mag_word(next(1)); k++) i++;
      break;
    case 's': {
      int v = std::atoi(next(1).c_str());
      if (i + 1 < w.size() && v != 0) {
        sort = v;
        i++;
      } else {
        sort = 11;
      }
      break;
    }
    default:  // -e, -h, -v and the help options take no word
      break;
    }
  }
  if (id_mode) {
    // Identifier listings have no search circle.
    s->has_radius = 0;
  }
  if (sort != -1) {
    s->sort_dir = sort < 0 ? -1 : 1;
    s->sort_col = sort < 0 ? -sort : sort;
    // tav's defaults for -n, and the limit of its Unix build.
    if (has_n) s->max_out = n > 0 ? (n > 1000 ? 1000 : n) : 30;
  } else if (has_n && n > 0) {
    // Unsorted or not, n rows at most were printed.
    s->max_out = n > 1000 ? 1000 : n;
  }
  return 1;
}

std::string cut_note(const chquery *q, const chopts *o) {
  size_t n = q->stars.size();
  std::string ns = std::to_string(n);
  if (q->truncated) return "first " + ns + " found shown";
  if (n == 0) return "";
  const chsearch &s = q->search;
  // The sort: as the trace told, or as the rows are ordered.
  int col = s.sort_col, dir = s.sort_dir;
  if (col < 0 && n > 1) {
    int up = 1, down = 1, near = 1;
    for (size_t i = 1; i < n; i++) {
      up &= q->stars[i - 1].mag <= q->stars[i].mag;
      down &= q->stars[i - 1].mag >= q->stars[i].mag;
      near &= q->stars[i].dist >= 0 && q->stars[i - 1].dist <= q->stars[i].dist;
    }
    col = up ? 5 : down ? 5 : near ? 11 : -1;
    dir = up ? 1 : down ? -1 : 1;
  }
  int cut;
  if (o->limit) cut = (int)n >= o->limit;
  else if (col == 0) cut = 0;
  else if (s.max_out) cut = col > 0 && (int)n >= s.max_out;
  else cut = col != 0 && n == 30;  // tav's default for sorted output
  if (!cut) return "";
  if (col == 5) return ns + (dir > 0 ? " brightest shown" : " faintest shown");
  if (col == 11 && dir > 0) return ns + " nearest shown";
  return ns + " shown, list cut";
}
