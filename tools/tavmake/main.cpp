// tavmake: command line of the catalogue builder.
#include "tavmake.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static const char help_text[] =
    "Usage:\n"
    "  tavmake synth DIR [--stars N] [--seed S] [--host-order] [--truth FILE]\n"
    "  tavmake import DIR TABLE [--columns LIST] [--host-order] [--truth FILE]\n"
    "  tavmake --help\n"
    "\n"
    "Builds a catalogue directory for tav (TAVDAT and TAVBIN both DIR):\n"
    "regions.bin, regions.ind, the 24 band directories N0000..S8230 and\n"
    "one region file for each of the 9537 regions, stars or not.\n"
    "\n"
    "  synth      a synthetic whole sky of N stars (default 1000000, at most\n"
    "             9537 * 16383), the same for the same seed (default 1).\n"
    "             Density rises towards the galactic plane; magnitudes mostly\n"
    "             8 to 16, a few outside 0 to 25.\n"
    "  import     a catalogue from TABLE, a text table or a FITS table (below).\n"
    "  --host-order  write regions.bin and regions.ind in this host's byte\n"
    "             order instead of most significant byte first.\n"
    "  --truth FILE  also write every star as the search decodes it.\n"
    "\n"
    "Layout: 24 declination bands of 7.5 degrees, each cut into regions of\n"
    "equal right ascension width; the first region of each band straddles\n"
    "RA 0 (stored from 360 - w/2 to 360 + w/2).\n"
    "\n"
    "The table: one star per line, ten columns separated by commas or by\n"
    "blanks (a line holding a comma is split at its commas); blank lines and\n"
    "lines beginning with '#' are skipped.\n"
    "  ra_deg dec_deg pos_err_arcsec mag mag_err band_code class plate epoch\n"
    "  multiplicity\n"
    "  ra_deg          0 <= ra < 360          dec_deg   -90 to +90\n"
    "  pos_err_arcsec  0 to 500               mag       -100 to 100\n"
    "  mag_err         0 to 100\n"
    "  band_code       0 1 3 4 6 8 10 11 12 13 14 16 18\n"
    "  class           0 to 7 (0 star, 3 non-stellar)\n"
    "  plate           1 to 4 printable characters, no '_'; shorter codes\n"
    "                  are stored padded on the left with blanks\n"
    "  epoch           the plate's epoch as a year from 0 to 9999.999 (kept\n"
    "                  to 0.001; 2000.0 reads as missing), or '-' for none\n"
    "  multiplicity    T or 1 (multiple), F or 0\n"
    "Stars keep the table's order within their region and are numbered from\n"
    "1. A region holds at most 16383 stars and 16 plates (a plate being a\n"
    "code with its epoch). Every bad row is reported as FILE:LINE: reason.\n"
    "\n"
    "A FITS table (a file that begins with 'SIMPLE  =', or is named *.fits,\n"
    "*.fit or *.fts, each also with .gz): the stars are the rows of the\n"
    "file's first binary or ASCII table. --columns LIST names the columns\n"
    "as KEY=NAME pairs separated by commas (the option may be repeated),\n"
    "names matched regardless of case:\n"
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
    "epoch is missing. Every bad row is reported as FILE:ROW: reason, rows\n"
    "counted from 1. FITS input needs tavmake built with CFITSIO.\n"
    "\n"
    "The truth file: one line per star, regions in number order, stars in\n"
    "file order, fields separated by one blank:\n"
    "  reg num ra dec pos_e mag mag_e band cls plate epoch mu\n"
    "ra and dec with %.17g, pos_e mag mag_e epoch with %.9g (each reads\n"
    "back to the exact value), band and cls as integers, plate as decoded\n"
    "with every blank written as '_' (\"-\" when empty), epoch minus 2000\n"
    "(0 when missing), mu T or F.\n"
    "\n"
    "The catalogue is built in DIR.tmp-XXXXXX beside DIR and renamed to DIR\n"
    "when complete; on failure it is removed. DIR must be missing or empty.\n"
    "Exit status: 0 on success, 1 on any failure, 2 on a usage error.\n";

// KEY=NAME pairs separated by commas into cols; the reason when they are
// not, or the empty text.
static std::string parse_columns(const std::string &list,
                                 std::vector<std::string> &cols) {
  size_t at = 0;
  for (;;) {
    size_t end = list.find(',', at);
    std::string p = list.substr(at, end == std::string::npos ? end : end - at);
    size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == p.size())
      return "--columns needs KEY=NAME pairs, not '" + p + "'";
    std::string key = p.substr(0, eq);
    int k = 0;
    while (k < n_fields && key != field_keys[k]) k++;
    if (k == n_fields)
      return "--columns: unknown key '" + key +
             "' (keys: ra dec pos_e mag mag_e band class plate epoch mu)";
    if (!cols[k].empty()) return "--columns names " + key + " twice";
    cols[k] = p.substr(eq + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

static int usage(const char *why) {
  fprintf(stderr, "tavmake: %s\nTry 'tavmake --help'.\n", why);
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 2) return usage("no command");
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(help_text, stdout);
      return 0;
    }
  }
  std::string cmd = argv[1];
  if (cmd != "synth" && cmd != "import")
    return usage(("unknown command '" + cmd + "'").c_str());
  std::vector<const char *> pos;
  long long nstars = 1000000;
  unsigned long long seed = 1;
  int host_order = 0;
  const char *truth = nullptr;
  std::vector<std::string> cols(n_fields);
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    int needs = a == "--stars" || a == "--seed" || a == "--truth" ||
                a == "--columns";
    if (needs && i + 1 >= argc) return usage((a + " needs a value").c_str());
    char *end;
    errno = 0;
    if (a == "--host-order") {
      host_order = 1;
    } else if (a == "--truth") {
      truth = argv[++i];
    } else if (a == "--stars" && cmd == "synth") {
      nstars = strtoll(argv[++i], &end, 10);
      if (!*argv[i] || *end || errno || nstars < 0)
        return usage("--stars needs a whole number of stars");
    } else if (a == "--seed" && cmd == "synth") {
      seed = strtoull(argv[++i], &end, 10);
      if (!*argv[i] || *end || errno || argv[i][0] == '-')
        return usage("--seed needs an unsigned whole number");
    } else if (a == "--columns" && cmd == "import") {
      std::string why = parse_columns(argv[++i], cols);
      if (!why.empty()) return usage(why.c_str());
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option '" + a + "' for " + cmd).c_str());
    } else {
      pos.push_back(argv[i]);
    }
  }
  size_t want = cmd == "synth" ? 1 : 2;
  if (pos.size() != want)
    return usage(cmd == "synth" ? "synth needs DIR" : "import needs DIR and TABLE");
  if (cmd == "synth") return synth(pos[0], nstars, seed, host_order, truth);
  return import(pos[0], pos[1], host_order, truth, cols);
}
