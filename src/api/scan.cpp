// The region scan of one query: the regions of regions.bin that meet the
// window (or the identifier's region alone), their packed records tested
// on their packed bits, the survivors unpacked and filtered.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tav/api.h"

namespace {

// The packed window of one region file.
struct packwin {
  int pra_lo, pra_hi, pdec_lo, pdec_hi;
};

int packed_bound(double deg, double off, double scale) {
  return dbl_to_int((deg - off) * scale + 0.5);
}

// The pre-filter of a position query, on the packed bits alone.  The four
// bounds are combined before a single branch: most records fail, and a
// branch per bound is mispredicted whenever one range passes.
inline int in_window(const unsigned char *p, const packwin *pw) {
  int pr = packed_ra(p), pd = packed_dec(p);
  return (pr >= pw->pra_lo) & (pr <= pw->pra_hi) & (pd >= pw->pdec_lo) &
         (pd <= pw->pdec_hi);
}

void warn(tav_query *q, int kind, const char *path, const std::string &msg) {
  q->n_damaged++;
  if (q->warn) q->warn(q->warn_user, kind, path, msg.c_str());
}

// 1 once the unsorted limit is passed: the scan ends there.
inline int over(const tav_query *q) {
  return q->p.sort_col == 0 && q->p.limit > 0 && q->n_found > q->p.limit;
}

// A record that passed the pre-filter: unpacked, then held to the distance
// and magnitude limits.  Returns 1 when the scan must stop (the sink said
// so).
int test_record(tav_query *q, const unsigned char *p, const tavhdr *h) {
  tav_star star;
  const tavparams &P = q->p;
  double pa = 0, d = 0;
  if (!P.id_mode) {
    // The distance decides first; the rest is unpacked only for a star
    // inside the radii.
    double ra, dec;
    decode_pos(p, h, &ra, &dec);
    tavsep t;
    d = dist_from(&q->ctr, &ra, &dec, &t);
    if (d < P.rad_lo || d > P.rad_hi) return 0;
    pa = pa_from(&q->ctr, &t);
  }
  // Magnitudes are compared as stored, in single precision.
  double m = (float)decode_mag(p, h);
  if (m < P.mag_lo || m > P.mag_hi) return 0;
  decode_star(p, h, &q->memo, &star);
  star.pa = pa;
  star.dist = d;
  if (q->sources) star.source_id = sources_find(q->sources, star.region, star.number);
  q->n_found++;
  if (P.sort_col) {
    sort_offer(q, star);
    return 0;
  }
  if (P.limit > 0 && q->n_found > P.limit) {
    q->complete = 0;
    return 0;
  }
  if (q->sink && q->sink(q->sink_user, &star)) {
    q->sink_status = TAV_STOPPED;
    return 1;
  }
  return 0;
}

// The packed records of one region, with its header h.
int scan_records(tav_query *q, const unsigned char *b, const unsigned char *end,
                 const tavhdr *h, const packwin *pw) {
  const int id_mode = q->p.id_mode, num = q->p.num;
  // n_found moves only when a record is accepted, so the limit is looked
  // at after each accepted record rather than before every one.
  for (; b < end; b += rec_size) {
    if (id_mode ? num != 0 && packed_num(b) != num : !in_window(b, pw)) continue;
    if (test_record(q, b, h)) return 1;
    if (over(q)) return 1;
  }
  return 0;
}

packwin packed_window(const tav_query *q, const tavhdr &h, double ra_lo, double ra_hi) {
  packwin pw = {0, 0, 0, 0};
  if (!q->p.id_mode) {
    pw.pra_lo = packed_bound(ra_lo, h.ra_off, h.ra_scale);
    pw.pra_hi = packed_bound(ra_hi, h.ra_off, h.ra_scale);
    pw.pdec_lo = packed_bound(q->win.dec_lo, h.dec_off, h.dec_scale);
    pw.pdec_hi = packed_bound(q->win.dec_hi, h.dec_off, h.dec_scale);
  }
  return pw;
}

int path_too_long(tav_query *q, int rnum) {
  char text[64];
  std::snprintf(text, sizeof text, "Path too long for region %d", rnum);
  warn(q, TAV_WARN_PATH, "", text);
  return TAV_OK;
}

// A region file whose header counts more stars than it holds.
void check_count(tav_query *q, const char *path, const tavhdr &h, long held) {
  if (h.num1 > 0 && held < h.num1) {
    char text[96];
    std::snprintf(text, sizeof text, ": %ld of the %d records its header counts", held, h.num1);
    warn(q, TAV_WARN_SHORT, path, path + std::string(text));
  }
}

// One region file from the cache.
int visit_cached(tav_query *q, int rnum, double ra_lo, double ra_hi) {
  int hit = 0;
  tavregion_ptr r = cache_get(q->cat->cache, rnum, q->cat->dat_dir.c_str(), &hit);
  // The path only for a message: a hit needs none.
  char path[path_max];
  if (!r) {
    if (!find_reg(path, q->cat->dat_dir.c_str(), rnum)) return path_too_long(q, rnum);
    q->msg = "Not enough memory";
    return TAV_NOMEM;
  }
  long held = (long)(r->recs.size() / rec_size);
  if (q->trace || !r->ok || r->warn_kind || !r->io_msg.empty() ||
      (r->header_read && r->h.num1 > 0 && held < r->h.num1))
    find_reg(path, q->cat->dat_dir.c_str(), rnum);
  if (!r->io_msg.empty()) {
    q->msg = r->io_msg;
    return TAV_IO;
  }
  if (!r->ok) {
    warn(q, TAV_WARN_OPEN, path, r->warn_msg);
    return TAV_OK;
  }
  // A file read for the cache is a file opened; one from memory is marked.
  if (q->trace) {
    if (hit) q->trace(q->trace_user, TAV_TRACE_CACHED, path, (long)r->recs.size(), (int)held);
    else q->trace(q->trace_user, TAV_TRACE_FILE, path, 0, 0);
  }
  q->n_regions++;
  if (r->warn_kind == TAV_WARN_HEADER) {
    warn(q, TAV_WARN_HEADER, path, r->warn_msg);
    return TAV_OK;
  }
  long n = held;
  if (r->header_read) check_count(q, path, r->h, n);
  if (!r->header_read || n == 0) return TAV_OK;
  q->memo.known = 0;
  packwin pw = packed_window(q, r->h, ra_lo, ra_hi);
  // Counted a block at a time, as the file is read without the cache, so
  // that a search its limit stops counts the same records either way.
  const unsigned char *b = r->recs.data();
  if (r->n_strips == 0) {
    for (long at = 0; at < n; at += block_recs) {
      int k = (int)(n - at < block_recs ? n - at : block_recs);
      q->n_tested = sat_add(q->n_tested, k);
      if (scan_records(q, b + rec_size * at, b + rec_size * (at + k), &r->h, &pw)) break;
    }
    return TAV_OK;
  }
  // The records that pass, found strip by strip (only the strips of
  // declination that meet the window, for a position query), are taken
  // in file order, as a scan of the file takes them.
  long s0 = 0, s1 = r->n_strips - 1;
  long read = n;  // the records a read of the file would take
  if (!q->p.id_mode) {
    s0 = ((long)pw.pdec_lo - r->dec_min) / r->strip_h;
    s1 = ((long)pw.pdec_hi - r->dec_min) / r->strip_h;
    if (pw.pdec_hi < r->dec_min || s0 >= r->n_strips) s1 = -1;  // no strip meets the window
    if (s0 < 0) s0 = 0;
    if (s1 >= r->n_strips) s1 = r->n_strips - 1;
  }
  // Each candidate as its file place above its place in memory: sorted,
  // they come in file order.
  q->cand.clear();
  const int id_mode = q->p.id_mode, num = q->p.num;
  const uint32_t *order = r->order.data();
  if (s1 >= s0)
    for (uint32_t i = r->start[(size_t)s0], e = r->start[(size_t)s1 + 1]; i < e; i++) {
      const unsigned char *p = b + rec_size * (size_t)i;
      if (id_mode ? num == 0 || packed_num(p) == num : in_window(p, &pw))
        q->cand.push_back((uint64_t)order[i] << 32 | i);
    }
  if (s1 > s0) std::sort(q->cand.begin(), q->cand.end());
  for (uint64_t c : q->cand) {
    if (test_record(q, b + rec_size * (size_t)(uint32_t)c, &r->h) || over(q)) {
      // A stop inside the file: the blocks up to the stopping record's.
      long f = (long)(c >> 32);
      read = (f / block_recs + 1) * block_recs < n ? (f / block_recs + 1) * block_recs : n;
      break;
    }
  }
  q->n_tested = sat_add(q->n_tested, read > INT32_MAX ? INT32_MAX : (int)read);
  return TAV_OK;
}

// One region file; returns TAV_OK, or TAV_IO after a failed read.
int visit(tav_query *q, int rnum, double ra_lo, double ra_hi) {
  if (q->cat->cache) return visit_cached(q, rnum, ra_lo, ra_hi);
  char path[path_max];
  if (!find_reg(path, q->cat->dat_dir.c_str(), rnum)) return path_too_long(q, rnum);
  std::string why;
  int64_t size = 0;
  int fd = open_data(path, &why, &size);
  if (fd < 0) {
    warn(q, TAV_WARN_OPEN, path, why);
    return TAV_OK;
  }
  if (q->trace) q->trace(q->trace_user, TAV_TRACE_FILE, path, 0, 0);
  q->n_regions++;
  tavhdr h;
  if (!get_header(fd, &h, &q->hbuf) && q->hbuf.fault) {
    warn(q, TAV_WARN_HEADER, path, path + std::string(": ") + q->hbuf.fault);
    close_data(fd);
    return TAV_OK;
  }
  // A file cut inside its header holds no record (not a negative count).
  if (h.hlen) check_count(q, path, h, size > h.hlen ? (long)((size - h.hlen) / rec_size) : 0);
  q->memo.known = 0;
  packwin pw = packed_window(q, h, ra_lo, ra_hi);
  for (;;) {
    long got = read_data(fd, q->rec_buf, rec_size * block_recs);
    if (got < 0) {
      q->msg = sys_message(path, errno);
      close_data(fd);
      return TAV_IO;
    }
    int k = (int)(got / rec_size);
    q->n_tested = sat_add(q->n_tested, k);
    if (q->trace) q->trace(q->trace_user, TAV_TRACE_READ, path, got, k);
    if (k == 0) break;
    if (scan_records(q, q->rec_buf, q->rec_buf + rec_size * k, &h, &pw)) break;
  }
  close_data(fd);
  return TAV_OK;
}

// The deadline, looked at before each region file.
inline int late(const tav_query *q) {
  return q->has_deadline && std::chrono::steady_clock::now() >= q->until;
}

int timeout(tav_query *q) {
  q->msg = "the search took longer than its time limit";
  return TAV_TIMEOUT;
}

// The deadline as a point of the clock; 0 when there is none, or when it
// lies beyond what the clock can count (INFINITY, 1e12 s, ...).
int set_deadline(tav_query *q) {
  const double d = q->p.deadline;
  if (!(d >= 0)) return 0;
  using clock = std::chrono::steady_clock;
  clock::time_point now = clock::now();
  // What is left of the clock's range, less a second for the rounding of
  // the conversion: a later deadline is none.
  double room = std::chrono::duration<double>(clock::time_point::max() - now).count() - 1;
  if (!(d < room)) return 0;
  q->until = now + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(d));
  return 1;
}

// The stars of a source identifier, each an identifier query, in one run.
int scan_stars(tav_query *q) {
  const int reg = q->p.reg, num = q->p.num;
  int st = TAV_OK;
  for (const auto &s : q->p.stars) {
    if (late(q)) {
      st = timeout(q);
      break;
    }
    q->p.reg = s.first;
    q->p.num = s.second;
    st = visit(q, s.first, 0, 0);
    if (!st) st = q->sink_status;
    if (st || over(q)) break;
  }
  q->p.reg = reg;
  q->p.num = num;
  return st;
}

}  // namespace

int scan_run(tav_query *q) {
  q->has_deadline = set_deadline(q);
  if (late(q)) return timeout(q);
  if (q->p.id_mode && !q->p.stars.empty()) return scan_stars(q);
  if (q->p.id_mode) {
    int st = visit(q, q->p.reg, 0, 0);
    return st ? st : q->sink_status;
  }
  // The scan ends at the first record above the window (the records are
  // in order of dec_min) or once the unsorted limit is passed; n_found
  // moves only in visit, so it is looked at after each visit.
  set_window(&q->win, q->p.ra, q->p.dec, q->p.rad_hi);
  const int dec_lo = q->win.idec_lo, dec_hi = q->win.idec_hi;
  set_centre(&q->ctr, &q->p.ra, &q->p.dec);
  // The mark starts below every dec_min: a window below it reads no chunk.
  if (dec_hi < -full_circle) return TAV_OK;
  tavtables *t = &q->cat->tables;
  // The scan starts at the first chunk that can hold a record reaching
  // the window; records before it would all be passed over.
  q->cursor.next = chunk_start(t, dec_lo, dec_hi);
  const int plain = !q->win.wrap;
  for (;;) {
    const tavreg *chunk;
    int k = next_chunk(t, &q->cursor, &chunk);
    if (k < 1) return TAV_OK;
    for (const tavreg *r = chunk, *end = chunk + k; r < end; r++) {
      if (r->dec_min > dec_hi) return TAV_OK;
      if (r->dec_max < dec_lo) continue;
      double lo, hi;
      if (plain && r->ra_max <= full_circle) {
        // A window that does not wrap and a region that does not cross 0:
        // region_window's answer is the plain overlap of the two intervals.
        if (q->win.ira_hi < r->ra_min || q->win.ira_lo > r->ra_max) continue;
        lo = q->win.ira_lo / (double)units_deg;
        hi = q->win.ira_hi / (double)units_deg;
      } else if (!region_window(&q->win, r, &lo, &hi)) {
        continue;
      }
      if (late(q)) return timeout(q);
      if (int st = visit(q, r->rnum, lo, hi)) return st;
      if (q->sink_status) return q->sink_status;
      if (over(q)) return TAV_OK;
    }
  }
}
