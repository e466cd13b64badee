// The command line, read once from left to right into the settings and
// into a query given on the command line.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tav/driver.h"

static void echo(const tavctx *c, const char *w) {
  if (c->set.verbose) std::printf(" %s", w);
}

// Is argument `a` an option: a "-" followed by a letter of the table.
static int is_option(const char *a) {
  return a[0] == '-' && a[1] != '\0' && std::strchr("cefghHmnprsv?", a[1]);
}

static char *next_word(const tavctx *c) { return c->cur + 1 < c->argc ? c->argv[c->cur + 1] : nullptr; }

// Gathers the following words into the line buffer, each followed by a
// blank, up to the first word that `stop` says ends the gathering.
// Returns the number of words gathered, or -1 after printing `too_long`
// for a text of more than 255 characters.
static int gather(tavctx *c, int (*stop)(const char *), const char *too_long) {
  int n = 0;
  size_t len = 0;
  char *line = c->line;
  line[0] = '\0';
  for (char *w; (w = next_word(c)) && !stop(w); n++) {
    c->cur++;
    echo(c, w);
    size_t wl = std::strlen(w);
    if (len + wl + 1 > (size_t)line_max - 1) {
      std::fprintf(stderr, "%s", too_long);
      return -1;
    }
    std::memcpy(line + len, w, wl);
    line[len + wl] = ' ';
    len += wl + 1;
    line[len] = '\0';
  }
  return n;
}

static int dash_letter(const char *w) { return w[0] == '-' && is_alpha((unsigned char)w[1]); }
static int dash(const char *w) { return w[0] == '-'; }

// Each option's reader returns go_on or the status to end with, as
// read_args does.
static int opt_c(tavctx *c) {
  int n = gather(c, dash_letter, "****Coordinates (-c) text longer than 255 characters\n");
  if (n < 0) return 1;
  if (n == 0) return go_on;
  cut_at_letter(c->line);
  if (read_pos(c->line, &c->qry.ra, &c->qry.dec) != 1) {
    std::fprintf(stderr, "****Coordinates (-c) error in %s\n", c->line);
    return 1;
  }
  c->set.position_given = 1;
  return go_on;
}

static int opt_r(tavctx *c) {
  int n = gather(c, dash, "****Radius (-r) text longer than 255 characters\n");
  if (n < 0) return 1;
  if (n == 0) {
    std::fprintf(stderr, "****Radius (-r) value not provided\n");
    return 1;
  }
  read_radii(c->line, &c->set.rad_lo, &c->set.rad_hi);
  c->set.radius_given = 1;
  return go_on;
}

static int opt_f(tavctx *c) {
  char *w = next_word(c);
  if (!w) return go_on;
  c->cur++;
  echo(c, w);
  if (std::strcmp(w, "-") != 0) {
    FILE *f = std::fopen(w, "r");
    if (!f) {
      std::perror(w);
      return 1;
    }
    if (c->input != stdin) std::fclose(c->input);
    c->input = f;
    c->input_name = w;
  }
  c->set.file_given = 1;
  return go_on;
}

static void opt_g(tavctx *c) {
  c->set.id_mode = 1;
  char *w = next_word(c);
  if (w && is_digit((unsigned char)w[0])) {
    c->cur++;
    echo(c, w);
    parse_id(w, &c->qry);
    c->set.id_mode = 2;
  }
}

// "-" or "+" followed by a digit, or by "." and a digit: a magnitude
// brighter than 0 (no option letter is a digit, so none is taken).
static int signed_number(const char *w) {
  if (w[0] != '-' && w[0] != '+') return 0;
  const char *p = w[1] == '.' ? w + 2 : w + 1;
  return is_digit((unsigned char)*p);
}

static void opt_m(tavctx *c) {
  float *lim[2] = {&c->set.mag_lo, &c->set.mag_hi};
  for (int k = 0; k < 2; k++) {
    char *w = next_word(c);
    if (!w || !(is_digit((unsigned char)w[0]) || signed_number(w))) return;
    c->cur++;
    echo(c, w);
    *lim[k] = to_float(to_num(w));
  }
}

// -n and -p: the next word, whatever it is.
static void opt_int(tavctx *c, int *dst) {
  char *w = next_word(c);
  if (!w) return;
  c->cur++;
  echo(c, w);
  *dst = to_int(w);
}

static void opt_s(tavctx *c) {
  char *w = next_word(c);
  int v = w ? to_int(w) : 0;
  if (v == 0) {
    c->set.sort_col = 11;
    return;
  }
  c->cur++;
  echo(c, w);
  c->set.sort_col = v;
}

static void opt_v(tavctx *c, const char *a) {
  std::printf("!###Options: %s", a);
  c->set.verbose = a[2] ? 2 : 1;
  std::fprintf(stderr, "----Path for files: TAVBIN=%s, TAVDAT=%s\n", c->bin_dir.c_str(),
               c->dat_dir.c_str());
}

static int help(int which) {
  print_help(which);
  return 0;
}

// The first argument, when it is no option, is a position, optionally
// followed by an outer and an inner radius, and nothing else.
static int positional(tavctx *c, char *a) {
  if (a[0] == '?') return help(0);
  // A word read as a position off the sky is refused as it stands: read
  // again as the first of two numbers it would name another place.  to_d
  // may move a sign within its text, so it reads a copy.
  std::string word(a);
  double w_ra, w_dec;
  int one_word = to_d(&word[0], &w_ra, &w_dec) == 1;
  if (one_word && !in_sky(w_ra, w_dec)) {
    std::fprintf(stderr, "****Can't interpret argument '%s'\n", a);
    return 1;
  }
  if (one_word) {
    c->qry.ra = w_ra;
    c->qry.dec = w_dec;
  } else {
    char *b = next_word(c);
    if (!b) {
      std::fprintf(stderr, "****Can't interpret argument '%s'\n", a);
      return 1;
    }
    double ra = to_num(a), dec = to_num(b);
    if (!in_sky(ra, dec)) {
      std::fprintf(stderr, "****Can't interpret argument '%s %s'\n", a, b);
      return 1;
    }
    c->qry.ra = ra;
    c->qry.dec = dec;
    c->cur++;
  }
  c->set.position_given = 1;
  if (char *w = next_word(c)) {
    c->cur++;
    c->set.rad_hi = to_num(w);
    c->set.radius_given = 1;
    if ((w = next_word(c))) {
      c->cur++;
      c->set.rad_lo = to_num(w);
    }
  }
  if (c->cur + 1 < c->argc) {
    std::fprintf(stderr, "****Can't interpret argument(s)");
    while (char *w = next_word(c)) {
      c->cur++;
      std::fprintf(stderr, " %s", w);
    }
    std::fprintf(stderr, "\n");
    return 1;
  }
  return go_on;
}

int read_args(tavctx *c, int argc, char **argv) {
  c->argc = argc;
  c->argv = argv;
  for (c->cur = 1; c->cur < argc; c->cur++) {
    char *a = argv[c->cur];
    echo(c, a);
    int st = go_on;
    if (!is_option(a)) {
      if (c->cur != 1) {
        std::fprintf(stderr, "****Unknown option: %s\n", a);
        return 1;
      }
      st = positional(c, a);
      if (st != go_on) return st;
      continue;
    }
    switch (a[1]) {
      case 'c': st = opt_c(c); break;
      case 'e': c->set.epoch_mode = a[2] ? 3 : 1; break;
      case 'f': st = opt_f(c); break;
      case 'g': opt_g(c); break;
      case 'h':
        if (std::strcmp(a, "-help") == 0) return help(0);
        c->set.want_header = 1;
        break;
      case 'H': return help(1);
      case 'm': opt_m(c); break;
      case 'n': opt_int(c, &c->set.max_out); break;
      case 'p': opt_int(c, &c->set.out_fmt); break;
      case 'r': st = opt_r(c); break;
      case 's': opt_s(c); break;
      case 'v': opt_v(c, a); break;
      case '?': return help(0);
    }
    if (st != go_on) return st;
  }
  return go_on;
}
