// One search, in the process: each worker thread keeps its own query on
// the catalogue opened at start, and the stars it finds are written as the
// rows of the documents with every value at its full precision (the
// shortest text that reads back as the stored value).  A region file that
// cannot be read is named in the server's log and counted in the answer,
// which keeps the stars of the rest.
#include "serve.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tav/tav.h"

namespace {

// The worker thread's query, made at its first search and given back when
// the thread ends (at the server's stop, before the catalogue is closed).
struct thread_query {
  tav_query *q = nullptr;
  ~thread_query() { tav_query_free(q); }
};
thread_local thread_query mine;

std::string shortest(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The magnitudes and errors are stored in single precision.
std::string shortest_float(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
  return std::string(buf, r.ptr);
}

struct collect {
  srv_result *r;
  int by_id;
};

int on_star(void *user, const tav_star *st) {
  auto *k = static_cast<collect *>(user);
  conv_row w;
  w.line = 0;
  char id[16];
  snprintf(id, sizeof id, "%05d%05d", static_cast<int>(st->region), static_cast<int>(st->number));
  w.id = id;
  w.reg = std::to_string(st->region);
  w.num = std::to_string(st->number);
  w.ra = shortest(st->ra);
  w.dec = shortest(st->dec);
  w.pos_e = shortest_float(st->pos_err);
  w.mag = shortest_float(st->mag);
  w.mag_e = shortest_float(st->mag_err);
  w.band = st->band < 0 ? std::string() : std::to_string(st->band);
  w.cls = std::to_string(st->cls);
  w.plate.assign(st->plate, strnlen(st->plate, sizeof st->plate));
  w.epoch = std::isnan(st->epoch) ? std::string() : shortest(st->epoch);
  w.mu = st->multiple == 'T' ? 'T' : 'F';
  if (!k->by_id) {
    w.dist = shortest(st->dist);
    w.pa = shortest(st->pa);
  }
  if (st->source_id) w.source_id = st->source_id;
  k->r->q.rows.push_back(std::move(w));
  return 0;
}

// The path goes to the log only; the client learns that a part is missing.
void on_warning(void *user, int, const char *, const char *message) {
  ++*static_cast<int *>(user);
  fprintf(stderr, "tavserve: %s\n", message);
}

}  // namespace

int run_search(const srv_conf &c, const srv_search &s, srv_result *r, std::string *err) {
  r->q = conv_query();
  r->q.number = 1;
  r->q.has_header = 1;
  r->overflow = 0;
  r->damaged = 0;
  if (s.limit == 0 && !s.by_id) return 1;  // MAXREC=0 and SR=0: the columns alone
  if (!mine.q) mine.q = tav_query_new(c.catalogue);
  tav_query *q = mine.q;
  if (!q) {
    *err = "out of memory";
    return 0;
  }
  tav_query_reset(q);
  tav_set_warnings(q, on_warning, &r->damaged);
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
  collect k{r, s.by_id};
  r->q.has_sources = tav_has_source_ids(c.catalogue);
  if (!s.source.empty()) {
    rc = tav_find_source(q, s.source.c_str(), on_star, &k);
    if (rc == TAV_NOTFOUND) rc = TAV_OK;  // answered as no such star
  } else {
    rc = tav_run(q, on_star, &k);
  }
  if (rc == TAV_TIMEOUT) {
    *err = "the search took longer than " + std::to_string(c.timeout) + " s";
    return 0;
  }
  if (rc != TAV_OK) {
    fprintf(stderr, "tavserve: search failed: %s\n", tav_errmsg(q));
    *err = std::string("the search failed (") + tav_status_name(rc) +
           "); the reason is in the server's log";
    return 0;
  }
  r->overflow = !tav_complete(q);
  r->q.truncated = r->overflow;
  r->q.limit = s.limit;
  return 1;
}
