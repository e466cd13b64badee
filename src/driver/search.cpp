// The command line's searches through the library: the catalogue opened
// once, every query run with sinks that print as tav prints, and the
// library's warnings and traces written where tav writes them.
#include <cstdio>

#include "tav/driver.h"

namespace {

// The byte-order notes of the Windows build's tables: the conversion
// under -v, an unknown order always.
void on_note(void *, int kind, const char *text) {
  if (kind == TAV_NOTE_SWAP && !set.verbose) return;
  std::fprintf(stderr, "%s\n", text);
}

// A region file passed over: its line on standard error, after the
// results printed so far.  A file read short is the library's own news;
// tav reads it as it is and says nothing.
void on_warning(void *, int kind, const char *, const char *message) {
  if (kind == TAV_WARN_SHORT) return;
  if (kind != TAV_WARN_PATH) std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
}

void on_trace(void *, int kind, const char *path, long bytes, int records) {
  if (kind == TAV_TRACE_FILE) std::printf("!...Look in file: %s\n", path);
  else if (set.verbose > 1) std::printf("!....Read %ld bytes (%d records)\n", bytes, records);
}

int print_row(void *, const tav_star *s) {
  tavrec r;
  star_to_rec(s, &r);
  prttav(set.out_fmt, set.epoch_mode, &r);
  return 0;
}

int rank_row(void *, const tav_star *s) {
  tavrec r;
  star_to_rec(s, &r);
  instav(&r);
  return 0;
}

}  // namespace

int open_catalogue() {
  tav_options o;
  tav_options_init(&o);
  o.tables_dir = bin_dir.c_str();
  o.note = on_note;
  if (tav_open(dat_dir.c_str(), &o, &cat) != TAV_OK) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", tav_catalogue_errmsg(cat));
    return 1;
  }
  tq = tav_query_new(cat);
  if (!tq) {
    std::fprintf(stderr, "****Not enough memory\n");
    return 1;
  }
  tav_set_warnings(tq, on_warning, nullptr);
  return 0;
}

int search() {
  // The settings are the command line's as they stand: the library's own
  // checks are for other callers.  Sorting is the ranked list's, so that
  // its -v trace stays where it was.
  tavparams &p = tq->p;
  p = tavparams();
  p.want_sources = 0;
  p.compat = 1;  // tav prints its own arithmetic of the position angle
  p.id_mode = set.id_mode != 0;
  p.ra = qry.ra;
  p.dec = qry.dec;
  p.rad_lo = set.rad_lo;
  p.rad_hi = set.rad_hi;
  p.reg = qry.reg;
  p.num = qry.num;
  p.mag_lo = set.mag_lo;
  p.mag_hi = set.mag_hi;
  p.limit = set.sort_col ? 0 : set.max_out;
  tav_set_trace(tq, set.verbose ? on_trace : nullptr, nullptr);
  int st = tav_run(tq, set.sort_col ? rank_row : print_row, nullptr);
  qry.n_printed = set.sort_col ? 0 : (int)tq->n_found;
  qry.n_tested = tq->n_tested;
  qry.n_regions = tq->n_regions;
  if (st != TAV_OK) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", tav_errmsg(tq));
    return 1;
  }
  return 0;
}
