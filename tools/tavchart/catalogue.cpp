// The stars of a chart read from a catalogue through the library, with no
// tav in between: a whole field, or the imported identifiers of the stars
// a table of tav's names.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "chart.h"
#include "tav.h"

namespace {

struct reader {
  chquery *q;
  std::string *err;
};

chstar star_of(const tav_star *s) {
  chstar c;
  c.ra = s->ra;
  c.dec = s->dec;
  c.mag = s->mag;
  c.cls = s->cls;
  c.mu = s->multiple;
  c.dist = s->dist;
  std::snprintf(c.id, sizeof c.id, "%05u%05u", (unsigned)s->region % 100000u,
                (unsigned)s->number % 100000u);
  if (s->source_id) c.source = s->source_id;
  return c;
}

int keep(void *user, const tav_star *s) {
  static_cast<reader *>(user)->q->stars.push_back(star_of(s));
  return 0;
}

// A region file that cannot be read is passed over, as tav passes it, and
// told on standard error.
void warn(void *, int kind, const char *, const char *message) {
  if (kind != TAV_WARN_SHORT) std::fprintf(stderr, "tavchart: %s\n", message);
}

// The catalogue open, or a message; the handle is closed by its owner.
tav_catalogue *open_catalogue(const char *dir, std::string *err) {
  tav_options opt;
  tav_options_init(&opt);
  opt.cache_bytes = 64u << 20;  // the stars of a chart lie in few regions
  tav_catalogue *cat = nullptr;
  int st = tav_open(dir, &opt, &cat);
  if (st != TAV_OK) {
    *err = cat ? tav_catalogue_errmsg(cat) : "out of memory";
    tav_close(cat);
    return nullptr;
  }
  return cat;
}

}  // namespace

int read_catalogue(const char *dir, const chopts *o, const chfield *f, chquery *q,
                   std::string *err) {
  tav_catalogue *cat = open_catalogue(dir, err);
  if (!cat) return 1;
  tav_query *tq = tav_query_new(cat);
  int st = TAV_NOMEM;
  reader rd{q, err};
  *q = chquery();
  if (tq) {
    tav_set_warnings(tq, warn, nullptr);
    st = tav_set_cone(tq, o->ra < 360 ? o->ra : 0, o->dec, o->r_out);  // 360 is 0
    if (!st && o->r_in > 0) st = tav_set_inner(tq, o->r_in);
    if (!st) st = tav_set_mag(tq, f->mag_lo, f->mag_hi);
    // Every star of the field, in the catalogue's order; a field beyond
    // the cap keeps its brightest, and the chart says so.
    if (!st) st = tav_set_limit(tq, f->cap);
    if (!st) st = tav_run(tq, keep, &rd);
    q->search.sort_col = 0;
    if (!st && !tav_complete(tq)) {
      q->stars.clear();
      st = tav_set_sort(tq, TAV_COL_MAG, 0);
      if (!st) st = tav_run(tq, keep, &rd);
      q->search.sort_col = 5;
      q->search.max_out = (int)f->cap;
    }
    if (st) *err = tav_errmsg(tq);
  }
  tav_query_free(tq);
  tav_close(cat);
  if (st) {
    if (err->empty()) *err = tav_status_name(st);
    return 1;
  }
  q->has_pos = 1;
  q->ra = o->ra;
  q->dec = o->dec;
  q->search.has_radius = 1;
  q->search.r_in = o->r_in;
  q->search.r_out = o->r_out;
  return 0;
}

int read_sources(const char *dir, std::vector<chquery> *qs, std::string *err) {
  tav_catalogue *cat = open_catalogue(dir, err);
  if (!cat) return 1;
  int st = TAV_OK;
  if (!tav_has_source_ids(cat)) {
    *err = std::string(dir) + ": no source map (ids.tsv, which tavmake import --id-column "
                              "writes) for --label source";
    st = TAV_NOTFOUND;
  }
  tav_query *tq = st ? nullptr : tav_query_new(cat);
  if (!st && !tq) st = TAV_NOMEM, *err = "out of memory";
  struct one {
    std::string src;
    int found;
  } got;
  auto sink = [](void *user, const tav_star *s) {
    one *g = static_cast<one *>(user);
    g->src = s->source_id ? s->source_id : "";
    g->found = 1;
    return 0;
  };
  for (size_t k = 0; !st && k < qs->size(); k++)
    for (chstar &s : (*qs)[k].stars) {
      int region = std::atoi(std::string(s.id, 5).c_str());
      int number = std::atoi(s.id + 5);
      got.found = 0;
      if (number < 1) continue;
      int r = tav_lookup(tq, region, number, sink, &got);
      if (r != TAV_OK && r != TAV_NOTFOUND) {
        st = r;
        *err = tav_errmsg(tq);
        break;
      }
      if (got.found) s.source = got.src;
    }
  tav_query_free(tq);
  tav_close(cat);
  return st ? 1 : 0;
}
