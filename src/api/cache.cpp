// The region cache: region files read whole and kept for every thread of
// the process, within a byte budget, the least recently used given up
// first.  Files are read outside the lock, so one slow disk read holds up
// no other thread.
#include <cerrno>
#include <list>
#include <unordered_map>

#include "tav/api.h"

struct tavcache {
  size_t budget = 0;
  tav_mutex lock;
  size_t bytes = 0;
  uint64_t hits = 0, misses = 0;
  // Most recently used first.
  std::list<std::pair<int, tavregion_ptr>> lru;
  std::unordered_map<int, std::list<std::pair<int, tavregion_ptr>>::iterator> where;
};

tavcache *cache_new(size_t budget) {
  if (budget == 0) return nullptr;
  tavcache *c = new (std::nothrow) tavcache;
  if (c) c->budget = budget;
  return c;
}

void cache_free(tavcache *c) { delete c; }

tavregion_ptr read_region(const char *path) {
  auto r = std::make_shared<tavregion>();
  int64_t size = 0;
  int fd = open_data(path, &r->warn_msg, &size);
  if (fd < 0) return r;
  r->ok = 1;
  // A region file holds at most 16383 records behind its header; a far
  // larger file is read in full all the same, as the scan of files does.
  std::vector<unsigned char> data(size > 0 ? (size_t)size : 0);
  int64_t got = data.empty() ? 0 : read_full(fd, data.data(), (int64_t)data.size());
  if (got < 0) {
    r->io_msg = sys_message(path, errno);
    close_data(fd);
    return r;
  }
  close_data(fd);
  if (!parse_header(data.data(), (long)got, &r->h, &r->hb)) {
    if (r->hb.fault) {
      r->warn_kind = TAV_WARN_HEADER;
      r->warn_msg = path + std::string(": ") + r->hb.fault;
    }
    return r;
  }
  r->header_read = 1;
  if (got > r->h.hlen) {
    size_t n = (size_t)(got - r->h.hlen) / rec_size * rec_size;
    r->recs.assign(data.begin() + r->h.hlen, data.begin() + r->h.hlen + (long)n);
  }
  return r;
}

tavregion_ptr cache_get(tavcache *c, int region, const char *path) {
  {
    tav_guard g(c->lock);
    auto it = c->where.find(region);
    if (it != c->where.end()) {
      c->hits++;
      c->lru.splice(c->lru.begin(), c->lru, it->second);
      return it->second->second;
    }
    c->misses++;
  }
  tavregion_ptr r;
  try {
    r = read_region(path);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  // Failures are not kept: a file put right is read again next time.
  if (!r->ok || !r->io_msg.empty()) return r;
  size_t b = r->bytes() + 64;
  if (b > c->budget) return r;
  tav_guard g(c->lock);
  auto it = c->where.find(region);
  if (it != c->where.end()) return it->second->second;  // read meanwhile
  while (c->bytes + b > c->budget && !c->lru.empty()) {
    auto &last = c->lru.back();
    c->bytes -= last.second->bytes() + 64;
    c->where.erase(last.first);
    c->lru.pop_back();
  }
  try {
    c->lru.emplace_front(region, r);
    c->where[region] = c->lru.begin();
  } catch (const std::bad_alloc &) {
    if (!c->lru.empty() && c->lru.front().first == region) c->lru.pop_front();
    return r;
  }
  c->bytes += b;
  return r;
}

void cache_stats(const tavcache *c, tav_cache_stats *st) {
  *st = tav_cache_stats{};
  if (!c) return;
  tav_guard g(const_cast<tavcache *>(c)->lock);
  st->bytes = c->bytes;
  st->budget = c->budget;
  st->hits = c->hits;
  st->misses = c->misses;
}
