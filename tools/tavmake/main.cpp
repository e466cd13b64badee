// tavmake: command line of the catalogue builder.
#include "tavmake.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static const char help_text[] =
    "Usage:\n"
    "  tavmake synth DIR [--stars N] [--seed S] [--host-order] [--truth FILE]\n"
    "  tavmake import DIR TABLE [--host-order] [--truth FILE]\n"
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
    "  import     a catalogue from the text table TABLE (below).\n"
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
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    int needs = a == "--stars" || a == "--seed" || a == "--truth";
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
  return import(pos[0], pos[1], host_order, truth);
}
