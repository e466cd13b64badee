// tavmatch: every row of a table joined with the catalogue stars within a
// radius of its position.  Exit status 0 on success, 1 on a failure (a row
// that cannot be read, with its line), 2 on a bad command line.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>

#include "run.h"
#include "tav/tav.h"
#include "tavtools.h"

#ifndef TAVMATCH_VERSION
// Printed with %s by --version, so a build that defines it must give a string literal.
#define TAVMATCH_VERSION "unknown"
#endif

namespace {

const char usage_text[] =
    "usage: tavmatch --radius R [options] INPUT [OUTPUT]\n"
    "Joins every row of the table INPUT (CSV, TSV, VOTable or FITS; - for\n"
    "standard input) with the catalogue stars within R of its position, and\n"
    "writes the rows to OUTPUT (standard output when left out).\n"
    "  --radius R        the match radius: a number and arcsec, arcmin or deg\n"
    "                    (2arcsec, 0.5arcmin); a bare number is in arcmin\n"
    "  --best            the nearest star of each row (the default)\n"
    "  --all             every star within the radius, one row per pair\n"
    "  --ra COL          the right ascension column (degrees); by default the\n"
    "                    first of ra, RA_ICRS, RAJ2000, ... that the table has\n"
    "  --dec COL         the declination column (degrees); dec, DE_ICRS, DEJ2000, ...\n"
    "  --mag LO,HI       only stars with LO <= mag <= HI (either may be empty)\n"
    "  --join MODE       matched (the default): the rows with a star; all: every\n"
    "                    row, those without a star with empty catalogue columns\n"
    "  --threads N       the threads of the search (default: one per core)\n"
    "  --cache SIZE      memory for region files, as 64M, 2G or 500MB (default:\n"
    "                    room for the whole catalogue, at most 1/4 of the memory)\n"
    "  --catalogue DIR   the catalogue (default: $TAVDAT, else /TAV; region\n"
    "                    tables in $TAVBIN when it is set and DIR is not given)\n"
    "  --from FORMAT     the input's format: csv, tsv, votable, fits or ecsv\n"
    "                    (default: by the name's ending, else csv)\n"
    "  --to FORMAT       the output's format (default: by OUTPUT's ending, else\n"
    "                    the input's); a .gz after a FITS ending is compressed\n"
    "  --quiet, -q       no progress display and no summary line\n"
    "  --help, -h        this text;  --version  the version\n"
    "Each row holds the input's columns, then tav_id (RRRRR-NNNNN), [tav_source_id\n"
    "(with the catalogue's source map)], tav_ra,\n"
    "tav_dec, tav_pos_err, tav_mag, tav_mag_err, tav_band, tav_class, tav_plate,\n"
    "tav_epoch, tav_multiple, sep_arcsec and n_matches (stars within the radius).\n"
    "Exit status: 0 on success, 1 on any failure, 2 on a usage error.\n";

int usage(const std::string &why) { return tool_usage("tavmatch", why, "Try 'tavmatch --help'.\n"); }

// Names match exactly, in lower case. An unknown name returns 0 and leaves *f as it was.
int read_format(const char *v, tm_format *f) {
  std::string s = v;
  if (s == "csv") *f = fmt_csv;
  else if (s == "tsv") *f = fmt_tsv;
  else if (s == "votable") *f = fmt_votable;
  else if (s == "fits") *f = fmt_fits;
  else return 0;
  return 1;
}

// Reads LO,HI into inclusive limits. An empty side keeps its infinity: parts "10" and "" give 10
// and +infinity. The limits are written as they are read, so after a 0 they may be half set and
// must not be used.
int read_mag(const char *v, double *lo, double *hi) {
  std::string a, b;
  if (split_radius(v, &a, &b) != 2) return 0;
  *lo = -INFINITY;
  *hi = INFINITY;
  for (int k = 0; k < 2; k++) {
    const std::string &t = k ? b : a;
    if (t.empty()) continue;
    double x;
    // read_coord gives 0 for a nan and accepts infinities, so both tests are needed: an open limit
    // comes only from an empty side, not from a typed word.
    if (read_coord(t, &x) != 1 || !std::isfinite(x)) return 0;
    (k ? *hi : *lo) = x;
  }
  // Equal limits pass; 12,8 is refused.
  return *lo <= *hi;
}

// Turns the command line into tm_settings, then hands over to run_match. Usage errors return
// before the catalogue is looked up or an output file is made.
int run(int argc, char **argv) {
  // The letters are keys for the switch below, not short options: only q and h stand in the option
  // string. Case matters, as 'r' is the radius and 'R' the right ascension column. The zero entry
  // ends the table for getopt_long.
  static const option longs[] = {
      {"radius", required_argument, nullptr, 'r'}, {"best", no_argument, nullptr, 'b'},
      {"all", no_argument, nullptr, 'a'},          {"ra", required_argument, nullptr, 'R'},
      {"dec", required_argument, nullptr, 'D'},    {"mag", required_argument, nullptr, 'm'},
      {"join", required_argument, nullptr, 'j'},   {"threads", required_argument, nullptr, 't'},
      {"cache", required_argument, nullptr, 'c'},  {"catalogue", required_argument, nullptr, 'C'},
      {"from", required_argument, nullptr, 'F'},   {"to", required_argument, nullptr, 'T'},
      {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0}};
  tm_settings s;
  // tm_settings gives these two no initial value, so they must be set here; infinities mean no
  // limit.
  s.mag_lo = -INFINITY;
  s.mag_hi = INFINITY;
  int have_radius = 0, best = 0, all = 0;
  // Silences getopt's own messages, so that errors are worded by usage.
  opterr = 0;
  int c, idx;
  while ((c = getopt_long(argc, argv, "qh", longs, &idx)) != -1) {
    switch (c) {
      case 'r':
        if (!read_radius(optarg, &s.radius_arcsec))
          return usage(std::string("--radius needs a number and a unit (2arcsec, 0.5arcmin, "
                                   "0.01deg) up to 180deg, not '") + optarg + "'");
        // Kept apart from the value, since radius_arcsec starts at 0 and cannot itself show that
        // the option was given.
        have_radius = 1;
        break;
      // Both flags are only noted here, so that the clash is found after the loop whichever came
      // first.
      case 'b': best = 1; break;
      case 'a': all = 1; break;
      case 'R': s.ra_col = optarg; break;
      case 'D': s.dec_col = optarg; break;
      case 'm':
        if (!read_mag(optarg, &s.mag_lo, &s.mag_hi))
          return usage(std::string("--mag needs LO,HI with LO <= HI, not '") + optarg + "'");
        break;
      case 'j':
        if (std::strcmp(optarg, "all") == 0) s.join_all = 1;
        else if (std::strcmp(optarg, "matched") == 0) s.join_all = 0;
        else return usage(std::string("--join takes matched or all, not '") + optarg + "'");
        break;
      case 't': {
        char *end;
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // otherwise refuse a good number.
        errno = 0;
        long n = std::strtol(optarg, &end, 10);
        // strtol skips leading blanks and takes a sign; the first-character test refuses those and
        // an empty value. *end refuses trailing text such as 8x.
        if (*optarg < '0' || *optarg > '9' || *end || errno || n < 1 || n > 1024)
          return usage(std::string("--threads needs a whole number from 1 to 1024, not '") +
                       optarg + "'");
        s.threads = static_cast<int>(n);
        break;
      }
      case 'c': {
        uint64_t b;
        // Where size_t has 32 bits, a size of 4294967296 would become 0 in the cast below; the
        // comparison refuses it.
        if (tav_parse_size(optarg, &b) != TAV_OK || b > SIZE_MAX)
          return usage(std::string("--cache needs a size such as 256M, 2G or 500MB, not '") +
                       optarg + "'");
        s.cache = static_cast<size_t>(b);
        // Without this flag run_match asks the library for a default size and s.cache goes unused.
        s.cache_given = 1;
        break;
      }
      case 'C': s.catalogue = optarg; break;
      case 'F':
        // ECSV is read, not written: --from alone takes it.
        if (std::strcmp(optarg, "ecsv") == 0) s.from = fmt_ecsv;
        else if (!read_format(optarg, &s.from))
          return usage(std::string("--from takes csv, tsv, votable, fits or ecsv, not '") + optarg +
                       "'");
        break;
      case 'T':
        if (!read_format(optarg, &s.to))
          return usage(std::string("--to takes csv, tsv, votable or fits, not '") + optarg + "'");
        break;
      case 'q': s.quiet = 1; break;
      // Answers at once, so --help works without --radius or INPUT. The flush brings out a failed
      // write, such as to a full disk, as status 1.
      case 'h': fputs(usage_text, stdout); return fflush(stdout) == 0 ? 0 : 1;
      case 'V':
        printf("tavmatch %s (libtav %s)\n", TAVMATCH_VERSION, tav_version());
        return fflush(stdout) == 0 ? 0 : 1;
      case ':':
        return usage(std::string(argv[optind - 1]) + " needs a value");
      default:
        if (optopt) return usage(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return usage(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (best && all) return usage("--best and --all exclude each other");
  // With neither flag given all is 0, so the nearest star is the default.
  s.best = !all;
  if (!have_radius) return usage("--radius R is required");
  // getopt_long has left the operands from optind on. For tavmatch --radius 2arcsec in.csv
  // out.csv, argc is 5 and optind 3, which gives 2.
  int npos = argc - optind;
  if (npos < 1) return usage("no INPUT table");
  if (npos > 2) return usage(std::string("one INPUT and one OUTPUT at most, not also '") +
                             argv[optind + 2] + "'");
  s.input = argv[optind];
  if (npos == 2) s.output = argv[optind + 1];
  // An OUTPUT's ending names its format; one that names none is refused
  // (unless --to chooses), rather than guessed as the input's.
  if (!s.output.empty() && s.output != "-" && s.to == fmt_none &&
      tab_has_ending(s.output) && tab_format_of_name(s.output) == fmt_none)
    return usage("'" + s.output + "': an ending tavmatch does not write; known endings: " +
                 tab_known_endings(1) + " (or choose with --to)");
  // ECSV is a format the table layer knows, so the test for fmt_none above lets it through. With
  // --to the ending does not matter.
  if (!s.output.empty() && tab_format_of_name(s.output) == fmt_ecsv && s.to == fmt_none)
    return usage("'" + s.output + "': tavmatch writes no ECSV; known endings: " +
                 tab_known_endings(1) + " (or choose with --to)");
  // Looked up after the loop, when s.catalogue is either the --catalogue value or still empty.
  cat_location where;
  catalogue_location(s.catalogue.c_str(), &where);
  s.catalogue = where.dir;
  s.tables = where.tables;
  // Only a pointer is kept, so its text must last until run_match returns. run_match compares its
  // start with "the default" to decide whether a failed open also tells where the catalogue came
  // from.
  s.catalogue_from = where.from;
  out_signals();
  return run_match(s);
}

}  // namespace

int main(int argc, char **argv) {
  std_fds();
  // Covers allocations in this thread only. An exception that left the reading thread of run_match
  // would end the program, which is why read_blocks catches its own and passes it on as a failed
  // block.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    fprintf(stderr, "tavmatch: out of memory\n");
    return 1;
  }
}
