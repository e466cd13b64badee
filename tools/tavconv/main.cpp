// tavconv: turns the output of tav into tables that other astronomy tools
// read: CSV, TSV or VOTable.  Exit status 0 on success, 1 on input that is
// not tav output (with its line number), 2 on a bad command line.
#include "tavconv.h"

#include <cerrno>
#include <cstring>

namespace {

const char usage[] =
    "usage: tavconv --to csv|tsv|votable [--radius R | --radius R1,R2] [FILE]\n"
    "Reads the output of tav (formats 0 to 3, any -e, with or without -h) from\n"
    "FILE or standard input and writes one table per query to standard output.\n"
    "  --to FORMAT   csv (RFC 4180), tsv, or votable (VOTable 1.4)\n"
    "  --radius R    the search radius in arcmin, as given to tav's -r; two\n"
    "                numbers are the inner and the outer radius, as in -r 2,5.\n"
    "                tav does not print it; the VOTable gives it as a PARAM\n"
    "Columns: id region star ra dec (deg) pos_err (arcsec) mag mag_err (mag)\n"
    "band class plate epoch (yr) multiple dist (arcmin) pa (deg); the CSV and\n"
    "TSV rows begin with the query number and its truncation flag.\n";

int bad_usage(const char *msg, const char *arg) {
  fprintf(stderr, "tavconv: %s%s\n%s", msg, arg, usage);
  return 2;
}

// --radius R or R1,R2 (inner, outer): plain decimal numbers.
int set_radius(const char *v) {
  const char *comma = std::strchr(v, ',');
  std::string a, b;
  if (!comma) {
    if (!num_text(v, std::strlen(v), &a) || a[0] == '-') return 0;
    conv_r_hi = a;
    conv_r_lo.clear();
    return 1;
  }
  if (!num_text(v, comma - v, &a) || !num_text(comma + 1, std::strlen(comma + 1), &b) ||
      a[0] == '-' || b[0] == '-')
    return 0;
  conv_r_lo = a;
  conv_r_hi = b;
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *file = nullptr;
  int to_given = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    std::string val;
    int has_val = 0;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      val = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_val = 1;
    }
    if (a == "-h" || a == "--help") {
      fputs(usage, stdout);
      return 0;
    }
    if (a == "--to" || a == "--radius") {
      if (!has_val) {
        if (i + 1 == argc) return bad_usage("missing value after ", a.c_str());
        val = argv[++i];
      }
      if (a == "--to") {
        if (val == "csv")
          conv_fmt = to_csv;
        else if (val == "tsv")
          conv_fmt = to_tsv;
        else if (val == "votable")
          conv_fmt = to_votable;
        else
          return bad_usage("unknown output format: ", val.c_str());
        to_given = 1;
      } else if (!set_radius(val.c_str())) {
        return bad_usage("bad radius (one or two numbers of arcmin, as 10 or 2,5): ",
                         val.c_str());
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return bad_usage("unknown option: ", argv[i]);
    } else if (file) {
      return bad_usage("more than one input file: ", argv[i]);
    } else {
      file = argv[i];
    }
  }
  if (!to_given) return bad_usage("choose the output format with --to csv, tsv or votable", "");

  FILE *in = stdin;
  if (file && std::strcmp(file, "-") != 0) {
    in = std::fopen(file, "r");
    if (!in) {
      fprintf(stderr, "tavconv: %s: %s\n", file, std::strerror(errno));
      return 1;
    }
  } else {
    file = nullptr;
  }
  int status = convert(in, file, stdout);
  if (in != stdin) std::fclose(in);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fprintf(stderr, "tavconv: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}
