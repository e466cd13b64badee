// Reads the input a block at a time, matches each block against the
// catalogue and writes its rows, so that memory stays bounded for any
// input.  The output goes to a file beside OUTPUT, renamed to it once
// whole; a failed run removes only that file.
#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "tav/tav.h"

namespace {

constexpr size_t block_rows = 1 << 16;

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
  long matched = 0, pairs = 0;
  size_t last_index = SIZE_MAX;
};

int on_match(void *user, const tav_match *m) {
  sink_state *s = static_cast<sink_state *>(user);
  const std::vector<std::string> &in = s->rows->cells[m->index];
  s->cells.assign(in.begin(), in.end());
  if (m->n_matches > 0) {
    const tav_star &st = m->star;
    char id[16];
    tav_star_id(&st, id);
    s->cells.push_back(id);
    s->cells.push_back(num_text(st.ra));
    s->cells.push_back(num_text(st.dec));
    s->cells.push_back(num_text(st.pos_err));
    s->cells.push_back(num_text(st.mag));
    s->cells.push_back(num_text(st.mag_err));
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
    s->cells.resize(s->cells.size() + n_match_columns - 2);
    s->cells.push_back("");
  }
  s->cells.push_back(std::to_string(m->n_matches));
  return s->w->row(s->cells, &s->err) ? 0 : 1;
}

void on_warning(void *, int, const char *, const char *message) {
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

std::unique_ptr<tm_reader> open_reader(const char *name, tm_format from, std::string *err) {
  if (from == fmt_csv || from == fmt_tsv) return open_csv(name, from == fmt_csv ? ',' : '\t', err);
  if (from == fmt_fits) return open_fits(name, err);
  return open_votable(name, err);
}

// The kinds and widths of the text columns, from a first reading of the
// whole input (a VOTable or FITS output declares them before any row).
int scan_kinds(const tm_settings &s, tm_format from, std::vector<tm_column> *cols) {
  std::string err;
  std::unique_ptr<tm_reader> rd = open_reader(s.input.c_str(), from, &err);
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
  if (from == fmt_none) from = format_of_name(s.input);
  if (from == fmt_none) from = fmt_csv;
  if (from == fmt_fits && !fits_available()) {
    fprintf(stderr, "tavmatch: FITS tables need CFITSIO, which this build lacks\n");
    return 1;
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
    fprintf(stderr, "tavmatch: %s\n", cat ? tav_catalogue_errmsg(cat) : "out of memory");
    return 1;
  }
  tav_query *q = tav_query_new(cat);
  if (!q) {
    fprintf(stderr, "tavmatch: out of memory\n");
    return 1;
  }
  cl.q = q;
  tav_set_warnings(q, on_warning, nullptr);

  tm_format to = s.to;
  int to_stdout = s.output.empty() || s.output == "-";
  if (to == fmt_none && !to_stdout) to = format_of_name(s.output);
  if (to == fmt_none) to = from;
  if (to == fmt_fits && !fits_available()) {
    fprintf(stderr, "tavmatch: FITS tables need CFITSIO, which this build lacks\n");
    return 1;
  }
  if (to == fmt_fits && to_stdout && isatty(1)) {
    fprintf(stderr, "tavmatch: a FITS table is not written to a terminal; name an OUTPUT file\n");
    return 1;
  }

  // The output file is made beside its final name and renamed once whole.
  std::string tmp;
  FILE *out = stdout;
  if (!to_stdout) {
    struct stat sb;
    if (stat(s.output.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
      fprintf(stderr, "tavmatch: %s: not a regular file\n", s.output.c_str());
      return 1;
    }
    tmp = s.output + ".tmp" + std::to_string(getpid());
    if (to != fmt_fits) {
      out = fopen(tmp.c_str(), "wx");
      if (!out) {
        fprintf(stderr, "tavmatch: %s: %s\n", tmp.c_str(), std::strerror(errno));
        return 1;
      }
    }
  }
  auto failed = [&](const std::string &msg) {
    if (!msg.empty()) fprintf(stderr, "tavmatch: %s\n", msg.c_str());
    if (!to_stdout) {
      if (out && out != stdout) fclose(out);
      unlink(tmp.c_str());
    }
    return 1;
  };
  std::unique_ptr<tm_writer> w;
  if (to == fmt_csv || to == fmt_tsv)
    w = csv_writer(out, to == fmt_csv ? ',' : '\t');
  else if (to == fmt_votable)
    w = votable_writer(out);
  else
    w = fits_writer(to_stdout ? "-" : tmp.c_str());

  std::vector<tm_column> cols = rd->cols;
  if (to == fmt_fits || to == fmt_votable) {
    int any = 0;
    for (const tm_column &c : cols) any |= needs_infer(c);
    if (any && s.input == "-" && to == fmt_fits)
      return failed("a FITS table from a text table needs the input in a file, not standard input");
    if (any && s.input != "-" && !scan_kinds(s, from, &cols)) return failed("");
  }
  match_columns(&cols);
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
  double t0 = now(), last_shown = t0;
  long total = 0, offsky = 0;
  tm_rows rows;
  std::vector<double> ra, dec;
  sink_state ss;
  ss.w = w.get();
  ss.rows = &rows;
  ss.ncols_in = rd->cols.size();
  for (;;) {
    long el = 0;
    int got = rd->next(block_rows, &rows, &err, &el);
    if (got < 0) {
      std::string where = shown_name(s.input) + ":" + (el ? std::to_string(el) + ":" : "");
      return failed(where + " " + err);
    }
    if (got == 0) break;
    size_t n = rows.cells.size();
    ra.assign(n, NAN);
    dec.assign(n, NAN);
    for (size_t i = 0; i < n; i++) {
      for (int axis = 0; axis < 2; axis++) {
        int c = axis ? cdec : cra;
        double v = NAN;
        int r = read_coord(rows.cells[i][c], &v);
        if (r < 0) {
          std::string cell = rows.cells[i][c].substr(0, 40);
          return failed(shown_name(s.input) + ":" + std::to_string(rows.line[i]) + ": column '" +
                        rd->cols[c].name + "': '" + cell + "' is not a decimal number");
        }
        (axis ? dec : ra)[i] = r ? v : NAN;
      }
      if (!(std::isfinite(ra[i]) && std::isfinite(dec[i]) && ra[i] >= 0 && ra[i] <= 360 &&
            dec[i] >= -90 && dec[i] <= 90))
        offsky++;
    }
    ss.last_index = SIZE_MAX;
    st = tav_crossmatch(q, ra.data(), dec.data(), n, &mo, on_match, &ss);
    if (st == TAV_STOPPED) return failed(ss.err);
    if (st != TAV_OK) return failed(tav_errmsg(q));
    total += static_cast<long>(n);
    if (show && now() - last_shown > 0.5) {
      progress(total, t0, rd->done());
      last_shown = now();
    }
  }
  if (!w->end(&err)) return failed(err);
  if (out != stdout) {
    int bad = ferror(out);
    if (fclose(out) != 0 || bad) {
      out = nullptr;
      return failed(tmp + ": " + std::strerror(errno ? errno : EIO));
    }
    out = nullptr;
  } else if (fflush(stdout) != 0 || ferror(stdout)) {
    return failed(std::string("standard output: ") + std::strerror(errno ? errno : EIO));
  }
  if (!to_stdout && rename(tmp.c_str(), s.output.c_str()) != 0)
    return failed(s.output + ": " + std::strerror(errno));
  if (show) fputs("\r\033[K", stderr);
  if (!s.quiet)
    fprintf(stderr, "tavmatch: %ld rows, %ld matched, %ld without a position on the sky, %.2f s\n",
            total, ss.matched, offsky, now() - t0);
  return 0;
}
