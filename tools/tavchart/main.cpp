// tavchart: the command line, and one chart per query read.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "chart.h"
#include "tav.h"

namespace {

const char *const help_text =
    "Usage: tavchart [options] [FILE]\n"
    "Draws a finder chart, an SVG document, from the output of a tav position\n"
    "search:\n"
    "\n"
    "  tav -h -c \"10 20 30 +40 50 60\" -r 15 -s 5 | tavchart > field.svg\n"
    "\n"
    "Reads FILE, or standard input when FILE is absent or \"-\": the star lines\n"
    "of tav's formats 0 and 1 (-p 0, -p 1, with or without -e), and the header\n"
    "and \"#\" position line that tav -h prints. Traces (\"!\"), notices (\"####\")\n"
    "and echoed comment lines are passed over. An empty line ends a query; the\n"
    "chart shows the first query of the input unless --split is given.\n"
    "\n"
    "Options:\n"
    "  --center \"RA DEC\"  centre of the chart, in any form tav accepts; needed\n"
    "                     when the table has no \"#\" position line, and used in\n"
    "                     place of the position lines when given\n"
    "  --radius R[,R2]    search radius in arcmin, read as tav's -r reads it:\n"
    "                     one number is the outer radius, two are the inner\n"
    "                     and the outer radius of an annulus (default: the\n"
    "                     farthest star, rounded up to a whole arcminute)\n"
    "  --size PX          width and height of the chart in pixels (default 600;\n"
    "                     300 to 8000)\n"
    "  --labels N         label the N brightest stars with their identifier\n"
    "                     (default 5; 0 for none)\n"
    "  --flip             east to the right (default: east to the left, as the\n"
    "                     sky is seen)\n"
    "  --split PREFIX     one chart per query, written to PREFIX-001.svg,\n"
    "                     PREFIX-002.svg, ... in place of standard output\n"
    "  --title TEXT       words put before the second title line\n"
    "  --help             this text\n"
    "\n"
    "The chart is a tangent-plane (gnomonic) projection centred on the position,\n"
    "north up. A star is a filled disc whose area grows with brightness (the\n"
    "legend gives the magnitude scale); an open square is a non-stellar object\n"
    "(class 3); a bar through a mark flags a multiple object (T). The labels\n"
    "are the ten-digit identifiers of the table. The search circle, the inner\n"
    "circle of an annulus, a scale bar in arcminutes and an N/E compass\n"
    "complete it. Exit status: 0, or 1 after an error.\n";

int fail(const std::string &msg) {
  std::fprintf(stderr, "tavchart: %s\n", msg.c_str());
  return 1;
}

// Whole text as one number; 1 when it is one.
int read_num(const char *s, double *v) {
  char *end;
  errno = 0;
  *v = std::strtod(s, &end);
  return end != s && *end == '\0' && errno == 0 && std::isfinite(*v);
}

int read_int(const char *s, long lo, long hi, int *v) {
  double d;
  if (!read_num(s, &d) || d != std::trunc(d) || d < lo || d > hi) return 0;
  *v = (int)d;
  return 1;
}

// The largest chart radius: 80 degrees, where the tangent plane already
// stretches the rim more than five times.
constexpr double max_radius = 4800;

int read_radius(const char *s, chopts *o) {
  std::string t = s;
  size_t comma = t.find(',');
  double a, b = 0;
  if (comma == std::string::npos) {
    if (!read_num(t.c_str(), &a)) return 0;
    o->r_in = 0;
    o->r_out = a;
  } else {
    if (!read_num(t.substr(0, comma).c_str(), &a) || !read_num(t.c_str() + comma + 1, &b))
      return 0;
    o->r_in = a;
    o->r_out = b;
  }
  return o->r_in >= 0 && o->r_out > o->r_in && o->r_out <= max_radius;
}

int write_file(const char *path, const std::string &svg) {
  FILE *f = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "w");
  if (!f) return fail(std::string(path) + ": " + std::strerror(errno));
  std::fwrite(svg.data(), 1, svg.size(), f);
  int bad = std::fflush(f) != 0 || std::ferror(f);
  int err = errno;
  if (f != stdout && std::fclose(f) != 0) bad = 1, err = errno;
  if (bad) return fail(std::string(f == stdout ? "standard output" : path) + ": " +
                       std::strerror(err));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  chopts o;
  const char *file = nullptr;
  std::string split;  // --split prefix; empty for one chart on standard output
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(help_text, stdout);
      return 0;
    }
    if (a == "--flip") {
      o.flip = 1;
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      // --name VALUE or --name=VALUE
      std::string name = a, val;
      size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        val = a.substr(eq + 1);
      }
      static const char *const with_value[] = {"--center", "--radius", "--size",
                                               "--labels", "--split",  "--title"};
      int known = 0;
      for (const char *w : with_value) known |= name == w;
      if (!known) return fail("unknown option " + a + " (tavchart --help lists them)");
      if (eq == std::string::npos) {
        if (i + 1 >= argc) return fail(name + " wants a value");
        val = argv[++i];
      }
      if (name == "--center") {
        char buf[line_max];
        if (val.size() >= sizeof buf) return fail("--center: position text too long");
        std::memcpy(buf, val.c_str(), val.size() + 1);
        if (to_d(buf, &o.ra, &o.dec) != 1)
          return fail("--center: cannot read the position '" + val +
                      "' (give RA, then the declination with its sign)");
        if (!std::isfinite(o.ra) || !(std::fabs(o.dec) <= 90))
          return fail("--center: '" + val + "' is off the sky (declination beyond 90)");
        o.has_center = 1;
      } else if (name == "--radius") {
        if (!read_radius(val.c_str(), &o))
          return fail("--radius: '" + val +
                      "' is not R or R1,R2 in arcmin (0 <= R1 < R2 <= 4800)");
        o.has_radius = 1;
      } else if (name == "--size") {
        if (!read_int(val.c_str(), 300, 8000, &o.size))
          return fail("--size: '" + val + "' is not a whole number of pixels from 300 to 8000");
      } else if (name == "--labels") {
        if (!read_int(val.c_str(), 0, 1000000, &o.labels))
          return fail("--labels: '" + val + "' is not a count of stars");
      } else if (name == "--split") {
        if (val.empty()) return fail("--split wants a file name prefix");
        split = val;
      } else {
        o.title = val;
      }
      continue;
    }
    if (a.size() > 1 && a[0] == '-')
      return fail("unknown option " + a + " (tavchart --help lists them)");
    if (file) return fail("one input file at most (" + std::string(file) + ", " + a + ")");
    file = argv[i];
  }

  FILE *in = stdin;
  if (file && std::strcmp(file, "-") != 0) {
    in = std::fopen(file, "r");
    if (!in) return fail(std::string(file) + ": " + std::strerror(errno));
  }
  std::vector<chquery> qs;
  std::string err;
  int bad = read_table(in, &qs, &err);
  if (in != stdin) std::fclose(in);
  if (bad) return fail((file ? std::string(file) + ": " : std::string()) + err);
  if (qs.empty()) {
    // tav prints nothing at all for a search on its command line that
    // found no star; with a given centre that is still a chart.
    if (!o.has_center)
      return fail("no star lines and no position line in the input");
    qs.push_back(chquery());
  }

  size_t count = split.empty() ? 1 : qs.size();
  for (size_t k = 0; k < count; k++) {
    const chquery &q = qs[k];
    if (!q.has_pos && !o.has_center)
      return fail("line " + std::to_string(q.star_line) +
                  ": star lines without a position line; run tav with -h, or give "
                  "--center \"RA DEC\"");
    double r = chart_radius(&q, &o);
    if (r > max_radius)
      return fail("line " + std::to_string(q.line) +
                  ": stars too far apart for a tangent-plane chart (" + std::to_string((int)r) +
                  "' from the centre; at most 4800')");
    std::string svg = draw_chart(&q, &o);
    if (!split.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "-%03zu.svg", k + 1);
      if (write_file((split + name).c_str(), svg)) return 1;
    } else if (write_file("-", svg)) {
      return 1;
    }
  }
  if (split.empty() && qs.size() > 1)
    std::fprintf(stderr,
                 "tavchart: the input holds %zu queries; the chart shows the first "
                 "(--split PREFIX charts each)\n",
                 qs.size());
  return 0;
}
