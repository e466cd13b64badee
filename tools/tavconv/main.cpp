// tavconv: turns the output of tav into tables that other astronomy tools
// read: CSV, TSV or VOTable.  Exit status 0 on success, 1 on a failure
// (input that is not tav output, with its line number), 2 on a bad command
// line.
#include "tavconv.h"
#include "tavtools.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef TAVCONV_VERSION
// The --version output joins this to its text by placing two string literals side by side, so a
// build that defines its own value must define it as a quoted literal.
#define TAVCONV_VERSION "unknown"
#endif

namespace {

const char usage[] =
    "usage: tavconv --to csv|tsv|votable [--radius R | --radius R1,R2] [--limit N]\n"
    "               [--catalogue DIR] [FILE]\n"
    "       tavconv --to csv|tsv|votable [--radius ...] [--catalogue DIR] -- tav ARGS...\n"
    "Reads the output of tav (formats 0 to 3, any -e, with or without -h) from\n"
    "FILE or standard input, or runs the search tav ARGS itself, and writes one\n"
    "table per query to standard output.\n"
    "  --to FORMAT   csv (RFC 4180), tsv, or votable (VOTable 1.4)\n"
    "  --radius R    the search radius in arcmin, as given to tav's -r; two\n"
    "                numbers are the inner and the outer radius, as in -r 2,5.\n"
    "                tav does not print it; the VOTable gives it as a PARAM\n"
    "  --limit N     the -n of the search: a query of N rows or more may be\n"
    "                cut and is marked OVERFLOW (truncated)\n"
    "  --catalogue DIR  the catalogue searched (default: TAVDAT, else /TAV, as\n"
    "                tav finds it); when it has a source map (ids.tsv, written by tavmake\n"
    "                import with an identifier column), a last column source_id\n"
    "                gives each star's identifier in the imported table\n"
    "  --help        this text;  --version  the version\n"
    "Without --limit, a query of exactly 30 rows is marked as possibly cut (the\n"
    "default of sorted output).  Run through tavconv, tav is asked for one row\n"
    "more than its -n, which tells a cut result from a complete one.\n"
    "Columns: id region star ra dec (deg) pos_err (arcsec) mag mag_err (mag)\n"
    "band class plate epoch (yr) multiple dist (arcmin) pa (deg); the CSV and\n"
    "TSV rows begin with the query number and its truncation flag; id is\n"
    "written RRRRR-NNNNN in every format.\n";

// Joins msg and arg into the one message shown with the usage text. Callers with no word to quote
// pass an empty string, never null, because arg is appended to a std::string.
int bad_usage(const char *msg, const char *arg) {
  return tool_usage("tavconv", std::string(msg) + arg, usage);
}

// A radius as a plain decimal number, not below 0, kept as its text.
int radius_text(const std::string &v, std::string *out) {
  // num_text drops a plus sign and leading zeros but keeps a minus, so "+05" is kept as "5" while
  // "-0" is refused. The first character is looked at only after num_text has succeeded and filled
  // out.
  return num_text(v.data(), v.size(), out) && (*out)[0] != '-';
}

// --radius R or R1,R2 (inner, outer).
int set_radius(const char *v) {
  std::string in, out, a, b;
  int parts = split_radius(v, &in, &out);
  // Both numbers are checked before either setting changes. A single radius leaves a empty, and so
  // conv_r_lo too; "2,5" sets conv_r_lo to "2" and conv_r_hi to "5".
  if (!radius_text(out, &b) || (parts == 2 && !radius_text(in, &a))) return 0;
  conv_r_lo = a;
  conv_r_hi = b;
  return 1;
}

// --limit N: a whole number from 1 on.
int set_limit(const char *v) {
  // strtol would skip leading blanks and accept a sign, so asking for a digit first refuses " 5",
  // "+5" and an empty value.
  if (*v < '0' || *v > '9') return 0;
  errno = 0;
  char *end;
  long n = std::strtol(v, &end, 10);
  // Text left over, as in "30x", stops at *end, and a value too big for long sets errno. The
  // INT_MAX test must come before the cast to int.
  if (*end || errno || n < 1 || n > INT_MAX) return 0;
  conv_cut.limit = static_cast<int>(n);
  return 1;
}

// Settles the conv_ globals from the options first, then loads the source map, and only then
// converts, because convert reads all of these from its first output on.
int run(int argc, char **argv) {
  // Everything after the first "--" is the search to run, and getopt does
  // not look at it.
  int nopt = argc, cmd = 0;
  // The first "--" counts even where an option expects its value: in "--to -- tav", getopt's words
  // end at --to, which is then reported as missing its value.
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--") == 0) {
      nopt = i;
      cmd = i + 1;
      break;
    }

  static const option longs[] = {{"to", required_argument, nullptr, 't'},
                                 {"radius", required_argument, nullptr, 'r'},
                                 {"limit", required_argument, nullptr, 'l'},
                                 {"catalogue", required_argument, nullptr, 'c'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  // conv_fmt already starts as to_csv, so it cannot show whether --to was given.
  int to_given = 0;
  const char *catalogue = nullptr;
  opterr = 0;
  int o;
  // The leading ":" in the option string makes a missing value come back as ':' instead of '?',
  // and opterr = 0 keeps getopt from printing messages of its own.
  while ((o = getopt_long(nopt, argv, ":h", longs, nullptr)) != -1) {
    const char *word = argv[optind - 1];
    switch (o) {
      case 'h':
        fputs(usage, stdout);
        return 0;
      case 'V':
        puts("tavconv " TAVCONV_VERSION);
        return 0;
      case 't':
        if (std::strcmp(optarg, "csv") == 0)
          conv_fmt = to_csv;
        else if (std::strcmp(optarg, "tsv") == 0)
          conv_fmt = to_tsv;
        else if (std::strcmp(optarg, "votable") == 0)
          conv_fmt = to_votable;
        else
          return bad_usage("unknown output format: ", optarg);
        to_given = 1;
        break;
      case 'r':
        if (!set_radius(optarg))
          return bad_usage("bad radius (one or two numbers of arcmin, as 10 or 2,5): ", optarg);
        break;
      case 'l':
        if (!set_limit(optarg))
          return bad_usage("bad limit (a whole number from 1 on, the -n of the search): ",
                           optarg);
        break;
      case 'c':
        catalogue = optarg;
        break;
      case ':':
        return bad_usage("missing value after ", word);
      default:
        // An unknown short option leaves its character in optopt and is named alone, so "-xh"
        // reports "-x". A value given to --help also sets optopt, but there the word begins with
        // two dashes and is quoted whole.
        if (optopt && std::strncmp(word, "--", 2) != 0) {
          const char opt[3] = {'-', static_cast<char>(optopt), 0};
          return bad_usage("unknown option: ", opt);
        }
        return bad_usage("unknown option: ", word);
    }
  }
  // getopt_long moves plain words behind the options, so the ones from optind up to nopt are input
  // files. The search after "--" lies beyond nopt and keeps its order.
  if (optind + 1 < nopt) return bad_usage("more than one input file: ", argv[optind + 1]);
  const char *file = optind < nopt ? argv[optind] : nullptr;
  if (!to_given) return bad_usage("choose the output format with --to csv, tsv or votable", "");

  if (cmd) {
    if (file) return bad_usage("an input file and a search to run, both: ", file);
    if (cmd == argc) return bad_usage("no search to run after --", "");
    if (conv_cut.limit)
      return bad_usage("--limit is for reading tav's output: a run knows its -n", "");
  }

  // The source map of the catalogue the stars come from, when it has one,
  // found as every companion finds the catalogue.
  cat_location where;
  catalogue_location(catalogue, &where);
  std::string err;
  // A catalogue without a source map also counts as success: conv_sources stays null and no
  // source_id column is written.
  if (!conv_load_sources(where.dir.c_str(), &err)) {
    fprintf(stderr, "tavconv: %s\n", err.c_str());
    return 1;
  }

  int status;
  if (cmd) {
    // The count includes the program name: in "tavconv --to csv -- tav -n 5", argc is 7 and cmd is
    // 4, so conv_run gets the three words from "tav" on.
    status = conv_run(argc - cmd, argv + cmd, stdout);
  } else {
    FILE *in = stdin;
    if (file && std::strcmp(file, "-") != 0) {
      in = std::fopen(file, "r");
      if (!in) {
        fprintf(stderr, "tavconv: %s: %s\n", file, std::strerror(errno));
        return 1;
      }
    } else {
      // For "-" as for no file at all, a null name makes convert report errors without a file
      // name.
      file = nullptr;
    }
    status = convert(in, file, stdout);
    if (in != stdin) std::fclose(in);
  }
  // Output is buffered, so a full disk may show only at this flush; ferror also catches a write
  // that failed earlier. Either one overrides the status of the conversion.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fprintf(stderr, "tavconv: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // A closed descriptor 0, 1 or 2 would be taken by the next file opened,
  // and the tables would be written into the input.
  std_fds();
  try {
    // Exhausted memory anywhere below, in convert or conv_run too, ends with a message and status
    // 1; uncaught, the exception would abort the process.
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    fputs("tavconv: out of memory\n", stderr);
    return 1;
  }
}
