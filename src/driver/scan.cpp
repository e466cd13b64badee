// The region scan of one query: the regions of regions.bin that meet the
// window (or the identifier's region alone), their packed records tested
// on their packed bits, the survivors unpacked and filtered.
#include <cstdint>
#include <cstring>

#include "tav/driver.h"

static tavrec star;  // the working record, reused for every star
static tavctr ctr;   // the asked position of the position query in progress

// The packed window of one region file.
struct packwin {
  int pra_lo, pra_hi, pdec_lo, pdec_hi;
};

static int packed_bound(double deg, double off, double scale) {
  return dbl_to_int((deg - off) * scale + 0.5);
}

// The pre-filter of a position query, on the packed bits alone.  The four
// bounds are combined before a single branch: most records fail, and a
// branch per bound is mispredicted whenever one range passes.
static inline int in_window(const unsigned char *p, const packwin *pw) {
  int pr = packed_ra(p), pd = packed_dec(p);
  return (pr >= pw->pra_lo) & (pr <= pw->pra_hi) & (pd >= pw->pdec_lo) &
         (pd <= pw->pdec_hi);
}

// A record that passed the pre-filter: unpacked, then held to the distance
// and magnitude limits.
static void test_record(const unsigned char *p, const tavhdr *h) {
  decode_c(p, h, &star);
  if (!set.id_mode) {
    double d;
    star.pa = (float)dispos_from(&ctr, &star.ra, &star.dec, &d);
    star.dist = (float)d;
    if (d < set.rad_lo || d > set.rad_hi) return;
  }
  if (star.mag < set.mag_lo || star.mag > set.mag_hi) return;
  if (set.sort_col) {
    instav(&star);
    return;
  }
  if (qry.n_printed++ < set.max_out) prttav(set.out_fmt, set.epoch_mode, &star);
}

// One region file; returns 0, or 1 after a failed read (reported).
static int visit(int rnum, const tavwin *w, double ra_lo, double ra_hi) {
  char path[path_max];
  if (!find_reg(path, rnum)) return 0;
  int fd = open_data(path);
  if (fd < 0) return 0;
  if (set.verbose) std::printf("!...Look in file: %s\n", path);
  qry.n_regions++;
  tavhdr h;
  if (!get_header(fd, &h) && header_fault()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", path, header_fault());
    close_data(fd);
    return 0;
  }
  packwin pw = {0, 0, 0, 0};
  if (!set.id_mode) {
    pw.pra_lo = packed_bound(ra_lo, h.ra_off, h.ra_scale);
    pw.pra_hi = packed_bound(ra_hi, h.ra_off, h.ra_scale);
    pw.pdec_lo = packed_bound(w->dec_lo, h.dec_off, h.dec_scale);
    pw.pdec_hi = packed_bound(w->dec_hi, h.dec_off, h.dec_scale);
  }
  for (;;) {
    long got = read_data(fd, rec_buf, rec_size * block_recs);
    if (got < 0) {
      std::fflush(stdout);
      std::perror(path);
      close_data(fd);
      return 1;
    }
    int k = (int)(got / rec_size);
    qry.n_tested = sat_add(qry.n_tested, k);
    if (set.verbose > 1) std::printf("!....Read %ld bytes (%d records)\n", got, k);
    if (k == 0) break;
    // n_printed moves only when a record is accepted, so the limit is
    // looked at after each accepted record rather than before every one.
    const unsigned char *b = rec_buf, *end = rec_buf + rec_size * k;
    for (; b < end; b += rec_size) {
      if (set.id_mode ? qry.num != 0 && packed_num(b) != qry.num : !in_window(b, &pw))
        continue;
      test_record(b, &h);
      if (qry.n_printed > set.max_out) break;
    }
    if (qry.n_printed > set.max_out) break;
  }
  close_data(fd);
  return 0;
}

int search(const tavwin *w) {
  if (set.id_mode) return visit(qry.reg, w, 0, 0);
  // The scan ends at the first record above the window (the records are
  // in order of dec_min) or once the unsorted limit is passed; n_printed
  // moves only in visit, so it is looked at after each visit.  The mark
  // starts below every dec_min, and a window below it reads no chunk.
  const int dec_lo = w->idec_lo, dec_hi = w->idec_hi;
  set_centre(&ctr, &qry.ra, &qry.dec);
  const int dec_mark = -full_circle;
  if (qry.n_printed > set.max_out || dec_mark > dec_hi) return 0;
  for (;;) {
    const tavreg *chunk;
    int k = next_chunk(&chunk);
    if (k < 1) return 0;
    for (const tavreg *r = chunk, *end = chunk + k; r < end; r++) {
      if (r->dec_min > dec_hi) return 0;
      if (r->dec_max < dec_lo) continue;
      double lo, hi;
      if (!region_window(w, r, &lo, &hi)) continue;
      if (visit(r->rnum, w, lo, hi)) return 1;
      if (qry.n_printed > set.max_out) return 0;
    }
  }
}
