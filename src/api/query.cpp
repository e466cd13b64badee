// The query: what one thread asks of a catalogue, its run and its outcome.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tav/api.h"

// Keeps one query's settings, runs it and holds its outcome. Setters store their arguments in
// q->p, which the scan reads; tav_run clears the last outcome and calls scan_run, which hands
// stars to the sink as found or, with a sort column set, to the sorter for sort_hand_on to
// deliver. tav_cone, tav_lookup and tav_find_source set parameters and then go through tav_run.
// Message and counts are overwritten in place, so read them before the query is used again.
const char *tav_version(void) { return TAV_VERSION_STRING; }

const char *tav_status_name(int status) {
  switch (status) {
  case TAV_OK: return "ok";
  case TAV_ERROR: return "error";
  case TAV_NOTFOUND: return "not found";
  case TAV_DAMAGED: return "damaged";
  case TAV_IO: return "read error";
  case TAV_RANGE: return "out of range";
  case TAV_TIMEOUT: return "timeout";
  case TAV_NOMEM: return "out of memory";
  case TAV_STOPPED: return "stopped";
  default: return "unknown status";
  }
}

// Callers return this before touching q->p, so a refused value leaves the earlier setting in
// force.
static int range(tav_query *q, const char *what) {
  q->msg = what;
  return TAV_RANGE;
}

// The caller owns the result and frees it with tav_query_free. Only the catalogue's pointer is
// kept, so the catalogue must outlive the query's runs.
tav_query *tav_query_new(const tav_catalogue *cat) {
  if (!cat) return nullptr;
  auto *q = new (std::nothrow) tav_query;
  if (!q) return nullptr;
  q->cat = cat;
  q->rec_buf = (unsigned char *)std::malloc(rec_size * block_recs);
  if (!q->rec_buf) {
    delete q;
    return nullptr;
  }
  return q;
}

void tav_query_free(tav_query *q) {
  if (!q) return;
  std::free(q->rec_buf);
  delete q;
}

// The callbacks lie outside q->p and survive too.
void tav_query_reset(tav_query *q) {
  int compat = q->p.compat;
  q->p = tavparams();
  q->p.compat = compat;
}

// Later setters choose their checks by this value, so set it first; values already stored are not
// checked again.
int tav_set_compat(tav_query *q, int compat) {
  if (compat != TAV_COMPAT_NONE && compat != TAV_COMPAT_TAV)
    return range(q, "the compatibility setting must be TAV_COMPAT_NONE or TAV_COMPAT_TAV");
  q->p.compat = compat;
  return TAV_OK;
}

void tav_set_rank_trace(tav_query *q, tav_rank_fn fn, void *user) {
  q->rank = fn;
  q->rank_user = user;
}

int tav_set_cone(tav_query *q, double ra, double dec, double radius) {
  // Written as a negated range so that a NaN, which fails every comparison, is refused.
  if (!(ra >= 0 && ra <= 360 && dec >= -90 && dec <= 90))
    return range(q, "the position must have 0 <= ra <= 360 and -90 <= dec <= 90 degrees");
  const int tav = q->p.compat == TAV_COMPAT_TAV;
  if (!tav && !(radius >= 0 && radius <= 10800))
    return range(q, "the radius must be from 0 to 10800 arcmin");
  q->p.id_mode = 0;
  q->p.ra = ra == 360 && !tav ? 0 : ra;
  q->p.dec = dec;
  q->p.rad_hi = radius;
  // An inner radius left from a wider cone could exceed the new outer one, so tav_set_inner must
  // follow tav_set_cone.
  q->p.rad_lo = 0;
  return TAV_OK;
}

int tav_set_inner(tav_query *q, double inner) {
  if (q->p.compat != TAV_COMPAT_TAV && !(inner >= 0 && inner <= q->p.rad_hi))
    return range(q, "the inner radius must be from 0 to the outer radius");
  q->p.rad_lo = inner;
  return TAV_OK;
}

int tav_set_star(tav_query *q, int region, int number) {
  // tav reads a region 0 from a text without digits, and looks for it.
  const int first = q->p.compat == TAV_COMPAT_TAV ? 0 : 1;
  // Number 0 passes because the scan then takes every star of the region.
  if (region < first || region > 99999 || number < 0 || number > 99999)
    return range(q, "a star is region 1 to 99999 and number 0 to 99999");
  q->p.id_mode = 1;
  q->p.reg = region;
  q->p.num = number;
  return TAV_OK;
}

int tav_set_mag(tav_query *q, double lo, double hi) {
  if (q->p.compat != TAV_COMPAT_TAV && (std::isnan(lo) || std::isnan(hi) || lo > hi))
    return range(q, "the magnitude limits must be numbers with lo <= hi");
  q->p.mag_lo = lo;
  q->p.mag_hi = hi;
  return TAV_OK;
}

int tav_set_sort(tav_query *q, int column, int descending) {
  if (column < 0 || column > 13) return range(q, "the sort column must be 0 to 13");
  q->p.sort_col = column;
  q->p.sort_dir = descending ? -1 : 1;
  return TAV_OK;
}

// An unsorted scan ends at the first star past the limit: with 100, the 101st is counted but not
// handed on, and complete becomes 0.
int tav_set_limit(tav_query *q, long limit) {
  if (limit < 0) return range(q, "the limit must be 0 (none) or more");
  q->p.limit = limit;
  return TAV_OK;
}

// A negative value means no deadline, while 0 times out before any region is visited.
int tav_set_deadline(tav_query *q, double seconds) {
  if (std::isnan(seconds)) return range(q, "the deadline must be a number of seconds");
  q->p.deadline = seconds;
  return TAV_OK;
}

int tav_set_columns(tav_query *q, unsigned columns) {
  // Bits of no column today are kept: TAV_COLUMNS_ALL & ~TAV_COLUMN(x)
  // keeps meaning every column but x when columns are added.
  q->p.columns = columns;
  return TAV_OK;
}

void tav_set_warnings(tav_query *q, tav_warning_fn fn, void *user) {
  q->warn = fn;
  q->warn_user = user;
}

void tav_set_trace(tav_query *q, tav_trace_fn fn, void *user) {
  q->trace = fn;
  q->trace_user = user;
}

int tav_run(tav_query *q, tav_row_fn sink, void *user) {
  // Cleared before the catalogue checks, so a refused run does not show an earlier run's counts.
  q->msg.clear();
  q->n_regions = q->n_tested = q->n_damaged = 0;
  q->n_found = 0;
  q->complete = 1;
  q->sink_status = 0;
  if (q->cat->status != TAV_OK) {
    q->msg = q->cat->msg;
    return TAV_ERROR;
  }
  if (q->cat->sources_only) {
    q->msg = "the catalogue was opened for its source map alone";
    return TAV_ERROR;
  }
  q->sink = sink;
  q->sink_user = user;
  int st;
  try {
    q->sources = q->cat->sources;
    sort_begin(q);
    st = scan_run(q);
    // Skipped after a timeout or failed read, whereas an unsorted run has by then already handed
    // on the stars it found.
    if (st == TAV_OK && q->p.sort_col) st = sort_hand_on(q);
  } catch (const std::bad_alloc &) {
    q->msg = "Not enough memory";
    st = TAV_NOMEM;
  }
  if (st == TAV_STOPPED && q->msg.empty()) q->msg = "the row sink stopped the search";
  // Reached after running out of memory as well, since the handler above falls through to here.
  sort_end(q);
  return st;
}

int tav_cone(tav_query *q, double ra, double dec, double radius, tav_row_fn sink, void *user) {
  int st = tav_set_cone(q, ra, dec, radius);
  return st ? st : tav_run(q, sink, user);
}

int tav_lookup(tav_query *q, int region, int number, tav_row_fn sink, void *user) {
  int st = tav_set_star(q, region, number);
  return st ? st : tav_run(q, sink, user);
}

int tav_find_source(tav_query *q, const char *source_id, tav_row_fn sink, void *user) {
  if (q->cat->status != TAV_OK) {
    q->msg = q->cat->msg;
    return TAV_ERROR;
  }
  const tavsources *s = q->cat->sources;
  std::vector<std::pair<int, int>> hits;
  try {
    if (s && source_id) hits = sources_lookup(s, source_id);
  } catch (const std::bad_alloc &) {
    q->msg = "Not enough memory";
    return TAV_NOMEM;
  }
  if (hits.empty()) {
    // No run: the counts are those of no star, never an earlier run's.
    q->n_regions = q->n_tested = q->n_damaged = 0;
    q->n_found = 0;
    q->complete = 1;
    q->msg = s ? "no star has that source identifier" : "the catalogue has no source map";
    return TAV_NOTFOUND;
  }
  // One identifier query of every star, as one run under the query's
  // limits, sort and deadline; the query's own star is kept.
  tavparams keep = q->p;
  q->p.id_mode = 1;
  // The list is not empty here, which is what makes scan_run take it instead of q->p.reg and
  // q->p.num.
  q->p.stars = std::move(hits);
  int st = tav_run(q, sink, user);
  q->p = keep;
  return st;
}

// The pointer goes into q->msg and holds only until the message next changes.
const char *tav_errmsg(const tav_query *q) { return q->msg.c_str(); }

// Copies the smaller of the two sizes: a caller with a shorter tav_counts gets its leading fields,
// and bytes beyond this one stay untouched.
void tav_query_counts_size(const tav_query *q, tav_counts *out, size_t size) {
  tav_counts c{};
  c.regions = q->n_regions;
  c.tested = q->n_tested;
  c.found = q->n_found;
  c.complete = q->complete;
  c.damaged = q->n_damaged;
  std::memcpy(out, &c, size < sizeof c ? size : sizeof c);
}

int tav_complete(const tav_query *q) { return q->complete; }
