// A TAP query's run: the request's parameters checked, the query handed to
// the ADQL engine with the calling thread's tav_query, and its rows
// written as they come.  /sync runs a query in the worker of its
// connection while its answer stays small; a larger answer, and every
// upload join, runs on the threads of large searches and is streamed from
// there through their bounded window.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tap.h"

namespace {

// As the cone searches: an answer built whole in a worker is at most this
// large; a larger one goes on to the threads of large searches.
constexpr size_t whole_cap = 4 << 20;

int too_big(srv_writer *w) {
  *static_cast<int *>(w->user) = 1;
  return 1;
}

// The path goes to the log only; the client learns that a part is missing.
void on_warning(void *, int kind, const char *, const char *message) {
  log_limited(kind, "%s", message);
}

int status_of(int rc) {
  switch (rc) {
    case tap_refused:
    case tap_limit: return 400;
    default: return 500;
  }
}

int plain(int fmt) { return fmt == tf_csv || fmt == tf_tsv; }

MHD_Result refuse(MHD_Connection *con, int status, const std::string &why) {
  return send_text(con, status, tap_mime(tf_votable), tap_error_doc(why));
}

}  // namespace

long long tap_hard_maxrec(const srv_conf &c) {
  return std::max<long long>(c.max_records, 1000000);
}

int tap_check(const srv_conf &c, const tap_request &r, tap_run_args *a, std::string *err) {
  const tap_params &p = r.params;
  if (const std::string *req = p.get("REQUEST"))
    if (strcasecmp(req->c_str(), "doQuery") != 0) {
      *err = "REQUEST must be doQuery, not '" + req->substr(0, 64) + "'";
      return 0;
    }
  const std::string *lang = p.get("LANG");
  if (!lang) {
    *err = "LANG is missing: the service answers LANG=ADQL";
    return 0;
  }
  if (strcasecmp(lang->c_str(), "ADQL") != 0 && strcasecmp(lang->c_str(), "ADQL-2.0") != 0) {
    *err = "LANG '" + lang->substr(0, 64) + "' is not answered: the service takes ADQL (2.0)";
    return 0;
  }
  const std::string *q = p.get("QUERY");
  if (!q || q->find_first_not_of(" \t\r\n") == std::string::npos) {
    *err = "QUERY is missing";
    return 0;
  }
  a->query = *q;
  a->fmt = tf_votable;
  const std::string *f = p.get("RESPONSEFORMAT");
  if (!f) f = p.get("FORMAT");
  if (f && !tap_format_of(*f, &a->fmt)) {
    *err = "the format '" + f->substr(0, 100) +
           "' is not one the service writes: votable, votable/b2, csv or tsv";
    return 0;
  }
  a->maxrec = c.max_records;
  if (const std::string *m = p.get("MAXREC")) {
    char *end;
    errno = 0;
    long long v = strtoll(m->c_str(), &end, 10);
    if (m->empty() || *end || errno || v < 0 || m->find_first_not_of("0123456789") != std::string::npos) {
      *err = "MAXREC must be a count of rows, not '" + m->substr(0, 64) + "'";
      return 0;
    }
    a->maxrec = std::min(v, tap_hard_maxrec(c));
  }
  auto up = std::make_shared<std::vector<tap_table>>();
  if (!read_uploads(c, r, up.get(), err)) return 0;
  a->uploads = std::move(up);
  return 1;
}

int tap_execute(const srv_conf &c, const tap_run_args &a, srv_writer *w, std::string *why) {
  tap_context ctx;
  ctx.catalogue = c.catalogue;
  ctx.query = thread_query_get(c);
  ctx.uploads = a.uploads.get();
  ctx.schema = &tap_schema_tables(c);
  ctx.maxrec = a.maxrec;
  // The rows an ORDER BY or DISTINCT may hold (a few hundred bytes each):
  // fixed, whatever MAXREC asks.
  ctx.max_held = 100000;
  ctx.timeout = a.timeout;
  ctx.cancel = a.cancel;
  ctx.warn = on_warning;
  w->ok = 0;
  if (!ctx.query) {
    *why = "out of memory";
    w->out = tap_error_doc(*why);
    return 500;
  }
  tap_writer tw(w, a.fmt);
  tap_result res;
  tap_error e;
  int rc = tap_run(ctx, a.query, &tw, &res, &e);
  w->info.damaged = res.damaged;
  if (rc == tap_ok && !tw.bad) {
    tw.finish(res, nullptr);
    w->ok = 1;
    return 200;
  }
  if (tw.bad) *why = "a value of the result cannot be written as TSV (it holds a tab or a line end)";
  else if (rc == tap_stopped && a.cancel && a.cancel->load()) *why = "the job was aborted";
  else if (rc == tap_stopped) *why = "the answer was cut";
  else *why = e.message.empty() ? "the query failed" : e.message;
  int status = tw.bad ? 400 : status_of(rc);
  if (rc == tap_failed) log_limited(111, "a TAP query failed: %s", why->c_str());
  if (!tw.begun() || (plain(a.fmt) && !tw.flushed())) {
    // Nothing went out: the error document alone.
    w->out = tap_error_doc(*why);
    return status;
  }
  if (plain(a.fmt)) {
    // The rows sent so far end the stream short, without its last chunk.
    w->out.clear();
    return 200;
  }
  tw.finish(res, why);
  return 200;
}

// Whether a query without uploads may run in the connection's worker: a
// scan of the sky that filters or sorts, or a cone as large as a large
// cone search, goes to the threads of large searches, so that it cannot
// hold the threads that answer everyone else.
static int small_query(const srv_conf &c, const tap_run_args &a) {
  tap_context ctx;
  ctx.catalogue = c.catalogue;
  ctx.uploads = a.uploads.get();
  ctx.schema = &tap_schema_tables(c);
  tap_shape sh;
  tap_shape_of(ctx, a.query, &sh);
  if (!sh.small) return 0;
  if (!sh.cone) return 1;
  srv_search s;
  s.ra = sh.ra;
  s.dec = sh.dec;
  s.r_amin = sh.radius_deg * 60;
  s.limit = 1;
  return !is_heavy(c, s);
}

MHD_Result tap_sync(const srv_conf &c, MHD_Connection *con, tap_request &r, req_state *st) {
  auto a = std::make_shared<tap_run_args>();
  std::string err;
  if (!tap_check(c, r, a.get(), &err)) {
    int status = err.find("cannot hold") != std::string::npos ? 500 : 400;
    return refuse(con, status, err);
  }
  a->timeout = c.timeout;
  if (a->uploads->empty() && small_query(c, *a)) {
    int cut = 0;
    srv_writer w;
    w.flush_at = whole_cap;
    w.flush = too_big;
    w.user = &cut;
    std::string why;
    int status = tap_execute(c, *a, &w, &why);
    if (!cut) {
      const char *type = status == 200 ? tap_mime(a->fmt) : tap_mime(tf_votable);
      return send_text(con, status, type, std::move(w.out), w.info.damaged);
    }
  }
  // An upload join, or an answer too large to build whole.
  const char *type = tap_mime(a->fmt);
  pool_fn fn = [&c, a](srv_writer *w, const char **t) {
    std::string why;
    int status = tap_execute(c, *a, w, &why);
    *t = status == 200 ? tap_mime(a->fmt) : tap_mime(tf_votable);
    return status;
  };
  std::shared_ptr<srv_job> j = pool_submit_fn(c, con, std::move(fn), type,
                                              plain(a->fmt) ? out_csv : out_votable);
  if (!j) {
    log_limited(101, "refused a large TAP query: the queue is full");
    return send_busy(con, c.queue_wait);
  }
  st->job = j;
  return MHD_YES;
}
