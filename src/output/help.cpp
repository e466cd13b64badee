// The help pages: usage, catalogue description and column meanings.
#include <cstdio>

#include "tav/output.h"

// Holds the help pages as constant text and writes them to standard output on request. One
// function chooses between the usage page and a longer page made of the catalogue description
// followed by the column meanings. The texts differ in how they end: usage and columns stop
// without a line end, while the description brings its own, so the spacing between pages depends
// on the text and the function together. Change a text's last characters only along with the calls
// that print it.
const char *const usage_text =
    "How to search the TAV All-Sky Astrometric Catalogue (TAV-ACT or TAV 1.3) by coordinates.\n"
    "\n"
    "\ttav -option parameter\n"
    "\n"
    "    option     \tparameter(s)\tExplanations\n"
    "    ------\t------------\t--------------------------------------------\n"
    "\t-c\tra +/-dec \tEquatorial position of the center, either\n"
    "\t\t\t\t  in sexagesimal, or in decimal degrees\n"
    "\t-e[+]\t \t\tDisplay Epoch of plate rather than plate id\n"
    "\t-f\tfile \t\tEquatorial coordinates as above, in a file\n"
    "\t-g\tTAV-id\t\tSearch from TAV-id\n"
    "\t-h\t\t\tPrints header for output columns\n"
    "\t-help\t\t\tPrints this help\n"
    "\t-H\t\t\tPrints detailed column meaning\n"
    "\t-n\toutput_lines\tMax. number output of sorted lines (30)\n"
    "\t-m\tmag1 mag2\tLimits in magnitude (mag1<mag2).\n"
    "\t-p\t0 \t\tOutput as in the TAV (decimal degrees)\n"
    "\t\t1\t\tEquatorial position displayed in sexagesimal\n"
    "\t\t2\t\tShort output (no errors/plate info)\n"
    "\t\t3\t\tOutput as -p 2, but position in sexagesimal\n"
    "\t-r\tdist[,dist2] \tMaximal search radius in arcmin (def=10')\n"
    "\t-s\t[column_no]\tSort field number from 1 to 12 (def. 11),\n"
    "\t\t\t\t  descending order if column_no<0.\n"
    "\t-v\t\t\tVerbose option\n"
    "    ------\t------------\t--------------------------------------------\n"
    "Input lines starting by # or ! are just echoed (interpreted as comments)";

// Ends with a line end of its own: printed with one more, it leaves an
// empty line after its last line.
const char *const descr_text =
    "\n"
    "===========================================================================\n"
    "            TAV ALL-SKY ASTROMETRIC CATALOGUE (TAV), VERSION 1.3\n"
    "\n"
    "Version 1.0\n"
    "    The first version of the catalogue is described in a series of three\n"
    "    papers, each devoted to one subject:\n"
    "    Paper I   : astronomical foundations and image processing;\n"
    "    Paper II  : photometric and astrometric models and solutions;\n"
    "    Paper III : production, database organisation and population\n"
    "                statistics.\n"
    "\n"
    "Version 1.1\n"
    "    Added corrections for incompleteness, misnomers, artefacts and other\n"
    "    errors caused by the over-exposure of the brighter stars on the\n"
    "    Schmidt plates; for the identification of blends that were likely\n"
    "    to have been resolved incorrectly; and for errata reported by the\n"
    "    users or found in operational use.\n"
    "\n"
    "Version 1.2\n"
    "    Mainly an astrometric re-reduction that uses the PPM proper-motion\n"
    "    catalogues, north and south.\n"
    "\n"
    "Version 1.3\n"
    "    An astrometric re-reduction with the ACT catalogue (the Astrographic\n"
    "    and Tycho catalogues).\n";

// The entries follow the field order of a full output line, from the identifier to the position
// angle, so a change to that line's layout needs the same change here. Two lines start with a tab
// and rely on tab stops of eight: tab plus eight spaces puts band 16 at column 16, under the 11
// above it, which has sixteen spaces.
const char *const columns_text =
    "The columns have the following meaning:\n"
    "===========================================================================\n"
    "TAV-id  = TAV Identification, made of plate number (5 digits) and\n"
    "          star number on the plate (5 digits); note that, in the\n"
    "          literature, a dash separates generally the two parts.\n"
    "ra dec  = Position in J2000 (FK5-based) frame\n"
    "pos-e   = mean error on position (arcsec)\n"
    "mag     = photographic magnitude\n"
    "mag-e   = mean error on photographic magnitude \n"
    "b       = band (emulsion type), coded as follows:\n"
    "           magband emulsion filter\n"
    "           ------- -------- --------\n"
    "                 0 IIIaJ    GG395\n"
    "                 1 IIaD     W12\n"
    "                 3 ---      B (Johnson)\n"
    "                 4 ---      V (Johnson)\n"
    "                 6 IIaD     GG495\n"
    "                 8 103aE    Red Plex\n"
    "                10 IIaD     GG495\n"
    "                11 103aO    GG400\n"
    "\t        16 IIIaJ    GG495\n"
    "                18 IIIaJ    GG385\n"
    "           ------- -------- --------\n"
    "c       = class (0 = star / 3 = non-stellar)\n"
    "pl      = plate identification\n"
    "\t  (+017 and +056 are data from HIC <I/196> Catalogue)\n"
    "mu      = T if multiple object / F otherwise\n"
    "d'      = distance (arcmin) from asked position\n"
    "pa      = position angle (degrees) from asked position\n"
    "=======================================================================";

// Zero selects the usage page; any other value, negative ones included, selects the description
// and columns, so no argument is refused. Nothing is returned and no state changes, which leaves
// the caller to decide whether the program goes on.
void print_help(int which) {
  if (which == 0) {
    // fputs copies the text as it is and, unlike puts, adds no line end. A percent sign added to a
    // page later would therefore print literally, which it would not as a printf format.
    fputs(usage_text, stdout);
    putchar('\n');
    return;
  }
  // The page's own last line end, then the line end it is printed with,
  // then the separating empty line.
  fputs(descr_text, stdout);
  // Counting the description's own line end, three in a row go out here: the first closes its last
  // line and the other two show as two empty lines above the column page.
  putchar('\n');
  putchar('\n');
  fputs(columns_text, stdout);
  // The column text stops right after its closing rule, so without this the next output, or a
  // shell prompt, would continue on that line.
  putchar('\n');
}
