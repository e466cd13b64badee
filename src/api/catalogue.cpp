// The catalogue handle: opened once, then shared by every thread.
#include <cstdio>
#include <cstring>
#include <new>

#include "tav/api.h"

void tav_options_init(tav_options *opt) { *opt = tav_options{}; }

int tav_open(const char *dir, const tav_options *opt, tav_catalogue **out) {
  *out = nullptr;
  auto *cat = new (std::nothrow) tav_catalogue;
  if (!cat) return TAV_NOMEM;
  *out = cat;
  tav_options o;
  tav_options_init(&o);
  if (opt) o = *opt;
  if (!dir) {
    cat->status = TAV_RANGE;
    cat->msg = "no catalogue directory given";
    return cat->status;
  }
  try {
    cat->dat_dir = dir;
    cat->tables.notes.fn = o.note;
    cat->tables.notes.user = o.note_user;
    std::string msg;
    int st = load_tables(&cat->tables, o.tables_dir ? o.tables_dir : dir, &msg);
    if (st) {
      cat->status = st;
      cat->msg = msg;
      return st;
    }
    if (o.cache_bytes) {
      cat->cache = cache_new(o.cache_bytes);
      if (!cat->cache) {
        cat->status = TAV_NOMEM;
        cat->msg = "****Not enough memory";
        return cat->status;
      }
    }
    std::string ids = cat->dat_dir + "/ids.tsv";
    FILE *f = std::fopen(ids.c_str(), "rb");
    if (f) {
      cat->has_sources = 1;
      std::fclose(f);
    }
  } catch (const std::bad_alloc &) {
    cat->status = TAV_NOMEM;
    cat->msg = "****Not enough memory";
  }
  return cat->status;
}

void tav_close(tav_catalogue *cat) {
  if (!cat) return;
  close_tables(&cat->tables);
  cache_free(cat->cache);
  sources_free(cat->sources);
  delete cat;
}

int tav_catalogue_status(const tav_catalogue *cat) { return cat ? cat->status : TAV_NOMEM; }

const char *tav_catalogue_errmsg(const tav_catalogue *cat) {
  return cat ? cat->msg.c_str() : "****Not enough memory";
}

long tav_region_count(const tav_catalogue *cat) {
  return cat && cat->status == TAV_OK ? cat->tables.n_records : 0;
}

int tav_has_source_ids(const tav_catalogue *cat) {
  return cat && cat->status == TAV_OK && catalogue_sources(cat) != nullptr;
}

void tav_cache_info(const tav_catalogue *cat, tav_cache_stats *st) {
  *st = tav_cache_stats{};
  if (cat && cat->cache) cache_stats(cat->cache, st);
}

const tavsources *catalogue_sources(const tav_catalogue *cat) {
  if (!cat->has_sources) return nullptr;
  if (cat->sources_tried.load(std::memory_order_acquire)) return cat->sources;
  tav_guard g(cat->sources_lock);
  if (!cat->sources_tried.load(std::memory_order_relaxed)) {
    std::string msg;
    try {
      cat->sources = sources_load(cat->dat_dir, &msg);
    } catch (const std::bad_alloc &) {
      cat->sources = nullptr;
    }
    cat->sources_tried.store(1, std::memory_order_release);
  }
  return cat->sources;
}
