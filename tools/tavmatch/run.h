// The whole run of tavmatch: what the command line chose, and the loop
// that reads, matches and writes.
#ifndef TAVMATCH_RUN_H
#define TAVMATCH_RUN_H

#include <string>

#include "tavmatch.h"

struct tm_settings {
  std::string catalogue, tables;  // directories; tables empty: the catalogue's
  const char *catalogue_from = "";  // where the catalogue's name came from
  double radius_arcsec = 0;
  int best = 1;
  int join_all = 0;
  std::string ra_col, dec_col;
  double mag_lo, mag_hi;
  int threads = 0;
  size_t cache = 0;
  int cache_given = 0;  // 0: room for the whole catalogue (tav_default_cache_bytes)
  tm_format from = fmt_none, to = fmt_none;
  std::string input, output;  // "-": standard input, output "" or "-": standard output
  int quiet = 0;
};

// Returns the exit status (0, or 1 after a message).
int run_match(const tm_settings &s);

#endif
