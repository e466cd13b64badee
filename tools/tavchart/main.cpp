// tavchart: the command line, and one chart per query read.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <stdexcept>

#include "chart.h"
#include "png.h"
#include "tav.h"
#include "tavtools.h"

namespace {

// Turns the arguments into one chopts and, for a catalogue, a chfield, checks which options go
// together, and only then reads anything. Stars come either from read_catalogue, as a single
// query, or from read_table, as one query for each block of the input; both fill the same vector,
// so the drawing loop need not know the source. Each chosen query passes through chart_radius,
// draw_chart, svg_to_png when a PNG is wanted, and write_whole. The first error ends the run
// through fail or usage, whose result becomes the exit status.
const char *const help_text =
    "Usage: tavchart [options] [FILE]\n"
    "       tavchart --catalogue DIR --center \"RA DEC\" [--radius R] [--mag LO,HI]\n"
    "                [options]\n"
    "Draws a finder chart, an SVG document or a PNG image, from the output of a\n"
    "tav position search, or from a catalogue directly:\n"
    "\n"
    "  tav -h -c \"10 20 30 +40 50 60\" -r 15 -s 5 | tavchart > field.svg\n"
    "  tavchart --catalogue sky --center \"10 20 30 +40 50 60\" --radius 15 > field.svg\n"
    "\n"
    "Reads FILE, or standard input when FILE is absent or \"-\": the star lines\n"
    "of tav's formats 0 and 1 (-p 0, -p 1, with or without -e), and the header\n"
    "and \"#\" position line that tav -h prints. Traces (\"!\"), notices (\"####\")\n"
    "and echoed comment lines are passed over. An empty line ends a query; the\n"
    "chart shows the first query of the input unless --split is given.\n"
    "\n"
    "Options:\n"
    "  --catalogue DIR    draw every star of the catalogue in DIR within the\n"
    "                     radius (default 10') of --center, read through the\n"
    "                     library: no tav, no input, every magnitude unless\n"
    "                     --mag limits them; beyond --limit N stars (default\n"
    "                     100000) the brightest N, and the chart says so\n"
    "  --mag LO,HI        with --catalogue, the stars from magnitude LO to HI,\n"
    "                     bounds included; either may be left empty\n"
    "  --label KIND       id (the default): label with the TAV identifiers;\n"
    "                     source: with the identifiers of the imported table\n"
    "                     (the source map that tavmake import writes), from\n"
    "                     the --catalogue, or for a table read from tav, the\n"
    "                     catalogue in TAVDAT\n"
    "  --center \"RA DEC\"  centre of the chart, in any form tav accepts; needed\n"
    "                     when the table has no \"#\" position line, and used in\n"
    "                     place of the position lines when given\n"
    "  --radius R[,R2]    search radius in arcmin, read as tav's -r reads it:\n"
    "                     one number is the outer radius, two are the inner\n"
    "                     and the outer radius of an annulus; 0.01 to 4800\n"
    "                     (default: the radius that tav -v shows, else the\n"
    "                     farthest star, rounded up to a whole arcminute)\n"
    "  --size PX          width and height of the chart in pixels (default 600;\n"
    "                     300 to 8000)\n"
    "  --labels N         label the N brightest stars with their identifier\n"
    "                     (default 5; 0 for none), each where it covers no\n"
    "                     other mark; those with no room are left out, and\n"
    "                     the key counts them\n"
    "  --mags             put the magnitude beside each label\n"
    "  --no-grid          leave out the RA/Dec grid and its tick labels\n"
    "                     (--grid, the default, draws them)\n"
    "  --limit N          the -n of the search: a query of N stars or more is a\n"
    "                     list cut short, and the chart says so (\"30 brightest\n"
    "                     shown\"); without it, 30 sorted rows are taken as cut\n"
    "  --flip             east to the right (default: east to the left, as the\n"
    "                     sky is seen)\n"
    "  --output FILE, -o FILE\n"
    "                     write the chart to FILE instead of standard output;\n"
    "                     a name ending in .png gives a PNG image\n"
    "  --png FILE         write the chart to FILE as a PNG image\n"
    "  --format FMT       svg or png, whatever the file name\n"
    "  --split PREFIX     one chart per query, written to PREFIX-001.svg,\n"
    "                     PREFIX-002.svg, ... (.png for PNG) in place of\n"
    "                     standard output\n"
    "  --title TEXT       words put before the second title line\n"
    "  --help, -h         this text\n"
    "  --version          the version of tavchart\n"
    "\n"
    "The chart is a tangent-plane (gnomonic) projection centred on the position,\n"
    "north up, with an RA/Dec grid. A star is a filled disc whose area grows with brightness (the\n"
    "legend gives the magnitude scale); an open square is a non-stellar object\n"
    "(class 3); a bar through a mark flags a multiple object (T). The labels\n"
    "are the ten-digit identifiers of the table, or the imported ones with\n"
    "--label source. The search circle, the inner\n"
    "circle of an annulus, a scale bar in arcminutes and an N/E compass\n"
    "complete it. Without a radius and without stars, no circle is drawn and the\n"
    "chart says \"no stars\". Exit status: 0; 1 after an error in the input or\n"
    "in writing; 2 after a usage error.\n";

// Returns 1 so that main can report and leave in one statement, as in "return fail(err)".
int fail(const std::string &msg) {
  std::fprintf(stderr, "tavchart: %s\n", msg.c_str());
  return 1;
}

int usage(const std::string &msg) { return tool_usage("tavchart", msg, ""); }

// Whole text as one number; 1 when it is one.
int read_num(const char *s, double *v) {
  // strtod stops at the first character it cannot use, so end must reach the terminating null:
  // "15x" fails there, and "" fails because end never left s. errno is cleared first because
  // strtod sets it to ERANGE on overflow but does not reset it on success. isfinite refuses "inf"
  // and "nan", which strtod itself accepts. *v is written even when the result is 0, so callers
  // must not use it then.
  char *end;
  errno = 0;
  *v = std::strtod(s, &end);
  return end != s && *end == '\0' && errno == 0 && std::isfinite(*v);
}

// Goes through read_num, so "1e3" is read as 1000 and "600.5" is refused by the trunc test. The
// range is checked on the double before the cast, which keeps the conversion defined as long as lo
// and hi fit an int. *v keeps its old value when the text is refused.
int read_int(const char *s, long lo, long hi, int *v) {
  double d;
  if (!read_num(s, &d) || d != std::trunc(d) || d < lo || d > hi) return 0;
  *v = (int)d;
  return 1;
}

// 1: read; 0: not R or R1,R2; -1: the outer radius below min_radius.
int read_radius(const char *s, chopts *o) {
  std::string in, out;
  // Cleared first because --radius may be given twice: after "5,15" a later "20" must give a plain
  // circle, not an annulus that still has the inner radius 5.
  o->r_in = 0;
  if (split_radius(s, &in, &out) == 2 && !read_num(in.c_str(), &o->r_in)) return 0;
  if (!read_num(out.c_str(), &o->r_out)) return 0;
  // The outer radius must exceed the inner one strictly, so "5,15" passes while "15,5" and "5,5"
  // return 0. A value such as "0.005" passes here and returns -1 on the next line, which lets main
  // give it a message of its own.
  if (!(o->r_in >= 0 && o->r_out > o->r_in && o->r_out <= max_radius)) return 0;
  return o->r_out >= min_radius ? 1 : -1;
}

// Compares a lower-cased copy of the last four characters, so "field.PNG" counts too. The size
// test comes first because substr throws when its start lies beyond the end. An empty name,
// meaning standard output, gives 0.
int ends_with_png(const std::string &s) {
  if (s.size() < 4) return 0;
  std::string e = s.substr(s.size() - 4);
  for (char &c : e) c = (char)std::tolower((unsigned char)c);
  return e == ".png";
}

// Numbered from 1000 to stay clear of the character codes getopt_long returns for short options
// and for its own ':' and '?'. The values share one switch in main with 'h' and 'o'.
enum { o_center = 1000, o_radius, o_size, o_labels, o_mags, o_grid, o_no_grid, o_limit, o_flip,
       o_split, o_title, o_png, o_format, o_version, o_catalogue, o_mag, o_label };

// The entry of nulls at the end is required by getopt_long and also stops the loops in opt_name
// and unknown. Entries with a character as value, such as "output" with 'o', make the short and
// long spelling reach the same case.
const option long_opts[] = {
    {"catalogue", required_argument, nullptr, o_catalogue},
    {"mag", required_argument, nullptr, o_mag},
    {"label", required_argument, nullptr, o_label},
    {"center", required_argument, nullptr, o_center},
    {"radius", required_argument, nullptr, o_radius},
    {"size", required_argument, nullptr, o_size},
    {"labels", required_argument, nullptr, o_labels},
    {"mags", no_argument, nullptr, o_mags},
    {"grid", no_argument, nullptr, o_grid},
    {"no-grid", no_argument, nullptr, o_no_grid},
    {"limit", required_argument, nullptr, o_limit},
    {"flip", no_argument, nullptr, o_flip},
    {"split", required_argument, nullptr, o_split},
    {"title", required_argument, nullptr, o_title},
    {"output", required_argument, nullptr, 'o'},
    {"png", required_argument, nullptr, o_png},
    {"format", required_argument, nullptr, o_format},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, o_version},
    {nullptr, 0, nullptr, 0},
};

// Looks the value up in the table first, so a bare -o without a file name is reported as "--output
// wants a value". The single-letter form is left for values without a table entry.
std::string opt_name(int val) {
  for (const option *p = long_opts; p->name; p++)
    if (p->val == val) return std::string("--") + p->name;
  return std::string("-") + (char)val;
}

// The message for a word that getopt_long did not take.
std::string unknown(const char *word) {
  std::string w = word, name = w.substr(0, w.find('='));
  // Repeats getopt_long's prefix matching to find out why the word was refused. "--ma" matches two
  // entries and is reported as ambiguous (--mag, --mags); "--flip=1" matches one entry, so its
  // fault is the value. A bare "--" is kept out because its empty name would match every entry.
  if (name.compare(0, 2, "--") == 0 && name.size() > 2) {
    std::string hits;
    int n = 0;
    for (const option *p = long_opts; p->name; p++)
      if (std::strncmp(p->name, name.c_str() + 2, name.size() - 2) == 0)
        hits += std::string(n++ ? ", --" : "--") + p->name;
    if (n > 1) return "option " + name + " is ambiguous (" + hits + ")";
    if (n == 1 && w.find('=') != std::string::npos) return name + " takes no value";
  }
  return "unknown option " + name + " (tavchart --help lists them)";
}

// "LO,HI", either part empty for no limit; 1 when read.
int read_mags(const char *s, chfield *f) {
  // Splits at the first comma, so in "1,2,3" the second part is "2,3", which read_num refuses.
  // Both limits are set to infinity before reading, so an empty part means no limit and nothing
  // remains from an earlier --mag: "5," gives 5 to infinity and "," gives every magnitude. Equal
  // limits are allowed, since both bounds are included.
  std::string t = s;
  size_t comma = t.find(',');
  if (comma == std::string::npos) return 0;
  std::string lo = t.substr(0, comma), hi = t.substr(comma + 1);
  f->mag_lo = -INFINITY, f->mag_hi = INFINITY;
  if (!lo.empty() && !read_num(lo.c_str(), &f->mag_lo)) return 0;
  if (!hi.empty() && !read_num(hi.c_str(), &f->mag_hi)) return 0;
  return f->mag_lo <= f->mag_hi;
}

}  // namespace

int main(int argc, char **argv) {
  std_fds();
  chopts o;
  std::string split;   // --split prefix; empty for one chart
  std::string output;  // --output or --png; empty for standard output
  int png = -1;        // -1: by the file name
  std::string catalogue;  // --catalogue DIR
  chfield field{-INFINITY, INFINITY, 100000};
  int has_mag = 0;
  // Silences getopt_long's own messages. With the leading ':' in the option string, a missing
  // value comes back as ':' instead of '?', so the two errors can be worded apart here.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":ho:", long_opts, nullptr)) != -1) {
    std::string val = optarg ? optarg : "";
    switch (c) {
    case 'h':
      std::fputs(help_text, stdout);
      // Output to stdout is buffered, so a full disk or closed pipe may show only at the flush;
      // without this test the program would exit 0 with its text lost.
      return std::fflush(stdout) || std::ferror(stdout) ? fail("standard output: " +
                                                              std::string(std::strerror(errno)))
                                                        : 0;
    case o_version:
      std::printf("tavchart (tav) %s\n", TAVCHART_VERSION);
      return std::fflush(stdout) || std::ferror(stdout) ? 1 : 0;
    case ':':
      return usage(opt_name(optopt) + " wants a value");
    case '?':
      // An unknown letter arrives in optopt, whereas an unknown or ambiguous long option leaves it
      // 0 and a long option given an unwanted value puts its enum number there, 1000 or more. In
      // those cases getopt_long has already stepped past the word, hence argv[optind - 1].
      if (optopt && optopt < 256) return usage(std::string("unknown option -") + (char)optopt +
                                               " (tavchart --help lists them)");
      return usage(unknown(argv[optind - 1]));
    case o_center: {
      char buf[line_max];
      // The comparison is >= because the copy below includes the terminating null, which needs one
      // byte more than val.size().
      if (val.size() >= sizeof buf) return usage("--center: position text too long");
      std::memcpy(buf, val.c_str(), val.size() + 1);
      if (to_d(buf, &o.ra, &o.dec) != 1)
        return usage("--center: cannot read the position '" + val +
                     "' (give RA, then the declination with its sign)");
      // Written as a negated <= so that a NaN, for which every comparison is false, is refused as
      // well. The right ascension test below works the same way and accepts 360 itself, which
      // read_catalogue passes on as 0.
      if (!(std::fabs(o.dec) <= 90))
        return usage("--center: '" + val + "' is off the sky (declination beyond 90)");
      if (!(o.ra >= 0 && o.ra <= 360))
        return usage("--center: '" + val +
                     "' is off the sky (right ascension outside 0 to 360 degrees)");
      o.has_center = 1;
      break;
    }
    case o_catalogue:
      if (val.empty()) return usage("--catalogue wants a catalogue directory");
      catalogue = val;
      break;
    case o_mag:
      if (!read_mags(val.c_str(), &field))
        return usage("--mag: '" + val + "' is not LO,HI (magnitudes, LO <= HI; either may be empty)");
      has_mag = 1;
      break;
    case o_label:
      if (val != "id" && val != "source")
        return usage("--label: '" + val + "' is not id or source");
      o.label_source = val == "source";
      break;
    case o_radius: {
      int r = read_radius(val.c_str(), &o);
      if (r == 0)
        return usage("--radius: '" + val +
                     "' is not R or R1,R2 in arcmin (0 <= R1 < R2 <= 4800)");
      if (r < 0)
        return usage("--radius: '" + val +
                     "' is below 0.01', the smallest radius a chart can show");
      o.has_radius = 1;
      break;
    }
    case o_size:
      if (!read_int(val.c_str(), 300, 8000, &o.size))
        return usage("--size: '" + val + "' is not a whole number of pixels from 300 to 8000");
      break;
    case o_labels:
      if (!read_int(val.c_str(), 0, 1000000, &o.labels))
        return usage("--labels: '" + val + "' is not a count of stars");
      break;
    case o_limit:
      if (!read_int(val.c_str(), 1, 1000000, &o.limit))
        return usage("--limit: '" + val + "' is not a count of rows (tav's -n, 1 or more)");
      break;
    case o_mags: o.mags = 1; break;
    case o_grid: o.grid = 1; break;
    case o_no_grid: o.grid = 0; break;
    case o_flip: o.flip = 1; break;
    case o_split:
      if (val.empty()) return usage("--split wants a file name prefix");
      split = val;
      break;
    case o_title: o.title = val; break;
    case 'o':
    case o_png:
      if (val.empty()) return usage(opt_name(c) + " wants a file name");
      output = val;
      // Only --png settles the format here; --output leaves it to the name or to --format. As
      // options are taken in order, a later --format svg overrides --png but keeps its file name.
      if (c == o_png) png = 1;
      break;
    case o_format:
      if (val != "svg" && val != "png") return usage("--format: '" + val + "' is not svg or png");
      png = val == "png";
      break;
    }
  }
  const char *file = nullptr;
  // getopt_long has moved the operands behind the options, so optind now points at the first file
  // name, if there is one. The checks that follow need the whole command line and therefore cannot
  // be made inside the loop, where --mag may come before --catalogue.
  if (!catalogue.empty() && optind < argc)
    return usage("--catalogue reads no input file ('" + std::string(argv[optind]) + "')");
  if (has_mag && catalogue.empty())
    return usage("--mag needs --catalogue (tav -m limits a search piped in)");
  if (!catalogue.empty() && !o.has_center)
    return usage("--catalogue needs --center \"RA DEC\"");
  if (!catalogue.empty() && !split.empty())
    return usage("--split is for a table of several queries, not for --catalogue");
  if (optind < argc) file = argv[optind++];
  if (optind < argc)
    return usage("one input file at most (" + std::string(file) + ", " + argv[optind] + ")");
  if (!split.empty() && !output.empty())
    return usage("--split and " + std::string(png == 1 ? "--png" : "--output") +
                 " both name the output; give one");
  // The name decides only when neither --png nor --format did. With --split output is empty, so
  // the charts are SVG unless --format png is given; the prefix is not examined.
  if (png < 0) png = ends_with_png(output);
  // Tested before any input is read, so a long search is not wasted. The call with an empty
  // document serves only to obtain the message that says why PNG is not available.
  if (png && !png_available()) {
    std::string err;
    svg_to_png("", 0, nullptr, &err);
    return fail(err);
  }

  std::vector<chquery> qs;
  std::string err;
  if (!catalogue.empty()) {
    // The default is stored as if given with --radius, so that the search and the drawing use the
    // same 10 arcmin.
    if (!o.has_radius) o.has_radius = 1, o.r_in = 0, o.r_out = 10;  // tav's default
    if (o.limit) field.cap = o.limit;
    qs.emplace_back();
    if (read_catalogue(catalogue.c_str(), &o, &field, &qs[0], &err)) return fail(err);
    // As an option, --limit N calls any list of N rows or more cut short, but a field holding
    // exactly N stars is complete. read_catalogue knows the difference and sets search.max_out
    // only when stars were left out, so the option must not speak as well.
    o.limit = 0;  // the cap told the chart's note through the query
  } else {
    FILE *in = stdin;
    if (file && std::strcmp(file, "-") != 0) {
      in = std::fopen(file, "r");
      if (!in) return fail(std::string(file) + ": " + std::strerror(errno));
    }
    int bad = read_table(in, &qs, &err);
    // Closed before the result is looked at, so the file is released on both paths; stdin was not
    // opened here and is left open.
    if (in != stdin) std::fclose(in);
    if (bad) return fail((file ? std::string(file) + ": " : std::string()) + err);
    // Needed only for a table, which carries no imported identifiers; read_catalogue has already
    // copied them from the stars. The stars of all queries are looked up, including those that are
    // not drawn without --split.
    if (o.label_source) {
      // The names of the catalogue tav searched, as tav finds it.
      const char *dat = std::getenv("TAVDAT");
      if (!dat || !*dat)
        return fail("--label source: give --catalogue DIR, or set TAVDAT to the catalogue "
                    "that tav searched");
      if (read_sources(dat, &qs, &err)) return fail("--label source: " + err);
    }
  }
  if (qs.empty()) {
    // tav prints nothing at all for a search on its command line that
    // found no star; with a given centre that is still a chart.
    if (!o.has_center)
      return fail("no star lines and no position line in the input");
    // An empty query has has_pos 0, so its position comes from --center, which was just checked to
    // be present.
    qs.push_back(chquery());
  }

  size_t count = split.empty() ? 1 : qs.size();
  // Charts are written as they are made, so with --split an error in the third query leaves the
  // first two files in place.
  for (size_t k = 0; k < count; k++) {
    const chquery &q = qs[k];
    // A query without a position line exists because of its stars, so star_line names a real line
    // of the input. With --split this is checked for every query, and --center serves them all.
    if (!q.has_pos && !o.has_center)
      return fail("line " + std::to_string(q.star_line) +
                  ": star lines without a position line; run tav with -h, or give "
                  "--center \"RA DEC\"");
    double r = chart_radius(&q, &o);
    // read_radius already holds --radius to this limit; the test is for a radius taken from the
    // table, such as that of the farthest star.
    if (r > max_radius)
      return fail("line " + std::to_string(q.line) +
                  ": stars too far apart for a tangent-plane chart (" + std::to_string((int)r) +
                  "' from the centre; at most 4800')");
    std::string doc;
    try {
      // An exception from the drawing would otherwise end the program through terminate; here it
      // becomes an ordinary message with exit status 1.
      doc = draw_chart(&q, &o);
    } catch (const std::exception &e) {
      return fail(e.what());
    }
    if (png) {
      std::string img;
      if (svg_to_png(doc, o.size, &img, &err)) return fail(err);
      // Puts the image where the SVG text was, so the writing below is the same for both formats.
      doc.swap(img);
    }
    std::string name = output.empty() ? "-" : output;
    if (!split.empty()) {
      char tail[32];
      // k counts from 0 and the file names from 1. Three digits are a minimum: the thousandth
      // chart ends in -1000. The buffer holds even the 20 digits of the largest 64-bit count with
      // the dash, the extension and the null.
      std::snprintf(tail, sizeof tail, "-%03zu.%s", k + 1, png ? "png" : "svg");
      name = split + tail;
    }
    if (write_whole(name.c_str(), doc, &err)) return fail(err);
  }
  // Told on standard error, since standard output may be carrying the chart, and not counted as a
  // failure: the exit status stays 0.
  if (split.empty() && qs.size() > 1)
    std::fprintf(stderr,
                 "tavchart: the input holds %zu queries; the chart shows the first "
                 "(--split PREFIX charts each)\n",
                 qs.size());
  return 0;
}
