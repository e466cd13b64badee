// One search, in the process: each thread keeps its own query on the
// catalogue opened at start, and the stars it finds go straight from the
// library's record into the answer's text (rows.cpp).  A region file that
// cannot be read is named in the server's log and counted in the answer,
// which keeps the stars of the rest.
//
// The searches are sorted, so the library has found every star before it
// hands on the first: the head of the answer (its row count, OVERFLOW,
// the warning) is written then, from the query's counts.
#include "serve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tav/tav.h"

namespace {

// The thread's query, made at its first search and given back when the
// thread ends (at the server's stop, before the catalogue is closed).
struct thread_query {
  tav_query *q = nullptr;
  ~thread_query() { tav_query_free(q); }
};
thread_local thread_query mine;

// The path goes to the log only; the client learns that a part is missing.
void on_warning(void *, int kind, const char *, const char *message) {
  log_limited(kind, "%s", message);
}

struct writing {
  const srv_search *s;
  int fmt;
  srv_writer *w;
  tav_query *q;
  int bad = 0;   // a value the format cannot carry
  int stopped = 0;
};

void start(writing *k, long found) {
  srv_writer *w = k->w;
  answer_info &a = w->info;
  long limit = k->s->limit;
  a.rows = limit > 0 && found > limit ? limit : found;
  a.overflow = limit > 0 && found > limit;
  if (k->q) {
    tav_counts n;
    tav_query_counts(k->q, &n);
    a.damaged = n.damaged;
  }
  // Room for the whole answer at once (a piece of it when streamed): the
  // head is a few kilobytes, a row a few hundred bytes.
  size_t want = 4096 + static_cast<size_t>(a.rows) * 256;
  w->out.reserve(w->out.size() + std::min({want, w->flush_at, size_t{4} << 20}));
  answer_head(&w->out, k->fmt, *k->s, a);
  w->started = 1;
}

int flush_now(writing *k) {
  srv_writer *w = k->w;
  if (w->flush && w->flush(w)) {
    k->stopped = 1;
    return 1;
  }
  return 0;
}

int on_row(void *user, const tav_star *st) {
  auto *k = static_cast<writing *>(user);
  srv_writer *w = k->w;
  if (!w->started) {
    tav_counts n;
    tav_query_counts(k->q, &n);
    start(k, n.found);
  }
  if (!answer_row(&w->out, k->fmt, *k->s, w->info, *st)) {
    k->bad = 1;
    return 1;
  }
  if (w->out.size() >= w->flush_at) return flush_now(k);
  return 0;
}

// Stops at the first star: whether there is one.
int first_row(void *, const tav_star *) { return 1; }

}  // namespace

tav_query *thread_query_get(const srv_conf &c) {
  if (!mine.q) mine.q = tav_query_new(c.catalogue);
  return mine.q;
}

void thread_query_drop() {
  tav_query_free(mine.q);
  mine.q = nullptr;
}

int search_set(const srv_conf &c, const srv_search &s, tav_query *q, std::string *err) {
  tav_query_reset(q);
  tav_set_warnings(q, on_warning, nullptr);
  // A look-up by source identifier sets its own stars.
  int rc = !s.source.empty() ? TAV_OK
           : s.by_id         ? tav_set_star(q, s.reg, s.num)
                             : tav_set_cone(q, s.ra, s.dec, s.r_amin);
  if (rc == TAV_OK && s.has_mag) rc = tav_set_mag(q, s.mag_lo, s.mag_hi);
  if (rc == TAV_OK) rc = tav_set_sort(q, s.sort_col, s.sort_dir < 0);
  if (rc == TAV_OK) rc = tav_set_limit(q, s.limit);
  if (rc == TAV_OK) rc = tav_set_deadline(q, c.timeout);
  if (rc != TAV_OK) {
    // The request checks keep every value in range; this is a fault here.
    *err = std::string("the search was refused: ") + tav_errmsg(q);
    return 0;
  }
  return 1;
}

int search_failed(const srv_conf &c, tav_query *q, int rc, std::string *err) {
  if (rc == TAV_TIMEOUT) {
    *err = "the search took longer than " + std::to_string(c.timeout) + " s";
  } else {
    log_limited(100, "search failed: %s", tav_errmsg(q));
    *err = std::string("the search failed (") + tav_status_name(rc) +
           "); the reason is in the server's log";
  }
  return 0;
}

int source_known(const srv_conf &c, const std::string &id) {
  tav_query *q = thread_query_get(c);
  if (!q) return 0;
  tav_query_reset(q);
  tav_set_warnings(q, on_warning, nullptr);
  int rc = tav_find_source(q, id.c_str(), first_row, nullptr);
  return rc == TAV_OK || rc == TAV_STOPPED;
}

void run_answer(const srv_conf &c, const srv_search &s, int fmt, srv_writer *w) {
  w->info.has_sources = tav_has_source_ids(c.catalogue);
  writing k{&s, fmt, w, nullptr};
  std::string err;
  int rc = TAV_OK;
  if (s.limit == 0) {
    // MAXREC=0 (and SR=0): the columns alone.
  } else if (!(k.q = thread_query_get(c))) {
    err = "out of memory";
    rc = TAV_NOMEM;
  } else if (!search_set(c, s, k.q, &err)) {
    rc = TAV_ERROR;
  } else if (fmt == out_votable && s.verb < 2 &&
             tav_set_columns(k.q, TAV_COLUMNS_ALL & ~(TAV_COLUMN(TAV_COL_DIST) | TAV_COLUMN(TAV_COL_PA)))) {
    // VERB=1 shows no distance or angle: the cone need not work them out.
    rc = TAV_ERROR;
  } else if (!s.source.empty()) {
    // Every star of an imported identifier, as one sorted run under the
    // query's limit: the head comes from its counts, as a cone's.
    rc = tav_find_source(k.q, s.source.c_str(), on_row, &k);
    if (rc == TAV_NOTFOUND) rc = TAV_OK;  // no row: answered as no such star
  } else {
    rc = tav_run(k.q, on_row, &k);
  }
  if (rc == TAV_STOPPED && !k.stopped && !k.bad) rc = TAV_OK;
  if (k.bad) err = "a value of the result cannot be written as TSV";
  else if (k.stopped) err = "the answer was cut";
  else if (rc != TAV_OK && err.empty()) search_failed(c, thread_query_get(c), rc, &err);
  if (!w->started && rc == TAV_OK && !k.bad) {
    w->not_found = s.by_id && s.limit != 0;
    if (!w->not_found) start(&k, 0);
  }
  if (!err.empty() || w->not_found) {
    w->ok = 0;
    w->err = err;
    if (w->started) answer_tail(&w->out, fmt, &w->err);
    return;
  }
  answer_tail(&w->out, fmt, nullptr);
  w->ok = 1;
}
