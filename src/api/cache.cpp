// The region cache: region files read whole and kept for every thread of
// the process, within a byte budget, one not used lately given up first.
// It is cut into shards by region number, each with its own lock, so that
// threads searching different regions do not wait for each other; files
// are read outside the locks, so one slow disk read holds up no other
// thread.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "tav/api.h"

struct cache_shard {
  size_t budget = 0;
  tav_mutex lock;
  size_t bytes = 0;
  // Counted under the lock, but for the hits of cache_hit.
  std::atomic<uint64_t> hits{0}, misses{0};
  // Entries by region number: a table for the numbers catalogues use, a
  // map for any other.  Eviction is by the clock: a hit marks its entry,
  // the hand spares a marked entry once.
  struct slot {
    tavregion_ptr r;
    size_t bytes = 0;
    unsigned char used = 0;
  };
  static constexpr int direct_max = 1 << 17;
  std::vector<slot> direct;
  std::unordered_map<int, slot> other;
  std::vector<int> ring;  // the regions held
  size_t hand = 0;
  slot *find(int region) {
    if (region >= 0 && region < direct_max) {
      if ((size_t)region >= direct.size()) return nullptr;
      slot *s = &direct[(size_t)region];
      return s->r ? s : nullptr;
    }
    auto it = other.find(region);
    return it == other.end() ? nullptr : &it->second;
  }
  slot &make(int region) {
    if (region >= 0 && region < direct_max) {
      if ((size_t)region >= direct.size()) direct.resize((size_t)region + 1);
      return direct[(size_t)region];
    }
    return other[region];
  }
  void drop(int region) {
    if (region >= 0 && region < direct_max) direct[(size_t)region] = slot();
    else other.erase(region);
  }
};

// Regions go to shard region % n_shards, and are numbered region / n_shards
// within it.
constexpr int n_shards = 16;
struct tavcache {
  cache_shard shard[n_shards];
};

// The shard of a region, and the region's number within it (*key): the
// shard's table stays small.
static cache_shard *shard_of(tavcache *cache, int region_number, int *key) {
  unsigned u = (unsigned)region_number;
  *key = region_number >= 0 ? (int)(u / n_shards) : region_number;
  return &cache->shard[u % n_shards];
}

tavcache *cache_new(size_t budget) {
  if (budget == 0) return nullptr;
  tavcache *c = new (std::nothrow) tavcache;
  if (!c) return nullptr;
  size_t each = budget / n_shards;
  for (int i = 0; i < n_shards; i++) c->shard[i].budget = each + (i == 0 ? budget % n_shards : 0);
  return c;
}

void cache_free(tavcache *c) { delete c; }

// The records of a file (n of them at b) into r, strip by strip of packed
// declination (file order within a strip), with their places in the file
// unless the file numbers its records 1 to n in order.  A strip holds
// about 8 records and is a power of two high, so that a scan finds its
// band's first strip by a shift and not by a bisection, whose every step
// would wait on memory.  (The records' right ascensions as an array of
// their own measured slower: a small cone's candidates are half its band,
// whose records it reads all the same; sorting inside the strips made the
// fill, a large part of a cross-match whose cache is small, a third
// slower for nothing the scan needs.)
static void put_records(tavregion *r, const unsigned char *b, size_t n) {
  if (n == 0) return;
  int lo = packed_dec(b), hi = lo;
  int numbered = 1;
  for (size_t i = 0; i < n; i++) {
    const unsigned char *p = b + rec_size * i;
    int d = packed_dec(p);
    lo = d < lo ? d : lo;
    hi = d > hi ? d : hi;
    numbered &= packed_num(p) == (int)(i + 1);
  }
  r->by_number = numbered;
  const uint32_t span = (uint32_t)(hi - lo);
  size_t want = n / 8 < 4096 ? n / 8 + 1 : 4096;
  int shift = 0;
  while ((size_t)(span >> shift) + 1 > want) shift++;
  size_t k = (size_t)(span >> shift) + 1;
  r->dec_min = lo;
  r->strip_shift = shift;
  r->start.assign(k + 1, 0);
  uint32_t *start = r->start.data();
  for (size_t i = 0; i < n; i++) start[((uint32_t)(packed_dec(b + rec_size * i) - lo) >> shift) + 1]++;
  for (size_t s = 0; s < k; s++) start[s + 1] += start[s];
  std::vector<uint32_t> at(start, start + k);
  r->recs.resize(rec_size * n);
  if (!numbered) r->place.resize(n);
  unsigned char *rec = r->recs.data();
  for (size_t i = 0; i < n; i++) {
    const unsigned char *p = b + rec_size * i;
    uint32_t j = at[(uint32_t)(packed_dec(p) - lo) >> shift]++;
    std::memcpy(rec + rec_size * j, p, rec_size);
    if (!numbered) r->place[j] = (uint32_t)i;
  }
}

tavregion_ptr read_region(const char *path) {
  auto r = std::make_shared<tavregion>();
  int64_t size = 0;
  int fd = open_data(path, &r->warn_msg, &size);
  if (fd < 0) return r;
  r->ok = 1;
  // A region file holds at most 16383 records behind its header; a far
  // larger file is read in full all the same, as the scan of files does.
  size_t want = size > 0 ? (size_t)size : 0;
  std::unique_ptr<unsigned char[]> data(new unsigned char[want ? want : 1]);
  int64_t got = want ? read_full(fd, data.get(), (int64_t)want) : 0;
  if (got < 0) {
    r->io_msg = sys_message(path, errno);
    close_data(fd);
    return r;
  }
  close_data(fd);
  if (!parse_header(data.get(), (long)got, &r->h, &r->hb)) {
    if (r->hb.fault) {
      r->warn_kind = TAV_WARN_HEADER;
      r->warn_msg = path + std::string(": ") + r->hb.fault;
    }
    return r;
  }
  r->header_read = 1;
  memo_fill(&r->h, &r->memo);
  if (got > r->h.hlen)
    put_records(r.get(), data.get() + r->h.hlen, (size_t)(got - r->h.hlen) / rec_size);
  return r;
}

tavregion_ptr cache_get(tavcache *cache, int region_number, const char *dir, int *hit) {
  *hit = 0;
  const int region = region_number;
  int key;
  cache_shard *c = shard_of(cache, region_number, &key);
  {
    tav_guard g(c->lock);
    if (cache_shard::slot *s = c->find(key)) {
      c->hits.fetch_add(1, std::memory_order_relaxed);
      s->used = 1;
      *hit = 1;
      return s->r;
    }
    c->misses.fetch_add(1, std::memory_order_relaxed);
  }
  tavregion_ptr r;
  try {
    char path[path_max];
    if (!find_reg(path, dir, region)) return nullptr;
    r = read_region(path);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  // Failures are not kept: a file put right is read again next time.
  if (!r->ok || !r->io_msg.empty()) return r;
  size_t b = r->bytes() + 64;
  if (b > c->budget) return r;
  tav_guard g(c->lock);
  if (cache_shard::slot *s = c->find(key)) return s->r;  // read meanwhile
  while (c->bytes + b > c->budget && !c->ring.empty()) {
    if (c->hand >= c->ring.size()) c->hand = 0;
    int victim = c->ring[c->hand];
    cache_shard::slot *s = c->find(victim);
    if (s && s->used) {
      s->used = 0;
      c->hand++;
      continue;
    }
    if (s) c->bytes -= s->bytes;
    c->drop(victim);
    c->ring[c->hand] = c->ring.back();
    c->ring.pop_back();
  }
  try {
    c->ring.push_back(key);
    cache_shard::slot &s = c->make(key);
    s.r = r;
    s.bytes = b;
    s.used = 0;
  } catch (const std::bad_alloc &) {
    if (!c->ring.empty() && c->ring.back() == key) c->ring.pop_back();
    return r;
  }
  c->bytes += b;
  return r;
}

const void *cache_peek(tavcache *cache, int region_number) {
  int key;
  cache_shard *c = shard_of(cache, region_number, &key);
  tav_guard g(c->lock);
  cache_shard::slot *s = c->find(key);
  return s ? s->r.get() : nullptr;
}

tavregion_ptr cache_find(tavcache *cache, int region_number) {
  int key;
  cache_shard *c = shard_of(cache, region_number, &key);
  tav_guard g(c->lock);
  cache_shard::slot *s = c->find(key);
  if (!s) return nullptr;
  s->used = 1;
  return s->r;
}

void cache_hit(tavcache *cache, int region_number) {
  int key;
  shard_of(cache, region_number, &key)->hits.fetch_add(1, std::memory_order_relaxed);
}

int cache_reserve(tavcache *cache, int region_number, const tavregion *r, size_t more) {
  int key;
  cache_shard *c = shard_of(cache, region_number, &key);
  tav_guard g(c->lock);
  cache_shard::slot *s = c->find(key);
  // Half the budget at most: the room meant for regions stays theirs.
  if (!s || s->r.get() != r || more > c->budget / 2 || c->bytes + more > c->budget / 2) return 0;
  s->bytes += more;
  c->bytes += more;
  return 1;
}

void cache_stats(const tavcache *cache, tav_cache_stats *st) {
  *st = tav_cache_stats{};
  if (!cache) return;
  for (const cache_shard &s : cache->shard) {
    cache_shard &c = const_cast<cache_shard &>(s);
    tav_guard g(c.lock);
    st->bytes += c.bytes;
    st->budget += c.budget;
    st->hits += c.hits.load(std::memory_order_relaxed);
    st->misses += c.misses.load(std::memory_order_relaxed);
  }
}
