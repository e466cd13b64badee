// tap_run: a query checked whole (parsed and bound: nothing reaches the
// sink for a refused one), then run.  The drive is the library's: a cone
// search, a cross-match of the upload (every star within each row's
// radius, as tavmatch --all gives them), or a scan of the whole sky that
// stops at MAXREC rows; an upload or a TAP_SCHEMA table alone is read from
// memory.  Every row the drive gives passes the filters, then goes to the
// sink, or, with ORDER BY, into a heap of the best MAXREC (or TOP) rows,
// so that memory stays bounded by the answer whatever the drive finds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "adql_plan.h"
#include "query.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string number_text(double s) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

std::string with_place(const adql_fault &f) {
  if (f.line <= 0) return f.message;
  return f.message + ", at line " + std::to_string(f.line) + ", column " + std::to_string(f.col);
}

// A sort key's value, its text copied: the row it came from is gone when
// the key is compared.
struct key_value {
  adql_value v;
  std::string t;
  adql_value view() const {
    adql_value x = v;
    if (x.k == v_text) x.s = t;
    return x;
  }
};

// A row kept for ORDER BY: what its values are evaluated from.
struct held {
  tav_star st;
  std::string sid;
  int has_star = 0, has_sid = 0;
  size_t row = 0;
  int has_row = 0;
  double dist = 0;
  std::vector<key_value> keys;
  long long seq = 0;
};

struct runner {
  runner(const tap_context &c, const adql_plan &pl, tap_sink *s, tap_result *r, tap_error *e)
      : ctx(c), p(pl), sink(s), res(r), err(e) {}
  const tap_context &ctx;
  const adql_plan &p;
  tap_sink *sink;
  tap_result *res;
  tap_error *err;

  long long limit = 0;
  int top_limits = 0;   // the limit is the query's TOP: no overflow beyond it
  long long matched = 0;
  int status = tap_ok;
  int stop = 0;
  clock_type::time_point deadline;
  int timed = 0;
  const tab_rows *rows = nullptr;  // the upload or table of the drive
  int damaged = 0;

  std::vector<tap_cell> cells;
  std::vector<char> single;  // a float column of the result
  std::vector<adql_value> vals;
  std::unordered_set<std::string> seen;  // DISTINCT: the rows given (or held)
  std::string seen_key;
  std::vector<held> heap;
  std::vector<key_value> keys;
  adql_row row;
  // The cross-match: the radius of each row, and the LEFT JOIN's state.
  std::vector<double> mra, mdec, radii;
  double radius_arcsec = 0;
  size_t base = 0;       // the upload row of the run's first
  long long pairs = 0;   // stars the run found
  size_t cur = SIZE_MAX;
  int cur_got = 0;

  int fail(int st, const std::string &msg) {
    if (status == tap_ok) {
      status = st;
      err->message = msg;
    }
    stop = 1;
    return 1;
  }

  unsigned ticks = 0;
  // The abort at every row; the clock at every 256th (reading it costs
  // as much as a star).
  int late() {
    if (ctx.cancel && ctx.cancel->load(std::memory_order_relaxed))
      return fail(tap_stopped, "the query was aborted");
    if (timed && (ticks++ & 255) == 0 && clock_type::now() > deadline)
      return fail(tap_limit, "query ran past " + number_text(ctx.timeout) + " s");
    return 0;
  }

  // The values of the output columns in row r.
  void values(adql_row *r) {
    for (size_t k = 0; k < p.out.size(); k++) vals[k] = adql_eval(p, p.out[k].expr, r);
  }
  int give(adql_row *r, int have_values) {
    if (!have_values) values(r);
    for (size_t k = 0; k < p.out.size(); k++) {
      const adql_value &v = vals[k];
      tap_cell &c = cells[k];
      c = tap_cell();
      switch (v.k) {
      case v_null: break;
      case v_bool: c.kind = tap_bool; c.i = v.i; break;
      case v_int: c.kind = tap_int; c.i = v.i; break;
      case v_float:
        c.kind = single[k] ? tap_float : tap_double;
        c.d = v.d;
        break;
      case v_double: c.kind = tap_double; c.d = v.d; break;
      case v_text: c.kind = tap_text; c.s = v.s; break;
      }
    }
    res->rows++;
    if (sink->row(cells.data(), cells.size())) return fail(tap_stopped, "the answer was cut");
    return 0;
  }
  // The row's output values as one key, for DISTINCT.
  void distinct_key() {
    seen_key.clear();
    for (const adql_value &v : vals) {
      seen_key += static_cast<char>(v.k);
      if (v.k == v_text) {
        seen_key += std::to_string(v.s.size());
        seen_key += ':';
        seen_key.append(v.s.data(), v.s.size());
      } else if (v.k == v_int || v.k == v_bool) {
        seen_key.append(reinterpret_cast<const char *>(&v.i), sizeof v.i);
      } else if (v.k != v_null) {
        seen_key.append(reinterpret_cast<const char *>(&v.d), sizeof v.d);
      }
    }
  }

  int before(const std::vector<key_value> &a, long long sa, const std::vector<key_value> &b,
             long long sb) const {
    for (size_t i = 0; i < a.size(); i++) {
      int c = adql_compare(a[i].view(), b[i].view());
      if (p.keys[i].desc) c = -c;
      if (c) return c < 0;
    }
    return sa < sb;
  }

  // One row from the drive.  Returns 1 to stop the drive.
  int offer(adql_row *r) {
    if (late()) return 1;
    for (int f : p.filters)
      if (adql_truth(p, f, r) != 1) return 0;
    int have_values = 0;
    if (p.distinct) {
      values(r);
      have_values = 1;
      distinct_key();
      if (seen.count(seen_key)) return 0;
      if (static_cast<long long>(seen.size()) >= ctx.max_held)
        return fail(tap_limit, "DISTINCT holds more than " + std::to_string(ctx.max_held) +
                                   " rows: ask for fewer with a narrower query");
      seen.insert(seen_key);
    }
    matched++;
    if (!p.aggs.empty()) {
      accumulate(r);
      return 0;
    }
    if (p.keys.empty()) {
      if (matched > limit) {
        if (!top_limits) res->overflow = 1;
        stop = 1;
        return 1;
      }
      return give(r, have_values);
    }
    keys.resize(p.keys.size());
    for (size_t i = 0; i < p.keys.size(); i++) {
      keys[i].v = adql_eval(p, p.keys[i].expr, r);
      if (keys[i].v.k == v_text) keys[i].t.assign(keys[i].v.s.data(), keys[i].v.s.size());
    }
    auto worse = [this](const held &a, const held &b) { return before(a.keys, a.seq, b.keys, b.seq); };
    if (static_cast<long long>(heap.size()) >= limit) {
      if (!before(keys, matched, heap.front().keys, heap.front().seq)) return 0;
      std::pop_heap(heap.begin(), heap.end(), worse);
      heap.pop_back();
    }
    held h;
    h.has_star = r->star != nullptr;
    if (h.has_star) {
      h.st = *r->star;
      h.has_sid = r->star->source_id != nullptr;
      if (h.has_sid) h.sid = r->star->source_id;
    }
    h.row = r->row;
    h.has_row = r->has_row;
    h.dist = r->dist_deg;
    h.keys = keys;
    h.seq = matched;
    heap.push_back(std::move(h));
    std::push_heap(heap.begin(), heap.end(), worse);
    return 0;
  }

  // The aggregates' running values, one per adql_plan::aggs.
  struct acc {
    long long n = 0;        // values counted (rows, for COUNT(*))
    long long isum = 0;
    double dsum = 0;
    int int_sum = 1;        // every value so far an integer, none overflowing
    int lost = 0;           // an integer sum overflowed
    key_value best;         // MIN, MAX
  };
  std::vector<acc> accs;

  void accumulate(adql_row *r) {
    for (size_t k = 0; k < p.aggs.size(); k++) {
      const adql_agg &g = p.aggs[k];
      acc &a = accs[k];
      if (g.arg < 0) {
        a.n++;
        continue;
      }
      adql_value v = adql_eval(p, g.arg, r);
      if (v.k == v_null) continue;
      a.n++;
      switch (g.fn) {
      case ag_sum:
      case ag_avg:
        a.dsum += v.num();
        if (v.k == v_int && a.int_sum) {
          if (__builtin_add_overflow(a.isum, v.i, &a.isum)) a.lost = 1;
        } else {
          a.int_sum = 0;
        }
        break;
      case ag_min:
      case ag_max: {
        int c = a.n == 1 ? 0 : adql_compare(v, a.best.view());
        if (a.n == 1 || (g.fn == ag_min ? c < 0 : c > 0)) {
          a.best.v = v;
          if (v.k == v_text) a.best.t.assign(v.s.data(), v.s.size());
        }
        break;
      }
      default: break;
      }
    }
  }

  // The one row of an aggregate query.
  void give_aggregates() {
    for (size_t k = 0; k < p.out.size(); k++) {
      const adql_agg &g = p.aggs[p.out[k].agg];
      const acc &a = accs[p.out[k].agg];
      adql_value v;
      if (g.fn == ag_count) {
        v.k = v_int;
        v.i = a.n;
      } else if (a.n == 0) {
        // null: no value to sum or compare
      } else if (g.fn == ag_sum && a.int_sum) {
        if (!a.lost) {
          v.k = v_int;
          v.i = a.isum;
        }
      } else if (g.fn == ag_sum || g.fn == ag_avg) {
        v.k = v_double;
        v.d = g.fn == ag_sum ? a.dsum : a.dsum / static_cast<double>(a.n);
        if (!std::isfinite(v.d)) v = adql_value();
      } else {
        v = a.best.view();
      }
      vals[k] = v;
    }
    adql_row r;
    give(&r, 1);
  }

  // The rows held for ORDER BY, best first.
  void give_held() {
    auto worse = [this](const held &a, const held &b) { return before(a.keys, a.seq, b.keys, b.seq); };
    std::sort_heap(heap.begin(), heap.end(), worse);
    for (held &h : heap) {
      if (stop || late()) return;
      adql_row r;
      if (h.has_star) {
        h.st.source_id = h.has_sid ? h.sid.c_str() : nullptr;
        r.star = &h.st;
      }
      r.rows = rows;
      r.row = h.row;
      r.has_row = h.has_row;
      r.dist_deg = h.dist;
      give(&r, 0);
    }
    if (!top_limits && matched > limit) res->overflow = 1;
  }

  static void on_warning(void *user, int kind, const char *path, const char *msg) {
    auto *k = static_cast<runner *>(user);
    // A cross-match past the cache is slow, not short: only region files
    // that could not be read make an answer incomplete.
    if (kind != TAV_WARN_CACHE) k->damaged++;
    if (k->ctx.warn) k->ctx.warn(k->ctx.warn_user, kind, path, msg);
  }

  static int on_star(void *user, const tav_star *st) {
    auto *k = static_cast<runner *>(user);
    const adql_drive &d = k->p.drive;
    if (d.kind == d_cone && d.strict && !(st->dist < d.radius_deg * 60)) return 0;
    adql_row &r = k->row;
    r.star = st;
    r.id_made = 0;
    r.dist_deg = st->dist / 60;
    r.scratch.clear();
    return k->offer(&r);
  }

  // The upload row i, given alone (a LEFT JOIN's row without a star).
  int give_alone(size_t i) {
    adql_row &r = row;
    r.star = nullptr;
    r.rows = rows;
    r.row = i;
    r.has_row = 1;
    r.scratch.clear();
    return offer(&r);
  }

  static int on_match(void *user, const tav_match *m) {
    auto *k = static_cast<runner *>(user);
    const adql_drive &d = k->p.drive;
    if (k->late()) return 1;
    size_t i = k->base + m->index;
    if (i != k->cur) {
      if (d.left && k->cur != SIZE_MAX && !k->cur_got && k->give_alone(k->cur)) return 1;
      k->cur = i;
      k->cur_got = 0;
    }
    if (m->n_matches == 0) return 0;
    k->pairs++;
    double radius = k->radii.empty() ? k->radius_arcsec : k->radii[i];
    if (d.strict && !(m->sep_arcsec < radius)) return 0;
    adql_row &r = k->row;
    r.star = &m->star;
    r.id_made = 0;
    r.rows = k->rows;
    r.row = i;
    r.has_row = 1;
    r.dist_deg = m->sep_arcsec / 3600;
    r.scratch.clear();
    for (int f : k->p.match_filters)
      if (adql_truth(k->p, f, &r) != 1) return 0;
    k->cur_got = 1;
    return k->offer(&r);
  }

  int library_failed(int rc) {
    if (rc == TAV_TIMEOUT) return fail(tap_limit, "query ran past " + number_text(ctx.timeout) + " s");
    if (rc == TAV_NOMEM) return fail(tap_failed, "the service ran out of memory");
    if (ctx.warn) {
      std::string m = std::string("ADQL query: ") + tav_status_name(rc) + ": " + tav_errmsg(ctx.query);
      ctx.warn(ctx.warn_user, 0, "", m.c_str());
    }
    return fail(tap_failed, std::string("the search failed (") + tav_status_name(rc) +
                                "); the reason is in the server's log");
  }

  double remaining() const {
    if (!timed) return -1;
    double s = std::chrono::duration<double>(deadline - clock_type::now()).count();
    return s > 0 ? s : 0;
  }

  // One region's stars (or one star) for the scan; 0 once the run failed.
  int look_up(tav_query *q, int reg, int num) {
    int rc = tav_set_star(q, reg, num);
    if (rc == TAV_OK) rc = tav_set_deadline(q, remaining());
    if (rc == TAV_OK) rc = tav_run(q, on_star, this);
    if (rc == TAV_OK || rc == TAV_NOTFOUND || rc == TAV_STOPPED) return 1;
    if (status == tap_ok) library_failed(rc);
    return 0;
  }

  void catalogue() {
    tav_query *q = ctx.query;
    tav_query_reset(q);
    tav_set_warnings(q, on_warning, this);
    const adql_drive &d = p.drive;
    if (d.kind == d_scan) {
      // The whole sky region by region, as look-ups: the stars of each
      // in the order stored, with no distance to work out.  The regions
      // are numbered from 1 to the count of regions.bin, as the sky's
      // tessellation and every catalogue tavmake writes have them; a
      // region file missing is a damaged region, as in a cone.
      long n = tav_region_count(ctx.catalogue);
      for (long reg = 1; reg <= n && !stop; reg++)
        if (!look_up(q, static_cast<int>(reg), 0)) return;
      return;
    }
    int rc = d.kind == d_cone ? tav_set_cone(q, d.ra, d.dec, d.radius_deg * 60)
                              : tav_set_star(q, d.region, d.number);
    if (rc == TAV_OK) rc = tav_set_deadline(q, remaining());
    // The position angle is no column of the table, and a cone's distance
    // is worked out only for a query that reads it: its arithmetic is most
    // of a large cone's cost.
    unsigned cols = TAV_COLUMNS_ALL & ~TAV_COLUMN(TAV_COL_PA);
    int reads_dist = d.strict;
    for (const bound &b : p.nodes) reads_dist |= b.op == b_dist;
    if (!reads_dist) cols &= ~TAV_COLUMN(TAV_COL_DIST);
    if (rc == TAV_OK) rc = tav_set_columns(q, cols);
    if (rc != TAV_OK) {
      fail(tap_refused, std::string("the search was refused: ") + tav_errmsg(q));
      return;
    }
    rc = tav_run(q, on_star, this);
    if (rc == TAV_NOTFOUND && d.kind == d_star) rc = TAV_OK;  // no such star: no row
    if (rc != TAV_OK && rc != TAV_STOPPED && status == tap_ok) library_failed(rc);
  }

  // The cross-match's positions and radii, from the upload's rows.
  int too_far(double arcsec) {
    return fail(tap_refused, "the join's radius, " + number_text(arcsec / 3600) +
                                 " deg, is larger than the service takes (" +
                                 number_text(ctx.max_join_radius) + " deg)");
  }
  int match_input(std::vector<double> *ra, std::vector<double> *dec) {
    const adql_drive &d = p.drive;
    size_t n = rows->size();
    ra->resize(n);
    dec->resize(n);
    adql_row r;
    r.rows = rows;
    r.has_row = 1;
    bound_op rop = p.nodes[d.u_radius].op;
    int per_row = rop != b_lit;
    if (!per_row) {
      adql_value v = adql_eval(p, d.u_radius, &r);
      if (!v.numeric() || !(v.num() >= 0))
        return fail(tap_refused, "the radius of the join is not a number of 0 or more");
      radius_arcsec = v.num() * 3600;
      if (radius_arcsec > ctx.max_join_radius * 3600) return too_far(radius_arcsec);
    } else {
      radii.resize(n);
    }
    for (size_t i = 0; i < n; i++) {
      if ((i & 4095) == 0 && late()) return 1;
      r.row = i;
      r.scratch.clear();
      adql_value x = adql_eval(p, d.u_ra, &r), y = adql_eval(p, d.u_dec, &r);
      (*ra)[i] = x.numeric() ? x.num() : NAN;
      (*dec)[i] = y.numeric() ? y.num() : NAN;
      if (per_row) {
        adql_value v = adql_eval(p, d.u_radius, &r);
        double rad = v.numeric() ? v.num() * 3600 : NAN;
        // A row without a radius of 0 or more has no star: it is made no
        // position at all.
        if (!(rad >= 0)) {
          (*ra)[i] = NAN;
          rad = 0;
        }
        if (rad > ctx.max_join_radius * 3600) return too_far(rad);
        radii[i] = rad;
      }
    }
    return 0;
  }

  // The cross-match, in runs of rows: the library holds every star of a
  // run's rows before it hands the first on, so a run is made as short as
  // keeps about match_held pairs, from what the runs before found (the
  // first is short, for a dense sky or a large radius).
  void match() {
    tav_query *q = ctx.query;
    tav_query_reset(q);
    tav_set_warnings(q, on_warning, this);
    tav_match_options mo;
    tav_match_options_init(&mo);
    mo.radius_arcsec = radius_arcsec;
    mo.best = 0;
    mo.unmatched = 1;
    mo.threads = ctx.match_threads;
    constexpr double match_held = 1 << 18;
    size_t n = mra.size(), at = 0, run = 64;
    int rc = TAV_OK;
    while (at < n && !stop && rc == TAV_OK) {
      size_t m = std::min(run, n - at);
      base = at;
      pairs = 0;
      mo.radii_arcsec = radii.empty() ? nullptr : radii.data() + at;
      rc = tav_crossmatch(q, mra.data() + at, mdec.data() + at, m, &mo, on_match, this);
      at += m;
      double per_row = static_cast<double>(pairs) / static_cast<double>(m);
      size_t next = per_row > 0 ? static_cast<size_t>(match_held / per_row) : 65536;
      run = std::max<size_t>(64, std::min<size_t>(next, 65536));
    }
    if (rc == TAV_OK && !stop && p.drive.left && cur != SIZE_MAX && !cur_got) give_alone(cur);
    if (rc != TAV_OK && rc != TAV_STOPPED && status == tap_ok) library_failed(rc);
  }

  void table() {
    for (size_t i = 0; i < rows->size() && !stop; i++) {
      row.rows = rows;
      row.row = i;
      row.has_row = 1;
      row.scratch.clear();
      if (offer(&row)) return;
    }
  }

  int run() {
    long long maxrec = ctx.maxrec < 0 ? 0 : ctx.maxrec;
    top_limits = p.top >= 0 && p.top <= maxrec;
    limit = top_limits ? p.top : maxrec;
    if (!p.keys.empty() && limit > ctx.max_held)
      return fail(tap_limit, "ORDER BY holds at most " + std::to_string(ctx.max_held) +
                                 " rows: ask for fewer with TOP or MAXREC"),
             status;
    const adql_drive &d = p.drive;
    if (d.kind == d_match || d.kind == d_table) rows = &p.src[d.kind == d_match ? d.other : 0].table->rows;
    if (d.kind != d_table && !ctx.query)
      return fail(tap_failed, "no catalogue to search"), status;
    if (ctx.timeout >= 0 && ctx.timeout < 1e9) {
      timed = 1;
      deadline = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                         std::chrono::duration<double>(ctx.timeout));
    }
    accs.resize(p.aggs.size());
    cells.resize(p.out.size());
    vals.resize(p.out.size());
    for (const tap_column &c : p.result()) single.push_back(c.datatype == "float");
    if (d.kind == d_match && match_input(&mra, &mdec)) return status;
    if (sink->begin(p.result()))
      return fail(tap_stopped, "the answer was cut"), status;
    if (limit > 0) {
      switch (d.kind) {
      case d_table: table(); break;
      case d_match: match(); break;
      default: catalogue(); break;
      }
      if (status == tap_ok && !p.aggs.empty()) give_aggregates();
      else if (status == tap_ok && !p.keys.empty()) give_held();
    }
    res->damaged = damaged;
    return status;
  }
};

}  // namespace

int tap_run(const tap_context &ctx, const std::string &adql, tap_sink *sink, tap_result *res,
            tap_error *err) {
  *res = tap_result();
  *err = tap_error();
  if (adql.size() > adql_max_text) {
    err->message = "the query is longer than " + std::to_string(adql_max_text >> 10) + " KiB";
    return tap_limit;
  }
  adql_query q;
  adql_fault f;
  adql_plan p;
  if (!adql_parse(adql, &q, &f) || !adql_bind(q, ctx, &p, &f)) {
    err->message = with_place(f);
    err->line = f.line;
    err->column = f.col;
    return tap_refused;
  }
  runner r(ctx, p, sink, res, err);
  return r.run();
}

void tap_shape_of(const tap_context &ctx, const std::string &adql, tap_shape *s) {
  *s = tap_shape();
  adql_query q;
  adql_fault f;
  adql_plan p;
  if (adql.size() > adql_max_text || !adql_parse(adql, &q, &f) || !adql_bind(q, ctx, &p, &f)) {
    s->small = 1;  // refused at once by tap_run
    return;
  }
  const adql_drive &d = p.drive;
  switch (d.kind) {
    case d_star:
    case d_table: s->small = 1; break;
    case d_cone:
      s->small = s->cone = 1;
      s->ra = d.ra;
      s->dec = d.dec;
      s->radius_deg = d.radius_deg;
      break;
    case d_scan:
      s->small = p.filters.empty() && p.keys.empty() && p.aggs.empty() && !p.distinct;
      break;
    default: break;
  }
}
