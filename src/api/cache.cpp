// The region cache: region files read whole and kept for every thread of
// the process, within a byte budget, one not used lately given up first.
// It is cut into shards by region number, each with its own lock, so that
// threads searching different regions do not wait for each other; files
// are read outside the locks, so one slow disk read holds up no other
// thread.
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "tav/api.h"

struct cache_shard {
  size_t budget = 0;
  tav_mutex lock;
  size_t bytes = 0;
  uint64_t hits = 0, misses = 0;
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

tavcache *cache_new(size_t budget) {
  if (budget == 0) return nullptr;
  tavcache *c = new (std::nothrow) tavcache;
  if (!c) return nullptr;
  size_t each = budget / n_shards;
  for (int i = 0; i < n_shards; i++) c->shard[i].budget = each + (i == 0 ? budget % n_shards : 0);
  return c;
}

void cache_free(tavcache *c) { delete c; }

// Files of fewer records are scanned whole.
constexpr size_t strip_min = 256;

// The records of a file (n of them at b) into r, strip by strip of
// packed declination: about 32 records a strip, so that a small cone looks
// at a few strips of a file, each read from consecutive memory (in file
// order within a strip); order gives each record's place in the file.
// A strip is a power of two high, so that a record finds its strip by a
// shift.  Small files stay in file order, without strips.
static void put_records(tavregion *r, const unsigned char *b, size_t n) {
  r->recs.assign(b, b + rec_size * n);
  if (n < strip_min) return;
  int lo = packed_dec(b), hi = lo;
  for (size_t i = 1; i < n; i++) {
    int d = packed_dec(b + rec_size * i);
    lo = d < lo ? d : lo;
    hi = d > hi ? d : hi;
  }
  int want = (int)(n / 32);
  if (want > 4096) want = 4096;
  int shift = 0;
  while (((hi - lo) >> shift) + 1 > want) shift++;
  int k = ((hi - lo) >> shift) + 1;
  r->dec_min = lo;
  r->strip_h = 1 << shift;
  r->n_strips = k;
  r->start.assign((size_t)k + 1, 0);
  for (size_t i = 0; i < n; i++) r->start[(size_t)((packed_dec(b + rec_size * i) - lo) >> shift) + 1]++;
  for (int s = 0; s < k; s++) r->start[(size_t)s + 1] += r->start[(size_t)s];
  r->order.resize(n);
  std::vector<uint32_t> at(r->start.begin(), r->start.end() - 1);
  unsigned char *dst = r->recs.data();
  for (size_t i = 0; i < n; i++) {
    const unsigned char *p = b + rec_size * i;
    uint32_t j = at[(size_t)((packed_dec(p) - lo) >> shift)]++;
    r->order[j] = (uint32_t)i;
    std::memcpy(dst + rec_size * j, p, rec_size);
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
  if (got > r->h.hlen)
    put_records(r.get(), data.get() + r->h.hlen, (size_t)(got - r->h.hlen) / rec_size);
  return r;
}

tavregion_ptr cache_get(tavcache *cache, int region_number, const char *dir, int *hit) {
  *hit = 0;
  const int region = region_number;
  unsigned u = (unsigned)region_number;
  cache_shard *c = &cache->shard[u % n_shards];
  // The number within the shard: the shard's table stays small.
  const int key = region_number >= 0 ? (int)(u / n_shards) : region_number;
  {
    tav_guard g(c->lock);
    if (cache_shard::slot *s = c->find(key)) {
      c->hits++;
      s->used = 1;
      *hit = 1;
      return s->r;
    }
    c->misses++;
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

void cache_stats(const tavcache *cache, tav_cache_stats *st) {
  *st = tav_cache_stats{};
  if (!cache) return;
  for (const cache_shard &s : cache->shard) {
    cache_shard &c = const_cast<cache_shard &>(s);
    tav_guard g(c.lock);
    st->bytes += c.bytes;
    st->budget += c.budget;
    st->hits += c.hits;
    st->misses += c.misses;
  }
}
