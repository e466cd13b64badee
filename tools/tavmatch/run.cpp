// Reads the input a block at a time, matches each block against the
// catalogue and writes its rows, so that memory stays bounded for any
// input.  The output goes to a file beside OUTPUT, renamed to it once
// whole; a failed run removes only that file.
#include "run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>

#include "tav/tav.h"

namespace {

// Rows matched at a time, while the reading thread reads the next block:
// one window of the library's sky order (it takes up to 2^19), enough for
// a dozen rows a region of a whole sky, and few enough that three blocks
// of text rows stay small beside the cache.
constexpr size_t block_rows = 1 << 17;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string shown_name(const std::string &n) { return n == "-" ? "(standard input)" : n; }

// What the sink of the cross-match needs to write a row.
struct sink_state {
  tm_writer *w;
  const tm_rows *rows;
  size_t ncols_in;
  std::vector<std::string> cells;
  std::string err;
  int sources = 0;  // a tav_source_id column
  long matched = 0, pairs = 0;
  size_t last_index = SIZE_MAX;
  // The progress display: rows handed on before this block, and when it
  // was last shown.
  int show = 0;
  long done_before = 0;
  double t0 = 0, last_shown = 0;
};

void progress(long rows, double t0, double frac);

// A value stored in single precision as text; NaN is an empty cell.
std::string single_text(double v) {
  std::string t;
  if (!std::isnan(v)) put_single(&t, v);
  return t;
}

int on_match(void *user, const tav_match *m) {
  sink_state *s = static_cast<sink_state *>(user);
  s->cells.resize(s->rows->ncols);
  for (size_t c = 0; c < s->rows->ncols; c++) s->cells[c].assign(s->rows->cell(m->index, c));
  if (m->n_matches > 0) {
    const tav_star &st = m->star;
    char id[16];
    tav_star_id(&st, id);
    s->cells.push_back(id);
    if (s->sources) s->cells.push_back(st.source_id ? st.source_id : "");
    // Positions as the shortest text of the double, the values stored in
    // single precision as the shortest text of the float: the digits of
    // every other door.
    s->cells.push_back(num_text(st.ra));
    s->cells.push_back(num_text(st.dec));
    s->cells.push_back(single_text(st.pos_err));
    s->cells.push_back(single_text(st.mag));
    s->cells.push_back(single_text(st.mag_err));
    s->cells.push_back(std::to_string(st.band));
    s->cells.push_back(std::to_string(st.cls));
    s->cells.push_back(st.plate);
    s->cells.push_back(num_text(st.epoch));
    s->cells.push_back(st.multiple == 'T' ? "True" : "False");
    s->cells.push_back(num_text(m->sep_arcsec));
    if (m->index != s->last_index) s->matched++;
    s->pairs++;
    s->last_index = m->index;
  } else {
    s->cells.resize(s->cells.size() + n_match_columns - 2 + (s->sources ? 1 : 0));
    s->cells.push_back("");
  }
  s->cells.push_back(std::to_string(m->n_matches));
  if (s->show && (m->index & 4095) == 0 && now() - s->last_shown > 0.5) {
    progress(s->done_before + static_cast<long>(m->index), s->t0, -1);
    s->last_shown = now();
  }
  return s->w->row(s->cells, &s->err) ? 0 : 1;
}

// Damaged region files as the library words them; a cache too small for
// the rows, once a run, with what would help.
void on_warning(void *user, int kind, const char *, const char *message) {
  if (kind == TAV_WARN_CACHE) {
    int *said = static_cast<int *>(user);
    if (*said) return;
    *said = 1;
    fprintf(stderr, "tavmatch: %s; a larger --cache would help\n", message);
    return;
  }
  fprintf(stderr, "tavmatch: %s\n", message);
}

// Rows done, rows per second and the time left, on one line of a terminal.
void progress(long rows, double t0, double frac) {
  double dt = now() - t0;
  double rate = dt > 0 ? rows / dt : 0;
  char left[64] = "";
  if (frac > 0.001 && frac <= 1) snprintf(left, sizeof left, ", %.0f s left", dt / frac - dt);
  fprintf(stderr, "\rtavmatch: %ld rows, %.0f rows/s%s\033[K", rows, rate, left);
  fflush(stderr);
}

// A block of rows read and their positions, or the end (got 0), or a
// failure (got -1, with the whole message).
struct block {
  int got = 0;
  std::string err;
  tm_rows rows;
  std::vector<double> ra, dec;
  long offsky = 0;
};
// Blocks from the reading thread, at most one waiting.
struct reader_pipe {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<block>> q;
  int quit = 0;
  // For the time left: rows read so far, and the part of the input they are.
  std::atomic<long> rows_read{0};
  std::atomic<double> part_read{-1};
};

// The reading thread: blocks of rows with their positions read, until the
// end, a failure, or quit.
void read_blocks(reader_pipe *p, tm_reader *rd, int cra, int cdec, std::string input) {
  for (;;) {
    std::unique_ptr<block> b(new block);
    try {
      long el = 0;
      b->got = rd->next(block_rows, &b->rows, &b->err, &el);
      if (b->got < 0)
        b->err = shown_name(input) + ":" + (el ? std::to_string(el) + ":" : "") + " " + b->err;
      size_t n = b->got > 0 ? b->rows.size() : 0;
      b->ra.assign(n, NAN);
      b->dec.assign(n, NAN);
      for (size_t i = 0; i < n && b->got > 0; i++) {
        for (int axis = 0; axis < 2; axis++) {
          int c = axis ? cdec : cra;
          double v = NAN;
          int r = read_coord(b->rows.cell(i, c), &v);
          if (r < 0) {
            b->got = -1;
            b->err = shown_name(input) + ":" + std::to_string(b->rows.line[i]) + ": column '" +
                     rd->cols[c].name + "': '" + std::string(b->rows.cell(i, c).substr(0, 40)) +
                     "' is not a decimal number";
            break;
          }
          (axis ? b->dec : b->ra)[i] = r ? v : NAN;
        }
        double a = b->ra[i], d = b->dec[i];
        if (!(std::isfinite(a) && std::isfinite(d) && a >= 0 && a <= 360 && d >= -90 && d <= 90))
          b->offsky++;
      }
    } catch (const std::bad_alloc &) {
      b->got = -1;
      b->err = "out of memory";
    }
    int last = b->got <= 0;
    if (b->got > 0) p->rows_read += static_cast<long>(b->rows.size());
    p->part_read = rd->done();
    std::unique_lock<std::mutex> lk(p->mu);
    p->cv.wait(lk, [&] { return p->quit || p->q.empty(); });
    if (p->quit) return;
    p->q.push_back(std::move(b));
    p->cv.notify_all();
    if (last) return;
  }
}

std::unique_ptr<tm_reader> open_reader(const char *name, tm_format from, std::string *err) {
  if (from == fmt_csv || from == fmt_tsv) return open_csv(name, from == fmt_tsv ? '\t' : ',', err);
  if (from == fmt_ecsv) return open_ecsv(name, err);
  if (from == fmt_fits) return open_fits(name, err);
  return open_votable(name, err);
}

// The kinds and widths of the text columns, from a first reading of the
// whole input (a VOTable or FITS output declares them before any row).
int scan_kinds(const tm_settings &s, const char *in_name, tm_format from,
               std::vector<tm_column> *cols) {
  std::string err;
  std::unique_ptr<tm_reader> rd = open_reader(in_name, from, &err);
  if (!rd) {
    fprintf(stderr, "tavmatch: %s: %s\n", shown_name(s.input).c_str(), err.c_str());
    return 0;
  }
  tm_infer t;
  infer_begin(*cols, &t);
  tm_rows rows;
  for (;;) {
    long el = 0;
    int got = rd->next(block_rows, &rows, &err, &el);
    if (got < 0) {
      fprintf(stderr, "tavmatch: %s:%s %s\n", shown_name(s.input).c_str(),
              el ? (std::to_string(el) + ":").c_str() : "", err.c_str());
      return 0;
    }
    if (got == 0) break;
    infer_rows(rows, &t);
  }
  infer_end(t, cols);
  return 1;
}

}  // namespace

int run_match(const tm_settings &s) {
  const char *in_name = s.input.c_str();
  std::string err;
  tm_format from = s.from;
  if (from == fmt_none) from = tab_format_of_name(s.input);
  if (from == fmt_none) from = fmt_csv;
  if (from == fmt_fits && !fits_available()) {
    fprintf(stderr, "tavmatch: FITS tables need CFITSIO, which this build lacks\n");
    return 1;
  }
  // A text table from a stream, whose column types a VOTable or FITS
  // output needs before its first row, is read twice: from a copy of the
  // stream taken once (a FITS input spools itself).
  std::string spooled;
  struct spool_closer {
    int fd = -1;
    ~spool_closer() {
      if (fd >= 0) close(fd);
    }
  } spool;
  {
    tm_format want = s.to;
    int stdout_out = s.output.empty() || s.output == "-";
    if (want == fmt_none && !stdout_out) want = tab_format_of_name(s.output);
    if (want == fmt_none) want = from;
    struct stat sb;
    int stream = s.input == "-" || stat(in_name, &sb) != 0 || !S_ISREG(sb.st_mode);
    if (stream && from != fmt_fits && (want == fmt_fits || want == fmt_votable)) {
      int fd = s.input == "-" ? 0 : open(in_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        fprintf(stderr, "tavmatch: %s: %s\n", in_name, std::strerror(errno));
        return 1;
      }
      spool.fd = tab_spool(fd, &err);
      if (fd) close(fd);
      if (spool.fd < 0) {
        fprintf(stderr, "tavmatch: %s: %s\n", shown_name(s.input).c_str(), err.c_str());
        return 1;
      }
      spooled = tab_fd_path(spool.fd);
      in_name = spooled.c_str();
    }
  }
  std::unique_ptr<tm_reader> rd = open_reader(in_name, from, &err);
  if (!rd) {
    fprintf(stderr, "tavmatch: %s: %s\n", shown_name(s.input).c_str(), err.c_str());
    return 1;
  }
  int cra = find_coord(rd->cols, s.ra_col, 'r', &err);
  int cdec = cra < 0 ? -1 : find_coord(rd->cols, s.dec_col, 'd', &err);
  if (cra < 0 || cdec < 0) {
    fprintf(stderr, "tavmatch: %s: %s\n", shown_name(s.input).c_str(), err.c_str());
    return 1;
  }

  tav_options o;
  tav_options_init(&o);
  o.cache_bytes = s.cache;
  if (!s.tables.empty()) o.tables_dir = s.tables.c_str();
  // Without --cache, room for the whole catalogue; a catalogue that will
  // not open is told of by tav_open below.
  if (!s.cache_given) tav_default_cache_bytes(s.catalogue.c_str(), o.tables_dir, &o.cache_bytes);
  tav_catalogue *cat = nullptr;
  int st = tav_open(s.catalogue.c_str(), &o, &cat);
  struct closer {
    tav_catalogue *c;
    tav_query *q = nullptr;
    ~closer() {
      if (q) tav_query_free(q);
      tav_close(c);
    }
  } cl{cat};
  if (st != TAV_OK) {
    std::string why = std::strncmp(s.catalogue_from, "the default", 11) == 0
                          ? std::string("; the catalogue is ") + s.catalogue_from
                          : std::string();
    fprintf(stderr, "tavmatch: %s%s\n", cat ? tav_catalogue_errmsg(cat) : "out of memory",
            why.c_str());
    return 1;
  }
  tav_query *q = tav_query_new(cat);
  if (!q) {
    fprintf(stderr, "tavmatch: out of memory\n");
    return 1;
  }
  cl.q = q;
  int cache_said = 0;
  tav_set_warnings(q, on_warning, &cache_said);

  tm_format to = s.to;
  int to_stdout = s.output.empty() || s.output == "-";
  int gz = 0;
  if (!to_stdout) tab_format_of_name(s.output, &gz);
  if (to == fmt_none && !to_stdout) to = tab_format_of_name(s.output);
  if (to == fmt_none) to = from == fmt_ecsv ? fmt_csv : from;
  if (to == fmt_fits && !fits_available()) {
    fprintf(stderr, "tavmatch: FITS tables need CFITSIO, which this build lacks\n");
    return 1;
  }
  if (to == fmt_fits && to_stdout && isatty(1)) {
    fprintf(stderr, "tavmatch: a FITS table is not written to a terminal; name an OUTPUT file\n");
    return 1;
  }

  // The output file is made beside its final name and renamed once whole;
  // CFITSIO makes its own file under the name it is given.
  safe_output so;
  FILE *out = stdout;
  if (!to_stdout) {
    if (!out_open(&so, s.output, gz && to == fmt_fits, to != fmt_fits, &err)) {
      fprintf(stderr, "tavmatch: %s\n", err.c_str());
      return 1;
    }
    out = so.f;
  }
  auto failed = [&](const std::string &msg) {
    if (!msg.empty()) fprintf(stderr, "tavmatch: %s\n", msg.c_str());
    if (!to_stdout) out_discard(&so);
    return 1;
  };
  std::unique_ptr<tm_writer> w;
  if (to == fmt_csv || to == fmt_tsv)
    w = csv_writer(out, to == fmt_csv ? ',' : '\t');
  else if (to == fmt_votable)
    w = votable_writer(out, "Rows of the input joined with the TAV stars within the radius");
  else
    w = fits_writer(to_stdout ? "-" : so.tmp, to_stdout ? "(standard output)" : s.output);

  std::vector<tm_column> cols = rd->cols;
  if (to == fmt_fits || to == fmt_votable) {
    int any = 0;
    for (const tm_column &c : cols) any |= needs_infer(c) || (to == fmt_fits && needs_width(c));
    if (any && !scan_kinds(s, in_name, from, &cols)) return failed("");
  }
  // With a source map, the imported table's identifiers after tav_id.
  size_t source_width = 0;
  source_width = tav_source_id_width(cat);
  size_t n_input = cols.size();
  match_columns(&cols, source_width);
  // An input column named as one of tavmatch's own (its output matched
  // again) takes a free name; the program's columns keep theirs.
  std::vector<std::string> renamed;
  if (!tab_unique_names(&cols, n_input, &renamed, &err)) return failed(err);
  if (!renamed.empty()) {
    std::string list;
    for (const std::string &r : renamed) list += (list.empty() ? "" : ", ") + r;
    fprintf(stderr, "tavmatch: input columns renamed, their names being taken: %s\n",
            list.c_str());
  }
  if (!w->begin(cols, &err)) return failed(err);

  tav_match_options mo;
  tav_match_options_init(&mo);
  mo.radius_arcsec = s.radius_arcsec;
  mo.best = s.best;
  mo.unmatched = s.join_all;
  mo.mag_lo = s.mag_lo;
  mo.mag_hi = s.mag_hi;
  mo.threads = s.threads;

  int show = !s.quiet && isatty(2);
  double t0 = now();
  long total = 0, offsky = 0;
  sink_state ss;
  ss.w = w.get();
  ss.sources = source_width > 0;
  ss.show = show;
  ss.t0 = t0;
  ss.last_shown = t0;
  // A thread of its own reads the next block while this one is matched.
  reader_pipe pipe;
  std::thread reading;
  struct joiner {
    reader_pipe *p;
    std::thread *t;
    ~joiner() {
      {
        std::lock_guard<std::mutex> lk(p->mu);
        p->quit = 1;
      }
      p->cv.notify_all();
      if (t->joinable()) t->join();
    }
  } join_reader{&pipe, &reading};
  reading = std::thread(read_blocks, &pipe, rd.get(), cra, cdec, s.input);
  for (;;) {
    std::unique_ptr<block> b;
    {
      std::unique_lock<std::mutex> lk(pipe.mu);
      pipe.cv.wait(lk, [&] { return !pipe.q.empty(); });
      b = std::move(pipe.q.front());
      pipe.q.pop_front();
    }
    pipe.cv.notify_all();
    if (b->got < 0) return failed(b->err);
    if (b->got == 0) break;
    size_t n = b->rows.size();
    ss.rows = &b->rows;
    ss.last_index = SIZE_MAX;
    ss.done_before = total;
    st = tav_crossmatch(q, b->ra.data(), b->dec.data(), n, &mo, on_match, &ss);
    if (st == TAV_STOPPED) return failed(ss.err);
    if (st != TAV_OK) return failed(tav_errmsg(q));
    total += static_cast<long>(n);
    offsky += b->offsky;
    if (show && now() - ss.last_shown > 0.5) {
      // The reading runs ahead of the matching: scale what it has read.
      double part = pipe.part_read;
      long read = pipe.rows_read;
      progress(total, t0, part > 0 && read > 0 ? part * double(total) / double(read) : -1);
      ss.last_shown = now();
    }
  }
  if (!w->end(&err)) return failed(err);
  if (!to_stdout) {
    if (!out_commit(&so, &err)) return failed(err);
  } else if (fflush(stdout) != 0 || ferror(stdout)) {
    return failed(std::string("standard output: ") + std::strerror(errno ? errno : EIO));
  }
  if (show) fputs("\r\033[K", stderr);
  if (!s.quiet)
    fprintf(stderr, "tavmatch: %ld rows, %ld matched, %ld without a position on the sky, %.2f s\n",
            total, ss.matched, offsky, now() - t0);
  return 0;
}
