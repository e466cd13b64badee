// The command line's searches through the library: the catalogue opened
// once, every query run under tav's printed rules (TAV_COMPAT_TAV) with
// sinks that print as tav prints, and the library's warnings, traces and
// notes written where tav writes them, with tav's prefixes.
#include <cstdio>

#include "tav/driver.h"

namespace {

// The byte-order notes of the Windows build's tables: the conversion
// under -v, an unknown order always.
void on_note(void *user, int kind, const char *text) {
  const tavctx *c = static_cast<const tavctx *>(user);
  if (kind == TAV_NOTE_SWAP && !c->set.verbose) return;
  std::fprintf(stderr, "%s%s\n", kind == TAV_NOTE_SWAP ? "...." : "****", text);
}

// A region file passed over: its line on standard error, after the
// results printed so far.  A file read short is the library's own news;
// tav reads it as it is and says nothing.
void on_warning(void *, int kind, const char *, const char *message) {
  if (kind == TAV_WARN_SHORT) return;
  if (kind == TAV_WARN_PATH) {
    std::fprintf(stderr, "****%s\n", message);
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
}

void on_trace(void *user, int kind, const char *path, long bytes, int records) {
  const tavctx *c = static_cast<const tavctx *>(user);
  if (kind == TAV_TRACE_FILE) std::printf("!...Look in file: %s\n", path);
  else if (kind == TAV_TRACE_READ && c->set.verbose > 1)
    std::printf("!....Read %ld bytes (%d records)\n", bytes, records);
}

// -v+: the ranked list as it changes.
void on_rank(void *user, const tav_star *entered, const tav_star *const *list, size_t n) {
  print_rank(static_cast<const tavctx *>(user)->set.sort_col, entered, list, n);
}

int print_row(void *user, const tav_star *s) {
  const tavctx *c = static_cast<const tavctx *>(user);
  tavrec r;
  star_to_rec(s, &r);
  prttav(c->set.out_fmt, c->set.epoch_mode, &r);
  return 0;
}

// tav's prefix of a library message: its own sentences carry "****",
// what the system said of a file ("<path>: <reason>") is printed as is.
void print_error(int status, const char *msg) {
  std::fflush(stdout);
  const int sentence = status == TAV_DAMAGED || status == TAV_NOMEM;
  std::fprintf(stderr, "%s%s\n", sentence ? "****" : "", msg);
}

}  // namespace

void print_key(int col, const tavrec *s) {
  switch (col) {
  case 1: std::printf("     %05d-%05d", s->reg, s->num); break;
  case 2: std::printf(" %7.3f", s->ra); break;
  case 3: std::printf(" %+7.3f", s->dec); break;
  case 4: std::printf("%5.1f", s->pos_e); break;
  case 5: std::printf(" %7.2f", s->mag); break;
  case 6: std::printf("%5.2f", s->mag_e); break;
  case 7: std::printf("%4d", s->band); break;
  case 8: std::printf("%2d", s->cls); break;
  case 9: std::printf("%5.5s", s->plate); break;
  case 10: std::printf(" %c", s->mu); break;
  case 12: std::printf("%4.0f", s->pa); break;
  case 13: std::printf("%10.3f", s->epoch); break;
  default: std::printf("%5.1f", s->dist); break;
  }
}

void print_rank(int col, const tav_star *entered, const tav_star *const *list, size_t n) {
  tavrec r;
  std::fputs("!...(", stdout);
  star_to_rec(entered, &r);
  print_key(col, &r);
  std::putchar(')');
  for (size_t k = 0; k < n; k++) {
    star_to_rec(list[k], &r);
    print_key(col, &r);
  }
  std::putchar('\n');
}

int open_catalogue(tavctx *c) {
  tav_options o;
  tav_options_init(&o);
  o.tables_dir = c->bin_dir.c_str();
  o.note = on_note;
  o.note_user = c;
  o.flags = TAV_OPEN_NO_SOURCES;  // tav shows no source identifiers
  int st = tav_open(c->dat_dir.c_str(), &o, &c->cat);
  if (st != TAV_OK) {
    print_error(st, tav_catalogue_errmsg(c->cat));
    return 1;
  }
  c->tq = tav_query_new(c->cat);
  if (!c->tq) {
    std::fprintf(stderr, "****Not enough memory\n");
    return 1;
  }
  tav_set_compat(c->tq, TAV_COMPAT_TAV);
  tav_set_warnings(c->tq, on_warning, c);
  return 0;
}

void close_catalogue(tavctx *c) {
  tav_query_free(c->tq);
  c->tq = nullptr;
  tav_close(c->cat);
  c->cat = nullptr;
}

int search(tavctx *c) {
  const settings &set = c->set;
  tav_query *q = c->tq;
  // Under TAV_COMPAT_TAV the setters take the command line's values as
  // they stand, so none of them fails.
  tav_query_reset(q);
  if (set.id_mode) {
    tav_set_star(q, c->qry.reg, c->qry.num);
  } else {
    tav_set_cone(q, c->qry.ra, c->qry.dec, set.rad_hi);
    tav_set_inner(q, set.rad_lo);
  }
  tav_set_mag(q, set.mag_lo, set.mag_hi);
  tav_set_sort(q, set.sort_col, set.sort_dir < 0);
  tav_set_limit(q, set.max_out);
  tav_set_trace(q, set.verbose ? on_trace : nullptr, c);
  tav_set_rank_trace(q, set.verbose > 1 ? on_rank : nullptr, c);
  int st = tav_run(q, print_row, c);
  tav_counts n;
  tav_query_counts(q, &n);
  // A sorted query's stars are the ranked list's, never more than -n.
  c->qry.n_printed = set.sort_col ? 0 : (int)n.found;
  c->qry.n_tested = (int)n.tested;
  c->qry.n_regions = (int)n.regions;
  if (st != TAV_OK) {
    print_error(st, tav_errmsg(q));
    return 1;
  }
  return 0;
}
