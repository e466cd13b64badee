// The sky order of a cross-match: the rows of a window sorted by the
// region that holds them, so that each region file is read (or found in
// the cache) once for all its rows, and cut into runs that the threads
// take, each run a stretch of whole regions where it can be.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tav/api.h"

namespace {

// Regions and runs looked at for one row before the row is given its
// declination strip instead: a table whose regions are not in plain runs
// costs a bounded search.
constexpr int max_steps = 64;
constexpr double strip_deg = 7.5;

int on_sky(double ra, double dec) {
  return std::isfinite(ra) && std::isfinite(dec) && ra >= 0 && ra <= 360 && dec >= -90 &&
         dec <= 90;
}

int holds(const tavreg &r, int64_t ira) {
  return (ira >= r.ra_min && ira <= r.ra_max) ||
         (r.ra_max > full_circle && ira + full_circle <= r.ra_max);
}

}  // namespace

long region_at(const tavtables *t, double ra, double dec) {
  if (!t->flat_ready.load(std::memory_order_acquire)) return -1;
  const int64_t idec = static_cast<int64_t>((dec + 90) * units_deg);
  const int64_t ira = static_cast<int64_t>((ra == 360 ? 0 : ra) * units_deg);
  const std::vector<tavrun> &runs = t->runs;
  auto u = std::lower_bound(runs.begin(), runs.end(), idec,
                            [](const tavrun &x, int64_t v) { return x.reach < v; });
  int steps = 0;
  for (; u != runs.end() && u->dec_min <= idec && steps < max_steps; ++u, ++steps) {
    if (u->dec_max < idec) continue;
    const tavreg *r = t->cache + u->first, *end = r + u->count;
    if (u->sorted) {
      r = std::lower_bound(r, end, ira, [](const tavreg &a, int64_t v) { return a.ra_max < v; });
      if (r < end && r->ra_min <= ira) return r - t->cache;
      continue;
    }
    for (; r < end && steps < max_steps; r++, steps++)
      if (holds(*r, ira)) return r - t->cache;
  }
  return -1;
}

namespace {

// The key of a row: its declination band (the bands of the region files),
// then its right ascension in 39 bits, then the row in the low 20 bits.
// Within a band the regions follow one another in right ascension, so
// the rows of one region come together; only the 44 high bits are sorted,
// stably, so that rows of one place keep their input order.
constexpr int row_bits = 20;
constexpr int ra_bits = 39;

uint64_t sky_key(double ra, double dec, size_t row) {
  int b = static_cast<int>(std::floor((dec + 90) / strip_deg));
  b = std::min(std::max(b, 0), 23);
  double f = (ra == 360 ? 0 : ra) / 360 * double(uint64_t(1) << ra_bits);
  uint64_t a = f > 0 ? static_cast<uint64_t>(f) : 0;
  if (a >> ra_bits) a = (uint64_t(1) << ra_bits) - 1;
  return uint64_t(b) << (row_bits + ra_bits) | a << row_bits | row;
}

// Stable LSD radix sort of keys on bits row_bits .. 63, in three passes.
void sort_keys(std::vector<uint64_t> *keys, std::vector<uint64_t> *tmp, std::vector<uint32_t> *count) {
  const int shifts[3] = {row_bits, row_bits + 15, row_bits + 30};
  tmp->resize(keys->size());
  for (int shift : shifts) {
    count->assign((size_t(1) << 15) + 1, 0);
    for (uint64_t k : *keys) (*count)[((k >> shift) & 0x7fff) + 1]++;
    if ((*count)[((keys->empty() ? 0 : (*keys)[0]) >> shift & 0x7fff) + 1] == keys->size())
      continue;  // one digit for every key: this pass would change nothing
    for (size_t d = 0; d < (size_t(1) << 15); d++) (*count)[d + 1] += (*count)[d];
    for (uint64_t k : *keys) (*tmp)[(*count)[(k >> shift) & 0x7fff]++] = k;
    keys->swap(*tmp);
  }
}

int region_holds(const tavreg &r, double ra, double dec) {
  const int64_t idec = static_cast<int64_t>((dec + 90) * units_deg);
  const int64_t ira = static_cast<int64_t>((ra == 360 ? 0 : ra) * units_deg);
  return idec >= r.dec_min && idec <= r.dec_max && holds(r, ira);
}

}  // namespace

void sky_order(const tav_catalogue *cat, const double *ra, const double *dec, size_t m, int nt,
               tavorder *o) {
  tavtables *t = &cat->tables;
  const int flat = tables_flatten(t, 0);
  o->key.clear();
  for (size_t i = 0; i < m; i++)
    if (on_sky(ra[i], dec[i])) o->key.push_back(sky_key(ra[i], dec[i], i));
  sort_keys(&o->key, &o->sorted, &o->count);
  const size_t on = o->key.size();
  o->rows.resize(on);
  o->regions.clear();
  o->cuts.assign(1, 0);
  // The region of each row in turn: the one before while it holds the row,
  // else found again.  A run ends where a region does once it is long
  // enough; a region of many rows is shared out in runs of its own.
  const size_t target = std::max<size_t>(32, on / (static_cast<size_t>(nt) * 8) + 1);
  size_t s = 0;
  long cur = -1;
  for (size_t k = 0; k < on; k++) {
    uint32_t r = static_cast<uint32_t>(o->key[k] & ((uint64_t(1) << row_bits) - 1));
    o->rows[k] = r;
    int changed = 0;
    if (flat && !(cur >= 0 && region_holds(t->cache[cur], ra[r], dec[r]))) {
      long now = region_at(t, ra[r], dec[r]);
      changed = now != cur;
      cur = now;
      if (changed && cur >= 0) o->regions.push_back(static_cast<uint32_t>(cur));
    }
    if (k - s >= (changed ? target : 2 * target)) {
      s = k;
      o->cuts.push_back(static_cast<uint32_t>(s));
    }
  }
  if (o->cuts.back() != on) o->cuts.push_back(static_cast<uint32_t>(on));
  std::sort(o->regions.begin(), o->regions.end());
  o->regions.erase(std::unique(o->regions.begin(), o->regions.end()), o->regions.end());
}
