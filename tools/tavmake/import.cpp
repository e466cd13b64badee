// `tavmake import`: a catalogue from a text table or a FITS table. Every
// row is checked before anything is written; stars keep the order of the
// table within their region. A strict import stops at the first fault of
// any kind; --skip-invalid leaves out what cannot be stored and counts it.
#include "tavmake.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// A FITS file begins with its primary header; a compressed one is known by
// its name alone.
static int is_fits(const char *file, const std::string &head) {
  if (!head.compare(0, 9, "SIMPLE  =")) return 1;
  static const char *const ext[] = {".fits", ".fit", ".fts", ".fits.gz",
                                    ".fit.gz", ".fts.gz"};
  size_t len = strlen(file);
  for (const char *e : ext) {
    size_t k = strlen(e);
    if (len > k && !strcasecmp(file + len - k, e)) return 1;
  }
  return 0;
}

// The rows of the table, the bad ones in rj; 0, -1 when it cannot be read,
// -2 for a usage error. The table is opened once, so that a pipe loses
// none of the bytes read to tell FITS from text.
static int read_table(const char *table, const opts &op, std::vector<row> &rows,
                      rejects &rj) {
  int fd = open(table, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "tavmake: %s: %s\n", table, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    fprintf(stderr, "tavmake: %s: is a directory, not a table\n", table);
    close(fd);
    return -1;
  }
  char buf[9];
  size_t n = 0;
  while (n < sizeof buf) {
    ssize_t got = read(fd, buf + n, sizeof buf - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fprintf(stderr, "tavmake: %s: %s\n", table, strerror(errno));
      close(fd);
      return -1;
    }
    if (got == 0) break;
    n += (size_t)got;
  }
  std::string head(buf, n);
  if (!is_fits(table, head)) return read_rows(table, fd, head, op, rows, rj);
  close(fd);
  if (op.header == 1) {
    fprintf(stderr, "tavmake: %s: --header is for text tables, and this is a "
            "FITS table\nTry 'tavmake --help'.\n", table);
    return -2;
  }
#ifdef TAVMAKE_FITS
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, "tavmake: %s: a FITS table must be a regular file\n", table);
    return -1;
  }
  return read_fits(table, op, rows, rj);
#else
  fprintf(stderr, "tavmake: %s: FITS input needs tavmake built with CFITSIO\n",
          table);
  return -1;
#endif
}

// A region with more stars than star numbers: strict, the import fails;
// else the brightest are kept (the first in the table among equals), in
// table order. The rows left out are added to rj's count.
static int trim_full(const char *table, int reg, std::vector<star> &s,
                     rejects &rj) {
  if ((int)s.size() <= max_stars) return 0;
  if (!rj.skip) {
    fprintf(stderr, "tavmake: %s: region %d would hold %zu stars, more than "
            "%d: no catalogue written\n", table, reg, s.size(), max_stars);
    return -1;
  }
  std::vector<size_t> order(s.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return s[a].mag < s[b].mag;
  });
  std::vector<char> keep(s.size(), 0);
  for (int i = 0; i < max_stars; i++) keep[order[i]] = 1;
  std::vector<star> kept;
  kept.reserve(max_stars);
  for (size_t i = 0; i < s.size(); i++)
    if (keep[i]) kept.push_back(s[i]);
  fprintf(stderr, "tavmake: %s: region %d would hold %zu stars: the brightest "
          "%d kept, %zu skipped\n", table, reg, s.size(), max_stars,
          s.size() - max_stars);
  rj.n += (long long)(s.size() - max_stars);
  s.swap(kept);
  return 0;
}

// The plate of each star, in table order; a star whose plate would be a
// region's seventeenth is a bad row.
static void assign_plates(std::vector<star> &s, std::vector<plate_ent> &p,
                          const std::vector<row> &rows, int reg, rejects &rj) {
  std::vector<star> kept;
  kept.reserve(s.size());
  for (star &t : s) {
    const row &r = rows[(size_t)t.src];
    size_t k = 0;
    while (k < p.size() &&
           (strcmp(p[k].code, r.plate) || strcmp(p[k].epoch, r.epoch)))
      k++;
    if (k == p.size()) {
      if ((int)k == max_plates) {
        reject(rj, r.line, "region " + std::to_string(reg) + " already has " +
                               std::to_string(max_plates) + " plates");
        continue;
      }
      plate_ent e;
      memcpy(e.code, r.plate, sizeof e.code);
      memcpy(e.epoch, r.epoch, sizeof e.epoch);
      p.push_back(e);
    }
    t.plate = (unsigned char)k;
    kept.push_back(t);
  }
  s.swap(kept);
}

// One line per kind of value some region keeps coarser than 0.01: the
// stars whose value it changes and their regions.
static int report_losses(const char *table, const long long stars[n_losses],
                         const int regions[n_losses],
                         const double step[n_losses]) {
  static const char *const what[n_losses] = {"magnitude", "magnitude error",
                                             "position error"};
  static const char *const unit[n_losses] = {"mag", "mag", "arcsec"};
  int any = 0;
  for (int k = 0; k < n_losses; k++) {
    if (!stars[k]) continue;
    any = 1;
    fprintf(stderr, "tavmake: %s: %s of %lld star%s in %d region%s kept "
            "coarser than 0.01 %s (at steps up to %g)\n", table, what[k],
            stars[k], stars[k] == 1 ? "" : "s", regions[k],
            regions[k] == 1 ? "" : "s", unit[k], step[k]);
  }
  return any;
}

int import(const std::string &dir, const char *table, const opts &op) {
  outdir o;
  if (out_prepare(o, dir, op)) return 1;
  std::vector<row> rows;
  rejects rj{table, op.skip_invalid};
  int rc;
  try {
    rc = read_table(table, op, rows, rj);
  } catch (const std::bad_alloc &) {
    fprintf(stderr, "tavmake: %s: out of memory\n", table);
    rc = -1;
  }
  if (rc < 0) return rc == -2 ? 2 : 1;
  auto bad_rows = [&] {
    fprintf(stderr, "tavmake: %s: %lld bad row%s, no catalogue written\n",
            table, rj.n, rj.n == 1 ? "" : "s");
    return 1;
  };

  make_layout();
  std::vector<std::vector<star>> stars(n_regions);
  std::vector<std::vector<plate_ent>> plates(n_regions);
  for (size_t i = 0; i < rows.size(); i++) {
    const row &r = rows[i];
    star t;
    t.ra = r.ra;
    t.dec = r.dec;
    t.pos_e = r.pos_e;
    t.mag = r.mag;
    t.mag_e = r.mag_e;
    t.band = (signed char)r.band;
    t.cls = (signed char)r.cls;
    t.plate = 0;
    t.mu = r.mu;
    t.src = (int)i;
    stars[locate(r.ra, r.dec) - 1].push_back(t);
  }
  int full = 0;
  for (int r = 0; r < n_regions; r++) {
    full |= trim_full(table, r + 1, stars[r], rj) != 0;
    assign_plates(stars[r], plates[r], rows, r + 1, rj);
  }
  if (rj.n && !rj.skip) return bad_rows();
  if (full) return 1;
  long long total = 0;
  for (const std::vector<star> &s : stars) total += (long long)s.size();
  if (!total) {
    fprintf(stderr, "tavmake: no stars in %s\n", table);
    return 1;
  }

  if (out_begin(o)) return 1;
  o.skipped = rj.skip ? rj.n : -1;
  std::vector<unsigned char> buf;
  long long lost_stars[n_losses] = {0, 0, 0};
  int lost_regions[n_losses] = {0, 0, 0};
  double lost_step[n_losses] = {0, 0, 0};
  for (int r = 0; r < n_regions; r++) {
    std::string err;
    buf.clear();
    loss lost;
    if (build_region(cells[r], plates[r].data(), (int)plates[r].size(),
                     stars[r].data(), (int)stars[r].size(), buf, err, &lost)) {
      fprintf(stderr, "tavmake: %s\n", err.c_str());
      out_abort(o);
      return 1;
    }
    for (int k = 0; k < n_losses; k++) {
      lost_stars[k] += lost.stars[k];
      lost_regions[k] += lost.stars[k] > 0;
      lost_step[k] = std::max(lost_step[k], lost.step[k]);
    }
    if (out_region(o, cells[r], buf, (int)stars[r].size())) {
      out_abort(o);
      return 1;
    }
  }
  if (report_losses(table, lost_stars, lost_regions, lost_step) &&
      op.strict_precision) {
    fprintf(stderr, "tavmake: %s: --strict-precision: no catalogue written\n",
            table);
    out_abort(o);
    return 1;
  }
  if (!op.id_col.empty() && write_ids(o, stars, rows)) {
    out_abort(o);
    return 1;
  }
  return out_finish(o) ? 1 : 0;
}
