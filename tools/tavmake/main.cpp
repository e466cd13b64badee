// tavmake: command line of the catalogue builder.
#include "tavmake.h"
#include "tavtools.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

// Turns the command line into one call of synth or import. main walks the options with
// getopt_long, storing their values in an opts and noting which belong to one command only; a bad
// value ends the run at once through usage. Checks that involve several options, or an option and
// the command, wait until the loop is over, because words may come in any order. The remaining
// words are then the command, the directory and, for import, the table, and the builder's result
// becomes the exit status. The clock defined here also times the build in the output code.
static const char help_text[] =
    "Usage:\n"
    "  tavmake synth DIR [--stars N] [--seed S] [--host-order] [--truth FILE]\n"
    "                [--quiet]\n"
    "  tavmake import DIR TABLE [--columns LIST] [--header] [--id-column COL]\n"
    "                [--set KEY=VALUE]... [--ra-unit UNIT] [--mag-missing V]\n"
    "                [--skip-invalid] [--strict-precision] [--threads N]\n"
    "                [--memory SIZE] [--host-order] [--truth FILE] [--quiet]\n"
    "  tavmake --help | --version\n"
    "\n"
    "Builds a catalogue directory for tav: regions.bin and regions.ind (in\n"
    "DIR for Tav_Lum, and in DIR/bin, where tav looks by default, so that\n"
    "TAVDAT=DIR alone is enough), the 24 band directories N0000..S8230 and\n"
    "one region file for each of the 9537 regions, stars or not.\n"
    "\n"
    "  synth      a synthetic whole sky of N stars (default 1000000, at most\n"
    "             9537 * 16383), the same for the same seed (default 1).\n"
    "             Density rises towards the galactic plane; magnitudes mostly\n"
    "             8 to 16, a few outside 0 to 25.\n"
    "  import     a catalogue from TABLE, a text table or a FITS table (below).\n"
    "  --columns LIST  the table's columns for the fields (below).\n"
    "  --header   the first row of a text table names its columns (found out\n"
    "             without it when no field of the first row is a number).\n"
    "  --id-column COL  also write DIR/ids.tsv, the identifier in column COL\n"
    "             (a name, or a number from 1) of each star's row (below).\n"
    "  --set KEY=VALUE  give field KEY the value VALUE in every row, in place\n"
    "             of a column (repeatable; KEY one of pos_e mag_e band class\n"
    "             plate epoch mu, as in --columns): --set band=4.\n"
    "  --ra-unit UNIT  hours or degrees: the unit of every right ascension\n"
    "             (default: degrees for a decimal number, hours for a\n"
    "             sexagesimal one).\n"
    "  --mag-missing V  store an empty, NaN or null magnitude or magnitude\n"
    "             error as V (0 to 100), or as M and E apart with M,E;\n"
    "             without it such a row is bad.\n"
    "  --skip-invalid  leave out the rows that cannot be stored (counted in\n"
    "             the summary) and, in a region with more than 16383 stars,\n"
    "             the faintest, instead of failing.\n"
    "  --strict-precision  fail when a region keeps magnitudes, their errors\n"
    "             or position errors coarser than 0.01 (reported in any case).\n"
    "  --threads N  check a text table's rows and pack regions on N threads,\n"
    "             1 to 1024 (default: one per processor, at most 16); the\n"
    "             catalogue is the same for any N.\n"
    "  --memory SIZE  the rows held in memory (default 64M, at least 64K);\n"
    "             beyond, they are sorted by region into a temporary file in\n"
    "             the catalogue's temporary directory, removed at once.\n"
    "  --host-order  write regions.bin and regions.ind in this host's byte\n"
    "             order instead of most significant byte first.\n"
    "  --truth FILE  also write every star as the search decodes it.\n"
    "  --quiet, -q   no summary line on standard error.\n"
    "  --help, -h    this text;  --version  the version.\n"
    "An option's value is the next word, or follows it after '='.\n"
    "\n"
    "Layout: 24 declination bands of 7.5 degrees, each cut into regions of\n"
    "equal right ascension width; the first region of each band straddles\n"
    "RA 0 (stored from 360 - w/2 to 360 + w/2).\n"
    "\n"
    "A text table: one star per line, at most 8192 bytes, fields separated\n"
    "by commas, by tabs or by blanks (a line holding a comma outside quotes\n"
    "is split at its commas), each field possibly quoted as in RFC 4180\n"
    "(\"a \"\"b\"\"\"); blank lines and lines beginning with '#' are skipped.\n"
    "Without a header row and without --columns, ten columns in this order:\n"
    "  ra_deg dec_deg pos_err_arcsec mag mag_err band_code class plate epoch\n"
    "  multiplicity\n"
    "  ra_deg          0 to 360 (360 is 0)    dec_deg   -90 to +90\n"
    "                  or sexagesimal, numbers parted by blanks or colons:\n"
    "                  RA in hours (06 45 08.92), Dec in degrees (-16:42:58)\n"
    "  pos_err_arcsec  0 to 500               mag       -100 to 100\n"
    "  mag_err         0 to 100\n"
    "  band_code       0 1 3 4 6 8 10 11 12 13 14 16 18\n"
    "  class           0 to 7 (0 star, 3 non-stellar)\n"
    "  plate           1 to 4 printable characters, no '_'; shorter codes\n"
    "                  are stored padded on the left with blanks\n"
    "  epoch           the plate's epoch as a year from 0 to 9999.999 (kept\n"
    "                  to 0.001; 2000.0 reads as missing), or '-' for none\n"
    "  multiplicity    T or 1 (multiple), F or 0\n"
    "With a header row (a tab-separated header makes every line split at\n"
    "single tabs) or --columns, the columns are named: every row has as many\n"
    "fields as the first, a field not named by --columns comes from the\n"
    "column named as above (or RA, DEC, MAG), else takes its default (as for\n"
    "FITS, below); a plate may be empty, an empty epoch is missing.\n"
    "Stars keep the table's order within their region and are numbered from\n"
    "1. A region holds at most 16383 stars and 16 plates (a plate being a\n"
    "code with its epoch). Bad rows are reported as FILE:LINE: reason, the\n"
    "first 10 of them, and all are counted; numbers are decimal (no\n"
    "hexadecimal, infinity or NaN). A table without stars builds nothing.\n"
    "\n"
    "Magnitudes and their errors are kept to 0.01 in a region whose\n"
    "magnitudes span at most 20.47 and whose errors are at most 1.27,\n"
    "position errors to 0.01 arcsec up to 5.11; beyond, the region's steps\n"
    "are coarser, and one line per kind gives the stars it changes.\n"
    "Positions are kept to steps of 1/65536 degree in declination (55 mas,\n"
    "so up to 27.5 mas off) and of at most 0.9 mas on the sky in right\n"
    "ascension; digits printed beyond these steps carry no information.\n"
    "\n"
    "ids.tsv: a line region<TAB>number<TAB>row<TAB>source_id, then one line\n"
    "per star by region and star number: row is the line of a text table or\n"
    "the row of a FITS table, source_id the value as read (blanks around it\n"
    "removed; FITS numbers as integers when whole, else with %.17g). A value\n"
    "longer than 255 bytes, or holding a tab, CR, LF or NUL, makes a bad row.\n"
    "\n"
    "A FITS table (a file that begins with 'SIMPLE  =', or is named *.fits,\n"
    "*.fit or *.fts, each also with .gz): the stars are the rows of the\n"
    "file's first binary or ASCII table; its size must agree with NAXIS2.\n"
    "--columns LIST names the columns as KEY=NAME or KEY=NUMBER (counted\n"
    "from 1) pairs separated by commas (the option may be repeated), names\n"
    "matched regardless of case:\n"
    "  --columns ra=RA_ICRS,dec=DE_ICRS,mag=Gmag,mag_e=e_Gmag,epoch=Epoch\n"
    "  KEY    field of the text table  when not named\n"
    "  ra     ra_deg                   the column RA\n"
    "  dec    dec_deg                  the column DEC\n"
    "  mag    mag                      the column MAG\n"
    "  pos_e  pos_err_arcsec           0\n"
    "  mag_e  mag_err                  0\n"
    "  band   band_code                0\n"
    "  class  class                    0\n"
    "  plate  plate                    none (stored as 4 blanks)\n"
    "  epoch  epoch                    missing\n"
    "  mu     multiplicity             F\n"
    "Each column holds one value per row: numbers, strings or logicals, with\n"
    "the limits of the text table; a plate may also be empty, and a null\n"
    "epoch is missing. Bad rows are reported as FILE:ROW: reason, rows\n"
    "counted from 1. A compressed table is inflated no further than its\n"
    "header says. FITS input needs tavmake built with CFITSIO.\n"
    "\n"
    "The truth file: one line per star, regions in number order, stars in\n"
    "file order, fields separated by one blank:\n"
    "  reg num ra dec pos_e mag mag_e band cls plate epoch mu\n"
    "ra and dec with %.17g, pos_e mag mag_e epoch with %.9g (each reads\n"
    "back to the exact value), band and cls as integers, plate as decoded\n"
    "with every blank written as '_' (\"-\" when empty), epoch minus 2000\n"
    "(0 when missing), mu T or F. A regular FILE is replaced only when the\n"
    "build succeeds; a device or pipe is written straight into.\n"
    "\n"
    "The catalogue is built in DIR.tmp-XXXXXX beside DIR and renamed to DIR\n"
    "when complete; on failure it is removed, and a later run into the same\n"
    "parent removes those of builds that died. DIR must be missing or an\n"
    "empty directory (a symbolic link to one is followed). On success one\n"
    "line on standard error gives stars, regions, seconds and DIR.\n"
    "Exit status: 0 on success, 1 on any failure, 2 on a usage error.\n";

// KEY=NAME or KEY=NUMBER pairs separated by commas into cols; the reason
// when they are not, or the empty text.
static std::string parse_columns(const std::string &list,
                                 std::vector<std::string> &cols) {
  // Each pass takes the text from at up to the next comma. For "ra=RA_ICRS,dec=DE" the comma is at
  // 10, so the first pair is "ra=RA_ICRS" and at becomes 11; the second search finds no comma, and
  // the loop ends after storing "DE" for dec.
  size_t at = 0;
  for (;;) {
    size_t end = list.find(',', at);
    std::string p = list.substr(at, end == std::string::npos ? end : end - at);
    size_t eq = p.find('=');
    // Refuses "ra", "=RA" and "ra=". An empty name must not get through, because an empty entry in
    // cols means that the field was not named. An empty list fails here too. Only the first '='
    // splits the pair, so a column name may itself contain one.
    if (eq == std::string::npos || eq == 0 || eq + 1 == p.size())
      return "--columns needs KEY=NAME pairs, not '" + shown(p) + "'";
    std::string key = p.substr(0, eq);
    // The position of the key in field_keys is also the index into cols, so the caller must have
    // sized cols to n_fields beforehand.
    int k = 0;
    while (k < n_fields && key != field_keys[k]) k++;
    if (k == n_fields)
      return "--columns: unknown key '" + shown(key) +
             "' (keys: ra dec pos_e mag mag_e band class plate epoch mu)";
    // cols keeps its entries from one --columns to the next, so a key repeated in a later option
    // is caught as well as one repeated within a list.
    if (!cols[k].empty()) return "--columns names " + key + " twice";
    cols[k] = p.substr(eq + 1);
    if (end == std::string::npos) break;
    // After a trailing comma, at equals the length of the list. substr accepts that and gives an
    // empty pair, which the next pass refuses for lack of an '='.
    at = end + 1;
  }
  return "";
}

// Returns the status that main passes on, so a caller can report the reason and leave in one
// statement.
static int usage(const std::string &why) {
  return tool_usage("tavmake", why, "Try 'tavmake --help'.\n");
}

// A steady clock does not jump when the system time is set, but its zero is arbitrary: only
// differences mean something. out_prepare keeps one reading and out_finish subtracts it from
// another for the summary line.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

#ifndef TAVMAKE_VERSION
// Must be a string literal, quotes included, since --version joins it to "tavmake " by placing the
// two literals side by side.
#define TAVMAKE_VERSION "unknown"
#endif

int main(int argc, char **argv) {
  // Numbering from 256 keeps these codes clear of the characters getopt_long can also return: 'h',
  // 'q', ':' and '?'.
  enum { o_stars = 256, o_seed, o_truth, o_columns, o_host, o_header, o_quiet,
         o_version, o_id, o_missing, o_skip, o_strict, o_set, o_ra_unit,
         o_threads, o_memory };
  // --help returns 'h' and so shares the case of -h. The entry of zeros ends the table and has to
  // stay last.
  static const option longs[] = {
      {"stars", required_argument, nullptr, o_stars},
      {"seed", required_argument, nullptr, o_seed},
      {"truth", required_argument, nullptr, o_truth},
      {"columns", required_argument, nullptr, o_columns},
      {"host-order", no_argument, nullptr, o_host},
      {"header", no_argument, nullptr, o_header},
      {"id-column", required_argument, nullptr, o_id},
      {"mag-missing", required_argument, nullptr, o_missing},
      {"set", required_argument, nullptr, o_set},
      {"ra-unit", required_argument, nullptr, o_ra_unit},
      {"skip-invalid", no_argument, nullptr, o_skip},
      {"strict-precision", no_argument, nullptr, o_strict},
      {"threads", required_argument, nullptr, o_threads},
      {"memory", required_argument, nullptr, o_memory},
      {"quiet", no_argument, nullptr, o_quiet},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, o_version},
      {nullptr, 0, nullptr, 0}};
  long long nstars = 1000000;
  unsigned long long seed = 1;
  opts op;
  // Gives parse_columns a slot for each field; the empty text stands for a field without a column,
  // also in the clash test after the loop.
  op.cols.assign(n_fields, "");
  // The options each command takes, to name the ones given to the other.
  std::vector<std::string> synth_only, import_only;
  // Keeps getopt_long from printing its own messages, as the cases below word them. The ':' that
  // opens the option string makes a missing value return ':' rather than '?'.
  opterr = 0;
  int c;
  int idx = -1;
  while ((c = getopt_long(argc, argv, ":hq", longs, &idx)) != -1) {
    // The option as written, without its value.
    std::string name = argv[optind - 1];
    // With "--stars 5" the last word consumed is "5", so the name comes from the table, which also
    // completes an abbreviation such as --see to --seed. After an error idx is still -1 or c is
    // '?', and the word itself is used, cut at its '=': "--quiet=1" gives "--quiet".
    if (idx >= 0 && c != '?')
      name = std::string("--") + longs[idx].name;
    else if (name.compare(0, 2, "--") == 0)
      name = name.substr(0, name.find('='));
    // getopt_long leaves idx alone for short options. Without this reset, a -q after --seed would
    // be taken for --seed when its name is built.
    idx = -1;
    char *end;
    // The number parsers set errno on overflow but do not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    switch (c) {
    // Help and version act as soon as they are met: later words are not looked at, while a bad
    // option before them has already ended the run.
    case 'h':
      fputs(help_text, stdout);
      // Output to a full disk may fail only when the buffer is flushed, so the flush decides the
      // status.
      return fflush(stdout) || ferror(stdout) ? 1 : 0;
    case o_version:
      puts("tavmake " TAVMAKE_VERSION);
      return fflush(stdout) || ferror(stdout) ? 1 : 0;
    case o_stars:
      synth_only.push_back(name);
      nstars = strtoll(optarg, &end, 10);
      // Refuses an empty value, trailing text as in "10k", overflow and negative numbers. Zero
      // passes, and no upper limit is applied here.
      if (!*optarg || *end || errno || nstars < 0)
        return usage("--stars needs a whole number of stars");
      break;
    case o_seed:
      synth_only.push_back(name);
      seed = strtoull(optarg, &end, 10);
      // strtoull accepts a minus sign and wraps, turning -1 into 18446744073709551615, hence the
      // separate test for '-'.
      if (!*optarg || *end || errno || optarg[0] == '-')
        return usage("--seed needs an unsigned whole number");
      break;
    case o_columns: {
      import_only.push_back(name);
      std::string why = parse_columns(optarg, op.cols);
      if (!why.empty()) return usage(why);
      break;
    }
    case o_header:
      import_only.push_back(name);
      op.header = 1;
      break;
    case o_id:
      import_only.push_back(name);
      if (!*optarg) return usage("--id-column needs a column name or number");
      op.id_col = optarg;
      break;
    case o_missing: {
      // V for both, or M,E: a magnitude and an error apart, as one value
      // far from a region's magnitudes coarsens it.
      import_only.push_back(name);
      // "99,9" leaves "99" in a and "9" in b. Without a comma both hold the whole text, so a
      // single value must meet both ranges: -5 passes as a magnitude but fails as an error. A
      // second comma stays in b and is refused there.
      std::string a = optarg, b = optarg;
      size_t comma = a.find(',');
      if (comma != std::string::npos) a.erase(comma), b.erase(0, comma + 1);
      double v[2];
      for (int k = 0; k < 2; k++) {
        const std::string &t = k ? b : a;
        errno = 0;
        v[k] = strtod(t.c_str(), &end);
        // strtod also reads hexadecimal, infinity and NaN; the character list shuts out "0x10",
        // "inf" and "nan". The range is written as a negated test so that a NaN would fail it too.
        if (t.empty() || *end || errno ||
            t.find_first_not_of("0123456789+-.eE") != std::string::npos ||
            !(v[k] >= (k ? 0 : -100) && v[k] <= 100))
          return usage("--mag-missing needs V (0 to 100) or M,E (M from -100 to "
                       "100, E from 0 to 100)");
      }
      // A separate flag is needed because 0 is itself a valid value to store.
      op.has_mag_missing = 1;
      op.mag_missing = v[0];
      op.mag_e_missing = v[1];
      break;
    }
    case o_set: {
      // KEY=VALUE; the value may be empty (a plate or epoch of none).
      import_only.push_back(name);
      std::string p = optarg;
      size_t eq = p.find('=');
      // Without an '=' eq is npos and key becomes the whole text; the test of eq below then
      // refuses it before eq + 1 is used.
      std::string key = p.substr(0, eq);
      int k = 0;
      while (k < n_fields && key != field_keys[k]) k++;
      // Indexes 0, 1 and 3 are ra, dec and mag, which cannot be given one value for the whole
      // table.
      if (eq == std::string::npos || k == n_fields || k == 0 || k == 1 || k == 3)
        return usage("--set needs KEY=VALUE, KEY one of pos_e mag_e band class "
                     "plate epoch mu, not '" + shown(p) + "'");
      if (op.set_on[k]) return usage("--set gives " + key + " twice");
      // main only reads op.set_on: the duplicate test above and the clash test after the loop rely
      // on check_set to record the field in op.
      std::string why = check_set(k, p.substr(eq + 1), op);
      if (!why.empty()) return usage(why);
      break;
    }
    case o_ra_unit:
      import_only.push_back(name);
      if (!strcmp(optarg, "hours")) op.ra_unit = ra_hours;
      else if (!strcmp(optarg, "degrees")) op.ra_unit = ra_degrees;
      else return usage("--ra-unit needs hours or degrees, not '" + shown(optarg) + "'");
      break;
    case o_skip:
      import_only.push_back(name);
      op.skip_invalid = 1;
      break;
    case o_strict:
      import_only.push_back(name);
      op.strict_precision = 1;
      break;
    case o_threads: {
      import_only.push_back(name);
      long n = strtol(optarg, &end, 10);
      // strtol would skip leading blanks and take a sign, so the first character must be a digit,
      // which also refuses an empty value. The upper limit of 1024 means the cast to int loses
      // nothing.
      if (*optarg < '0' || *optarg > '9' || *end || errno || n < 1 || n > 1024)
        return usage("--threads needs a whole number from 1 to 1024, not '" +
                     shown(optarg) + "'");
      op.threads = (int)n;
      break;
    }
    case o_memory: {
      import_only.push_back(name);
      uint64_t b;
      // b is read only once the parse has succeeded. Both limits are allowed: 65536 and 2147483648
      // bytes, the latter one more than a 32-bit int can hold, hence the ULL.
      if (tav_parse_size(optarg, &b) != TAV_OK || b < (64u << 10) || b > (2ULL << 30))
        return usage("--memory needs a size from 64K to 2G, such as 256M, not '" +
                     shown(optarg) + "'");
      op.memory = b;
      break;
    }
    case o_truth:
      // Keeps a pointer into argv, which lasts as long as main; out_prepare takes null to mean
      // that no truth file is wanted. Like --host-order and --quiet, this option goes into neither
      // list, as both commands accept it.
      op.truth = optarg;
      break;
    case o_host:
      op.host_order = 1;
      break;
    case 'q':
    case o_quiet:
      op.quiet = 1;
      break;
    case ':':
      return usage(name + " needs a value");
    default:
      // optopt tells the two long-option errors apart: it holds the option's code when a known
      // option was given a value it does not take, and 0 when the name was not recognised.
      if (name.compare(0, 2, "--") == 0)
        return usage(optopt ? name + " takes no value"
                            : "unknown option '" + shown(name) + "'");
      // Short options may share a word, as in "-qx", so the letter at fault comes from optopt and
      // not from name.
      return usage(std::string("unknown option '-") + (char)optopt + "'");
    }
  }
  // Has to wait for the end of the loop, as --set band=4 may come before or after --columns
  // band=B.
  for (int k = 0; k < n_fields; k++)
    if (op.set_on[k] && !op.cols[k].empty())
      return usage(std::string("--set and --columns both give ") + field_keys[k]);
  // getopt_long has moved the words that are not options to the end of argv, so they start at
  // optind even when options were written between them.
  std::vector<const char *> pos(argv + optind, argv + argc);
  if (pos.empty()) return usage("no command");
  std::string cmd = pos[0];
  // Must come before the list is chosen below, where anything other than synth counts as import.
  if (cmd != "synth" && cmd != "import")
    return usage("unknown command '" + shown(cmd) + "'");
  // Holds the options that belong to the other command. "tavmake --seed 3 import D T" is refused
  // here with --seed as the culprit, although its value was read without complaint.
  const std::vector<std::string> &wrong = cmd == "synth" ? import_only : synth_only;
  if (!wrong.empty())
    return usage("unknown option '" + wrong[0] + "' for " + cmd);
  // The counts include the command word itself: synth DIR makes 2, import DIR TABLE makes 3.
  // pos[1] and pos[2] below depend on this test.
  size_t want = cmd == "synth" ? 2 : 3;
  if (pos.size() != want)
    return usage(cmd == "synth" ? "synth needs DIR" : "import needs DIR and TABLE");
  if (cmd == "synth") return synth(pos[1], nstars, seed, op);
  return import(pos[1], pos[2], op);
}
