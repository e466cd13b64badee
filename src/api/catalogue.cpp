// The catalogue handle: opened once, then shared by every thread.
#include <cstdio>
#include <cstring>
#include <new>

#include "tav/api.h"

// Fills the fields that lie within the caller's size bytes; what the
// caller's struct has beyond the library's is left for it to zero.
void tav_options_init_size(tav_options *opt, size_t size) {
  tav_options o{};
  o.size = size;
  std::memcpy(opt, &o, size < sizeof o ? size : sizeof o);
  if (size > sizeof o) std::memset(reinterpret_cast<char *>(opt) + sizeof o, 0, size - sizeof o);
}

// The caller's options as this library knows them.  A struct from an
// older header lacks fields at its end, which keep their defaults; one
// from a newer header may only leave its unknown fields zero.
static int take_options(const tav_options *opt, tav_options *o, std::string *why) {
  tav_options_init_size(o, sizeof *o);
  if (!opt) return 1;
  int r = take_sized(opt, opt->size, offsetof(tav_options, flags) + sizeof opt->flags, o, sizeof *o);
  o->size = sizeof *o;
  if (r == 0) *why = "tav_open: the options were not set up by tav_options_init";
  if (r < 0) *why = "tav_open: the options ask for more than this libtav " TAV_VERSION_STRING " knows";
  return r == 1;
}

static int failed(tav_catalogue *cat, int status, const std::string &msg) {
  cat->status = status;
  cat->msg = msg;
  return status;
}

int tav_open(const char *dir, const tav_options *opt, tav_catalogue **out) {
  *out = nullptr;
  auto *cat = new (std::nothrow) tav_catalogue;
  if (!cat) return TAV_NOMEM;
  *out = cat;
  try {
    tav_options o;
    std::string why;
    if (!take_options(opt, &o, &why)) return failed(cat, TAV_RANGE, why);
    if (!dir) return failed(cat, TAV_RANGE, "no catalogue directory given");
    cat->dat_dir = dir;
    cat->sources_only = (o.flags & TAV_OPEN_SOURCES_ONLY) != 0;
    if (!cat->sources_only) {
      cat->tables.notes.fn = o.note;
      cat->tables.notes.user = o.note_user;
      std::string msg;
      int st = load_tables(&cat->tables, o.tables_dir ? o.tables_dir : dir, &msg);
      if (st) return failed(cat, st, msg);
      if (o.cache_bytes) {
        cat->cache = cache_new(o.cache_bytes);
        if (!cat->cache) return failed(cat, TAV_NOMEM, "Not enough memory for the region cache");
      }
    }
    // The source map is read whole now: a damaged one fails the open, not
    // some later search.
    if (!(o.flags & TAV_OPEN_NO_SOURCES) || cat->sources_only) {
      std::string msg;
      int st = sources_load(cat->dat_dir, &cat->sources, &msg);
      if (st) return failed(cat, st, msg);
    }
  } catch (const std::bad_alloc &) {
    return failed(cat, TAV_NOMEM, "Not enough memory");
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
  return cat ? cat->msg.c_str() : "Not enough memory";
}

long tav_region_count(const tav_catalogue *cat) {
  return cat && cat->status == TAV_OK ? cat->tables.n_records : 0;
}

int tav_has_source_ids(const tav_catalogue *cat) {
  return cat && cat->status == TAV_OK && cat->sources != nullptr;
}

const char *tav_source_id(const tav_catalogue *cat, int region, int number) {
  if (!tav_has_source_ids(cat)) return nullptr;
  return sources_find(cat->sources, region, number);
}

size_t tav_source_id_width(const tav_catalogue *cat) {
  return tav_has_source_ids(cat) ? sources_width(cat->sources) : 0;
}

void tav_cache_info_size(const tav_catalogue *cat, tav_cache_stats *out, size_t size) {
  tav_cache_stats st{};
  if (cat && cat->cache) cache_stats(cat->cache, &st);
  std::memcpy(out, &st, size < sizeof st ? size : sizeof st);
}
