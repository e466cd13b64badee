// `tavmake import`: a catalogue from a text table or a FITS table, in
// bounded memory. The good rows are brought into region order (runs.cpp);
// then, on several threads, each region's rows are read back in table
// order, given their plates and packed, and the main thread takes the
// regions back in region order: their messages, then their files. Every
// row is checked before the catalogue is given its name; a strict import
// fails at any fault, --skip-invalid leaves out what cannot be stored and
// counts it.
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
static int read_table(const char *table, const opts &op, const row_sink &put,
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
  if (!is_fits(table, head)) return read_rows(table, fd, head, op, put, rj);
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
  return read_fits(table, op, put, rj);
#else
  fprintf(stderr, "tavmake: %s: FITS input needs tavmake built with CFITSIO\n",
          table);
  return -1;
#endif
}

// What a region found for the messages, told on the main thread in region
// order: a bad row (line, why), or a line about the whole region (why,
// with skipped rows added to the count of bad rows, full for a region a
// strict import cannot hold).
struct event {
  long long line;  // -1: a line about the region
  std::string why;
  long long skipped;
  int full;
};

// The plate of a star of region reg, given in table order: its index in
// the region's plate table p, or -1 for a star whose plate would be the
// region's seventeenth, a bad row.
static int plate_of(std::vector<plate_ent> &p, const row &r, int reg,
                    std::vector<event> &ev) {
  size_t k = 0;
  while (k < p.size() &&
         (strcmp(p[k].code, r.plate) || strcmp(p[k].epoch, r.epoch)))
    k++;
  if (k == p.size()) {
    if ((int)k == max_plates) {
      ev.push_back(event{r.line, "region " + std::to_string(reg) + " already has " +
                                     std::to_string(max_plates) + " plates", 0, 0});
      return -1;
    }
    plate_ent e;
    memcpy(e.code, r.plate, sizeof e.code);
    memcpy(e.epoch, r.epoch, sizeof e.epoch);
    p.push_back(e);
  }
  return (int)k;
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

// One region on its way to the catalogue: its rows (the kept ones, in
// table order, are rows[stars[k].src]), then its packed file.
struct job {
  int region = 0;  // from 0
  long long count = 0;  // its rows in the table
  int packing = 0;      // packed as well as gathered
  int gathered = 0;     // gather's result: 0, or -1 after a message
  std::vector<event> events;
  std::vector<row> rows;
  size_t n = 0;  // rows in use
  std::vector<star> stars;
  std::vector<plate_ent> plates;
  std::vector<unsigned char> file;
  std::string err;
  loss lost;
  int rc = 0;
  task t;  // gather and pack; t.state 2 until taken back
};

static void pack(job &j) {
  j.file.clear();
  j.rc = build_region(cells[j.region], j.plates.data(), (int)j.plates.size(),
                      j.stars.data(), (int)j.stars.size(), j.file, j.err,
                      &j.lost);
}

// What the writing of the regions adds up.
struct totals {
  long long lost_stars[n_losses] = {0, 0, 0};
  int lost_regions[n_losses] = {0, 0, 0};
  double lost_step[n_losses] = {0, 0, 0};
};

// Writes a packed region, and its stars' sources: 0, or -1 after a message.
static int write_region(outdir &o, job &j, totals &t, ids_writer *ids,
                        std::vector<id_src> &src) {
  if (j.rc) {
    fprintf(stderr, "tavmake: %s\n", j.err.c_str());
    return -1;
  }
  for (int k = 0; k < n_losses; k++) {
    t.lost_stars[k] += j.lost.stars[k];
    t.lost_regions[k] += j.lost.stars[k] > 0;
    t.lost_step[k] = std::max(t.lost_step[k], j.lost.step[k]);
  }
  if (out_region(o, cells[j.region], j.file, (int)j.stars.size())) return -1;
  if (!ids) return 0;
  src.clear();
  for (const star &s : j.stars) {
    const row &r = j.rows[(size_t)s.src];
    src.push_back(id_src{r.line, r.id});
  }
  return ids_region(*ids, j.region + 1, src.data(), (int)src.size());
}

// The rows of region j.region into j, in table order, and their plates,
// on any thread; what it finds goes to j.events. A region with more stars
// than star numbers fails a strict import, and keeps its brightest (the
// first in the table among equals) otherwise. 0, or -1 after a message.
static int gather(const row_sort &srt, job &j, const char *table, int skip) {
  int reg = j.region;
  long long count = j.count;
  j.events.clear();
  j.n = 0;
  j.stars.clear();
  j.plates.clear();
  auto take = [&](row &r) {
    if (j.n == j.rows.size()) j.rows.emplace_back();
    std::swap(j.rows[j.n++], r);
    return 0;
  };
  char text[200];
  if (count > max_stars && !skip) {
    // Nothing will be written: the plates only, for the bad rows they make.
    snprintf(text, sizeof text, "tavmake: %s: region %d would hold %lld stars, "
             "more than %d: no catalogue written\n", table, reg + 1, count,
             max_stars);
    j.events.push_back(event{-1, text, 0, 1});
    return sort_region(srt, reg, [&](row &r) {
      plate_of(j.plates, r, reg + 1, j.events);
      return 0;
    });
  }
  std::vector<size_t> order;
  if (count > max_stars) {
    // The brightest max_stars, by magnitude then table order: a max-heap
    // of (magnitude, row) whose top a brighter row replaces.
    struct ent {
      float mag;
      long long seq;
      size_t slot;
    };
    auto less = [](const ent &a, const ent &b) {
      return a.mag < b.mag || (a.mag == b.mag && a.seq < b.seq);
    };
    std::vector<ent> heap;
    long long seq = 0;
    int rc = sort_region(srt, reg, [&](row &r) {
      if ((int)heap.size() < max_stars) {
        heap.push_back(ent{r.mag, seq++, j.n});
        std::push_heap(heap.begin(), heap.end(), less);
        return take(r);
      }
      if (r.mag < heap.front().mag) {
        std::pop_heap(heap.begin(), heap.end(), less);
        heap.back() = ent{r.mag, seq, heap.back().slot};
        std::swap(j.rows[heap.back().slot], r);
        std::push_heap(heap.begin(), heap.end(), less);
      }
      seq++;
      return 0;
    });
    if (rc) return -1;
    std::sort(heap.begin(), heap.end(),
              [](const ent &a, const ent &b) { return a.seq < b.seq; });
    for (const ent &e : heap) order.push_back(e.slot);
    snprintf(text, sizeof text, "tavmake: %s: region %d would hold %lld "
             "stars: the brightest %d kept, %lld skipped\n", table, reg + 1,
             count, max_stars, count - max_stars);
    j.events.push_back(event{-1, text, count - max_stars, 0});
  } else {
    if (sort_region(srt, reg, take)) return -1;
    for (size_t i = 0; i < j.n; i++) order.push_back(i);
  }
  for (size_t i : order) {
    const row &r = j.rows[i];
    int p = plate_of(j.plates, r, reg + 1, j.events);
    if (p < 0) continue;
    star t;
    t.ra = r.ra;
    t.dec = r.dec;
    t.pos_e = r.pos_e;
    t.mag = r.mag;
    t.mag_e = r.mag_e;
    t.band = (signed char)r.band;
    t.cls = (signed char)r.cls;
    t.plate = (unsigned char)p;
    t.mu = r.mu;
    t.src = (int)i;
    j.stars.push_back(t);
  }
  return 0;
}

static int import_rows(outdir &o, row_sort &srt, const char *table,
                       const opts &op) {
  make_layout();
  rejects rj{table, op.skip_invalid};
  std::vector<long long> count(n_regions, 0);
  long long good = 0;
  srt.budget = (size_t)op.memory;
  // The runs spill into the catalogue's own temporary directory.
  srt.spill_dir = [&](std::string &d) {
    if (o.tmp.empty() && out_begin(o)) return -1;
    d = o.tmp;
    return 0;
  };
  row_sink put = [&](row &r) {
    int reg = locate(r.ra, r.dec) - 1;
    count[reg]++;
    good++;
    return sort_add(srt, reg, r);
  };
  int rc;
  try {
    rc = read_table(table, op, put, rj);
    if (rc == 0) rc = sort_end(srt);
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
  if (!good) {
    if (rj.n && !rj.skip) return bad_rows();
    fprintf(stderr, "tavmake: no stars in %s\n", table);
    return 1;
  }
  // A strict import that has found a fault writes nothing more, and goes
  // on through the regions only for the bad rows they hold.
  int full = 0;
  auto failed = [&] { return full || (rj.n && !rj.skip); };
  if (!failed() && o.tmp.empty() && out_begin(o)) return 1;
  ids_writer ids;
  int with_ids = !op.id_col.empty();
  if (!failed() && with_ids && ids_begin(ids, o, (uint64_t)good)) return 1;
  struct ids_closer {
    ids_writer &w;
    ~ids_closer() { ids_abort(w); }
  } closer{ids};

  int nthreads = thread_count(op);
  // Regions on their way: enough to keep the workers busy, and no more.
  std::vector<job> ring((size_t)(nthreads > 1 ? std::min(2 * nthreads, 64) : 1));
  totals t;
  std::vector<id_src> src;
  int wrote_fail = 0;
  int skip = rj.skip;
  for (job &j : ring)
    j.t.run = [&j, &srt, table, skip] {
      try {
        j.gathered = gather(srt, j, table, skip);
        if (!j.gathered && j.packing) pack(j);
      } catch (const std::bad_alloc &) {
        j.gathered = -2;
      }
    };
  {
    workers pool(nthreads > 1 ? nthreads : 0);
    // A region taken back in region order: its messages, then its file.
    auto finish = [&](job &j) {
      pool.wait(j.t);
      if (!j.t.state) return;  // never handed over
      j.t.state = 0;
      if (wrote_fail) return;
      if (j.gathered) {
        if (j.gathered == -2) fprintf(stderr, "tavmake: %s: out of memory\n", table);
        wrote_fail = 1;
        return;
      }
      for (const event &e : j.events) {
        if (e.line >= 0) {
          reject(rj, e.line, e.why);
          continue;
        }
        fputs(e.why.c_str(), stderr);
        rj.n += e.skipped;
        full |= e.full;
      }
      if (j.packing && !failed() &&
          write_region(o, j, t, with_ids ? &ids : nullptr, src))
        wrote_fail = 1;
    };
    for (int r = 0; r < n_regions && !wrote_fail; r++) {
      job &j = ring[(size_t)r % ring.size()];
      finish(j);
      j.region = r;
      j.count = count[r];
      j.packing = !failed();
      pool.submit(j.t);
    }
    for (size_t k = 0; k < ring.size(); k++)
      finish(ring[(size_t)(n_regions + k) % ring.size()]);
  }
  if (wrote_fail) return 1;
  if (rj.n && !rj.skip) return bad_rows();
  if (full) return 1;

  o.skipped = rj.skip ? rj.n : -1;
  if (report_losses(table, t.lost_stars, t.lost_regions, t.lost_step) &&
      op.strict_precision) {
    fprintf(stderr, "tavmake: %s: --strict-precision: no catalogue written\n",
            table);
    return 1;
  }
  if (with_ids && ids_end(ids)) return 1;
  return out_finish(o) ? 1 : 0;
}

int import(const std::string &dir, const char *table, const opts &op) {
  outdir o;
  if (out_prepare(o, dir, op)) return 1;
  row_sort srt;
  int rc = import_rows(o, srt, table, op);
  sort_close(srt);
  // Whatever failed, the catalogue being built goes (out_finish has
  // already given it its name on success).
  if (rc) out_abort(o);
  return rc;
}
