// The one sort of the library: the stars of a sorted query, kept as they
// are found and handed on best first.  With a limit only the best `limit`
// are ever held (a bounded heap), so that memory does not grow with the
// cone.  Under TAV_COMPAT_TAV the stars are kept as tav's ranked list
// keeps them: tav's printed values compared, the list walked from the
// star that sorts last, the star found first kept among equals; its
// trace is tav -v+'s.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tav/api.h"

namespace {

template <typename T> int order(T x, T y) { return x < y ? -1 : x > y ? 1 : 0; }

// ---- the library's order ----------------------------------------------

int by_id(const tav_star &a, const tav_star &b) {
  int c = order(a.region, b.region);
  if (!c) c = order(a.number, b.number);
  if (!c) c = order((float)a.mag, (float)b.mag);
  return c;
}

// The key of a numeric column, single precision where tav prints single
// precision.
double key(int col, const tav_star &s) {
  switch (col) {
  case TAV_COL_RA: return s.ra;
  case TAV_COL_DEC: return s.dec;
  case TAV_COL_POS_ERR: return (float)s.pos_err;
  case TAV_COL_MAG: return (float)s.mag;
  case TAV_COL_MAG_ERR: return (float)s.mag_err;
  case TAV_COL_BAND: return s.band;
  case TAV_COL_CLASS: return s.cls;
  case TAV_COL_MULTIPLE: return (signed char)s.multiple;
  case TAV_COL_DIST: return (float)s.dist;
  case TAV_COL_PA: return (float)s.pa;
  case TAV_COL_EPOCH: return (float)s.epoch;
  }
  return 0;
}

// Negative when a sorts before b.  A missing key (NaN: an epoch the
// region lacks, or a damaged file's value) comes last in both directions.
int lib_cmp(int col, int dir, const tav_star &a, const tav_star &b) {
  if (col == TAV_COL_ID) return dir * by_id(a, b);
  int c;
  if (col == TAV_COL_PLATE) {
    c = order(std::strncmp(a.plate, b.plate, sizeof a.plate), 0);
  } else {
    double x = key(col, a), y = key(col, b);
    int nx = std::isnan(x), ny = std::isnan(y);
    if (nx != ny) return nx ? 1 : -1;
    if (nx) return by_id(a, b);
    c = order(x, y);
  }
  c *= dir;
  if (!c && col > TAV_COL_DEC) c = dir * by_id(a, b);
  return c;
}

// ---- tav's order --------------------------------------------------------

// As tav compares its printed values: each comparison carries the sign of
// the direction, and NaN is equal to everything (so falls to the tie).
template <typename T> int tav_order(int dir, T x, T y) {
  if (x < y) return -dir;
  if (x > y) return dir;
  return 0;
}

int tav_id(int dir, const tav_star &a, const tav_star &b) {
  int c = tav_order(dir, a.region, b.region);
  if (!c) c = tav_order(dir, a.number, b.number);
  if (!c) c = tav_order(dir, (float)a.mag, (float)b.mag);
  return c;
}

float tav_epoch(const tav_star &s) { return std::isnan(s.epoch) ? 0.0f : (float)(s.epoch - 2000); }

int tav_cmp(int col, int dir, const tav_star &a, const tav_star &b) {
  int c = 0;
  switch (col) {
  case TAV_COL_ID: return tav_id(dir, a, b);
  case TAV_COL_RA: return tav_order(dir, a.ra, b.ra);
  case TAV_COL_DEC: return tav_order(dir, a.dec, b.dec);
  case TAV_COL_POS_ERR: c = tav_order(dir, (float)a.pos_err, (float)b.pos_err); break;
  case TAV_COL_MAG: c = tav_order(dir, (float)a.mag, (float)b.mag); break;
  case TAV_COL_MAG_ERR: c = tav_order(dir, (float)a.mag_err, (float)b.mag_err); break;
  case TAV_COL_BAND: c = tav_order<int>(dir, (signed char)a.band, (signed char)b.band); break;
  case TAV_COL_CLASS: c = tav_order<int>(dir, (signed char)a.cls, (signed char)b.cls); break;
  case TAV_COL_PLATE:
    // Byte by byte as unsigned characters, never past the five bytes.
    for (int i = 0; i < 5; i++) {
      unsigned char x = (unsigned char)a.plate[i], y = (unsigned char)b.plate[i];
      if (x != y) {
        c = x < y ? -dir : dir;
        break;
      }
      if (x == 0) break;
    }
    break;
  case TAV_COL_MULTIPLE:
    c = tav_order<int>(dir, (signed char)a.multiple, (signed char)b.multiple);
    break;
  case TAV_COL_DIST: c = tav_order(dir, (float)a.dist, (float)b.dist); break;
  case TAV_COL_PA: c = tav_order(dir, (float)a.pa, (float)b.pa); break;
  case TAV_COL_EPOCH: c = tav_order(dir, tav_epoch(a), tav_epoch(b)); break;
  }
  return c ? c : tav_id(dir, a, b);
}

int sort_column(const tav_query *q) {
  int col = q->p.sort_col;
  if (q->p.id_mode && col >= TAV_COL_DIST && col <= TAV_COL_PA) col = TAV_COL_ID;
  return col;
}

// tav's ranked list: a chain from the kept star that sorts last to the
// best, in a pool of at most `limit` entries.  A new star walks from the
// last one up past those it sorts strictly before, so that among equals
// the one found first stays ahead; once the pool is full a star that
// sorts after the last is refused, and one that enters takes the last's
// entry.
void tav_offer(tav_query *q, const tav_star &star) {
  tavsorted &k = q->sorted;
  const int col = k.col, dir = q->p.sort_dir;
  int prev = -1, cur = k.last;
  while (cur >= 0 && tav_cmp(col, dir, star, k.stars[(size_t)cur]) < 0) {
    prev = cur;
    cur = k.next[(size_t)cur];
  }
  int e;
  if (q->p.limit <= 0 || (long)k.stars.size() < q->p.limit) {
    e = (int)k.stars.size();
    k.stars.push_back(star);
    k.next.push_back(-1);
  } else {
    if (prev < 0) return;
    e = k.last;
    if (e == prev) prev = -1;
    else k.last = k.next[(size_t)e];
    k.stars[(size_t)e] = star;
  }
  k.next[(size_t)e] = cur;
  if (prev >= 0) k.next[(size_t)prev] = e;
  else k.last = e;
  if (q->rank) {
    k.trace.clear();
    for (int n = k.last; n >= 0; n = k.next[(size_t)n]) k.trace.push_back(&k.stars[(size_t)n]);
    q->rank(q->rank_user, &star, k.trace.data(), k.trace.size());
  }
}

}  // namespace

void sort_begin(tav_query *q) {
  tavsorted &k = q->sorted;
  k.stars.clear();
  k.seq.clear();
  k.heap.clear();
  k.next.clear();
  k.last = -1;
  k.n_seen = 0;
  k.col = sort_column(q);
}

void sort_offer(tav_query *q, const tav_star &star) {
  tavsorted &k = q->sorted;
  if (q->p.compat == TAV_COMPAT_TAV) {
    tav_offer(q, star);
    return;
  }
  const int col = k.col, dir = q->p.sort_dir;
  const uint64_t seq = k.n_seen++;
  if (q->p.limit <= 0) {
    k.stars.push_back(star);
    return;
  }
  // A heap of the best `limit` by (order, arrival): its top is the kept
  // star that sorts last, which a better one replaces.
  auto before = [&](uint32_t x, uint32_t y) {
    int c = lib_cmp(col, dir, k.stars[x], k.stars[y]);
    return c ? c < 0 : k.seq[x] < k.seq[y];
  };
  if ((long)k.stars.size() < q->p.limit) {
    k.stars.push_back(star);
    k.seq.push_back(seq);
    k.heap.push_back((uint32_t)k.stars.size() - 1);
    std::push_heap(k.heap.begin(), k.heap.end(), before);
    return;
  }
  uint32_t top = k.heap.front();
  int c = lib_cmp(col, dir, star, k.stars[top]);
  if (c >= 0) return;  // ties go to the star found first
  std::pop_heap(k.heap.begin(), k.heap.end(), before);
  k.stars[top] = star;
  k.seq[top] = seq;
  std::push_heap(k.heap.begin(), k.heap.end(), before);
}

int sort_hand_on(tav_query *q) {
  tavsorted &k = q->sorted;
  std::vector<const tav_star *> out;
  if (q->p.compat == TAV_COMPAT_TAV) {
    for (int n = k.last; n >= 0; n = k.next[(size_t)n]) out.push_back(&k.stars[(size_t)n]);
    std::reverse(out.begin(), out.end());
  } else if (q->p.limit <= 0) {
    const int col = k.col, dir = q->p.sort_dir;
    std::stable_sort(k.stars.begin(), k.stars.end(), [&](const tav_star &a, const tav_star &b) {
      return lib_cmp(col, dir, a, b) < 0;
    });
    for (const tav_star &s : k.stars) out.push_back(&s);
  } else {
    const int col = k.col, dir = q->p.sort_dir;
    std::sort(k.heap.begin(), k.heap.end(), [&](uint32_t x, uint32_t y) {
      int c = lib_cmp(col, dir, k.stars[x], k.stars[y]);
      return c ? c < 0 : k.seq[x] < k.seq[y];
    });
    for (uint32_t i : k.heap) out.push_back(&k.stars[i]);
  }
  if (q->p.limit > 0 && (uint64_t)q->n_found > out.size()) q->complete = 0;
  for (const tav_star *s : out)
    if (q->sink && q->sink(q->sink_user, s)) return TAV_STOPPED;
  return TAV_OK;
}

void sort_end(tav_query *q) {
  tavsorted &k = q->sorted;
  // A query that once kept many stars gives their memory back.
  if (k.stars.capacity() > 65536) {
    std::vector<tav_star>().swap(k.stars);
    std::vector<uint64_t>().swap(k.seq);
    std::vector<uint32_t>().swap(k.heap);
    std::vector<int>().swap(k.next);
  } else {
    k.stars.clear();
    k.seq.clear();
    k.heap.clear();
    k.next.clear();
  }
}
