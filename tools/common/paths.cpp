// Where the catalogue lies, for every companion program, by tav's rule:
// the directory named on the command line, else TAVDAT, else tav's
// default /TAV; the region tables in TAVBIN when it is set and no
// directory was named.
#include <cstdlib>

#include "tavtools.h"

void catalogue_location(const char *option, cat_location *out) {
  out->tables.clear();
  if (option && *option) {
    out->dir = option;
    out->from = "--catalogue";
    return;
  }
  const char *env = std::getenv("TAVDAT");
  if (env && *env) {
    out->dir = env;
    out->from = "TAVDAT";
  } else {
    out->dir = "/TAV";
    out->from = "the default /TAV (no --catalogue, no TAVDAT)";
  }
  const char *bin = std::getenv("TAVBIN");
  if (bin && *bin) out->tables = bin;
}
