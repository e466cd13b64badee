// The query: what one thread asks of a catalogue, its run and its outcome.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tav/api.h"

const char *tav_version(void) { return "1.0.0"; }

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

void tav_query_reset(tav_query *q) { q->p = tavparams(); }

static int range(tav_query *q, const char *what) {
  q->msg = what;
  return TAV_RANGE;
}

int tav_set_cone(tav_query *q, double ra, double dec, double radius) {
  if (!(ra >= 0 && ra <= 360 && dec >= -90 && dec <= 90))
    return range(q, "the position must have 0 <= ra <= 360 and -90 <= dec <= 90 degrees");
  if (!(radius >= 0 && radius <= 10800))
    return range(q, "the radius must be from 0 to 10800 arcmin");
  q->p.id_mode = 0;
  q->p.ra = ra == 360 ? 0 : ra;
  q->p.dec = dec;
  q->p.rad_hi = radius;
  q->p.rad_lo = 0;
  return TAV_OK;
}

int tav_set_inner(tav_query *q, double inner) {
  if (!(inner >= 0 && inner <= q->p.rad_hi))
    return range(q, "the inner radius must be from 0 to the outer radius");
  q->p.rad_lo = inner;
  return TAV_OK;
}

int tav_set_star(tav_query *q, int region, int number) {
  if (region < 1 || region > 99999 || number < 0 || number > 99999)
    return range(q, "a star is region 1 to 99999 and number 0 to 99999");
  q->p.id_mode = 1;
  q->p.reg = region;
  q->p.num = number;
  return TAV_OK;
}

int tav_set_mag(tav_query *q, double lo, double hi) {
  if (std::isnan(lo) || std::isnan(hi) || lo > hi)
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

int tav_set_limit(tav_query *q, long limit) {
  if (limit < 0) return range(q, "the limit must be 0 (none) or more");
  q->p.limit = limit;
  return TAV_OK;
}

int tav_set_deadline(tav_query *q, double seconds) {
  if (std::isnan(seconds)) return range(q, "the deadline must be a number of seconds");
  q->p.deadline = seconds;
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

namespace {

// The key of a sorted query, as tav compares it: single precision where
// tav prints single precision.
template <typename T> int order(T x, T y) { return x < y ? -1 : x > y ? 1 : 0; }

int by_id(const tav_star &a, const tav_star &b) {
  int c = order(a.region, b.region);
  if (!c) c = order(a.number, b.number);
  if (!c) c = order((float)a.mag, (float)b.mag);
  return c;
}

int by_column(int col, const tav_star &a, const tav_star &b) {
  switch (col) {
  case TAV_COL_ID: return by_id(a, b);
  case TAV_COL_RA: return order(a.ra, b.ra);
  case TAV_COL_DEC: return order(a.dec, b.dec);
  case TAV_COL_POS_ERR: return order((float)a.pos_err, (float)b.pos_err);
  case TAV_COL_MAG: return order((float)a.mag, (float)b.mag);
  case TAV_COL_MAG_ERR: return order((float)a.mag_err, (float)b.mag_err);
  case TAV_COL_BAND: return order(a.band, b.band);
  case TAV_COL_CLASS: return order(a.cls, b.cls);
  case TAV_COL_PLATE: return order(std::strncmp(a.plate, b.plate, 5), 0);
  case TAV_COL_MULTIPLE: return order((signed char)a.multiple, (signed char)b.multiple);
  case TAV_COL_DIST: return order((float)a.dist, (float)b.dist);
  case TAV_COL_PA: return order((float)a.pa, (float)b.pa);
  case TAV_COL_EPOCH: return order((float)a.epoch, (float)b.epoch);
  }
  return 0;
}

}  // namespace

int sorted_hand_on(tav_query *q) {
  int col = q->p.sort_col, dir = q->p.sort_dir;
  if (q->p.id_mode && col >= TAV_COL_DIST && col <= TAV_COL_PA) col = TAV_COL_ID;
  std::stable_sort(q->kept.begin(), q->kept.end(), [&](const tav_star &a, const tav_star &b) -> bool {
    if (col == TAV_COL_EPOCH) {
      // Stars without an epoch come last, whichever the direction.
      int na = std::isnan(a.epoch), nb = std::isnan(b.epoch);
      if (na != nb) return nb != 0;
      if (na) return by_id(a, b) < 0;
    }
    int c = dir * by_column(col, a, b);
    if (!c && col > TAV_COL_DEC) c = dir * by_id(a, b);
    return c < 0;
  });
  size_t n = q->kept.size();
  if (q->p.limit > 0 && (size_t)q->p.limit < n) {
    n = (size_t)q->p.limit;
    q->complete = 0;
  }
  for (size_t i = 0; i < n; i++) {
    if (q->sink && q->sink(q->sink_user, &q->kept[i])) return TAV_STOPPED;
  }
  return TAV_OK;
}

int tav_run(tav_query *q, tav_row_fn sink, void *user) {
  q->msg.clear();
  q->n_regions = q->n_tested = q->n_damaged = 0;
  q->n_found = 0;
  q->complete = 1;
  q->sink_status = 0;
  q->kept.clear();
  if (q->cat->status != TAV_OK) {
    q->msg = q->cat->msg;
    return TAV_ERROR;
  }
  q->sink = sink;
  q->sink_user = user;
  int st;
  try {
    q->sources = q->p.want_sources ? catalogue_sources(q->cat) : nullptr;
    st = scan_run(q);
    if (st == TAV_OK && q->p.sort_col) st = sorted_hand_on(q);
  } catch (const std::bad_alloc &) {
    q->msg = "****Not enough memory";
    st = TAV_NOMEM;
  }
  if (st == TAV_STOPPED && q->msg.empty()) q->msg = "the row sink stopped the search";
  q->kept.clear();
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
  const tavsources *s = q->cat->status == TAV_OK ? catalogue_sources(q->cat) : nullptr;
  std::vector<std::pair<int, int>> hits;
  if (s && source_id) hits = sources_lookup(s, source_id);
  // The counts are those of every star's look-up together (none when
  // there is no star), never those of an earlier run.
  tav_counts sum = {0, 0, 0, 1, 0};
  int st = TAV_OK;
  tavparams keep = q->p;
  for (auto &h : hits) {
    q->p = tavparams();
    q->p.id_mode = 1;
    q->p.reg = h.first;
    q->p.num = h.second;
    st = tav_run(q, sink, user);
    sum.regions += q->n_regions;
    sum.tested = sat_add((int)sum.tested, q->n_tested);
    sum.found += q->n_found;
    sum.complete &= q->complete;
    sum.damaged += q->n_damaged;
    if (st) break;
  }
  q->p = keep;
  q->n_regions = (int)sum.regions;
  q->n_tested = (int)sum.tested;
  q->n_found = sum.found;
  q->complete = sum.complete;
  q->n_damaged = sum.damaged;
  if (hits.empty()) {
    q->msg = s ? "no star has that source identifier" : "the catalogue has no source map";
    return TAV_NOTFOUND;
  }
  return st;
}

const char *tav_errmsg(const tav_query *q) { return q->msg.c_str(); }

void tav_query_counts(const tav_query *q, tav_counts *c) {
  c->regions = q->n_regions;
  c->tested = q->n_tested;
  c->found = q->n_found;
  c->complete = q->complete;
  c->damaged = q->n_damaged;
}

int tav_complete(const tav_query *q) { return q->complete; }
