// `tavmake import`: a catalogue from a text table or a FITS table. Every
// row is checked before anything is written; stars keep the order of the
// table within their region.
#include "tavmake.h"

#include <cerrno>
#include <cstdio>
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

// The rows of the table, and the number of bad ones; -1 when it cannot be
// read, -2 for a usage error. The table is opened once, so that a pipe
// loses none of the bytes read to tell FITS from text.
static int read_table(const char *table, const opts &op, std::vector<row> &rows) {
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
  if (!is_fits(table, head)) return read_rows(table, fd, head, op, rows);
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
  return read_fits(table, op.cols, rows);
#else
  fprintf(stderr, "tavmake: %s: FITS input needs tavmake built with CFITSIO\n",
          table);
  return -1;
#endif
}

int import(const std::string &dir, const char *table, const opts &op) {
  outdir o;
  if (out_prepare(o, dir, op)) return 1;
  std::vector<row> rows;
  int bad = read_table(table, op, rows);
  if (bad < 0) return bad == -2 ? 2 : 1;

  make_layout();
  std::vector<std::vector<star>> stars(n_regions);
  std::vector<std::vector<plate_ent>> plates(n_regions);
  for (const row &r : rows) {
    int reg = locate(r.ra, r.dec);
    std::vector<star> &s = stars[reg - 1];
    std::vector<plate_ent> &p = plates[reg - 1];
    if ((int)s.size() == max_stars) {
      fprintf(stderr, "%s:%d: region %d already holds %d stars\n", table,
              r.line, reg, max_stars);
      bad++;
      continue;
    }
    size_t k = 0;
    while (k < p.size() &&
           (strcmp(p[k].code, r.plate) || strcmp(p[k].epoch, r.epoch)))
      k++;
    if (k == p.size()) {
      if ((int)k == max_plates) {
        fprintf(stderr, "%s:%d: region %d already has %d plates\n", table,
                r.line, reg, max_plates);
        bad++;
        continue;
      }
      plate_ent e;
      memcpy(e.code, r.plate, sizeof e.code);
      memcpy(e.epoch, r.epoch, sizeof e.epoch);
      p.push_back(e);
    }
    star t;
    t.ra = r.ra;
    t.dec = r.dec;
    t.pos_e = r.pos_e;
    t.mag = r.mag;
    t.mag_e = r.mag_e;
    t.band = (signed char)r.band;
    t.cls = (signed char)r.cls;
    t.plate = (unsigned char)k;
    t.mu = r.mu;
    s.push_back(t);
  }
  if (bad) {
    fprintf(stderr, "tavmake: %s: %d bad row%s, no catalogue written\n", table,
            bad, bad == 1 ? "" : "s");
    return 1;
  }

  if (out_begin(o)) return 1;
  std::vector<unsigned char> buf;
  for (int r = 0; r < n_regions; r++) {
    std::string err;
    buf.clear();
    if (build_region(cells[r], plates[r].data(), (int)plates[r].size(),
                     stars[r].data(), (int)stars[r].size(), buf, err)) {
      fprintf(stderr, "tavmake: %s\n", err.c_str());
      out_abort(o);
      return 1;
    }
    if (out_region(o, cells[r], buf, (int)stars[r].size())) {
      out_abort(o);
      return 1;
    }
  }
  return out_finish(o) ? 1 : 0;
}
