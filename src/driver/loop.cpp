// The query loop: one query per turn, from the command line or one per
// line of the query input; and parse_id, the reading of an identifier.
#include <cstring>

#include "tav/driver.h"

int parse_id(const char *text, query *q) {
  const char *p = text;
  q->reg = 0;
  q->num = 0;
  while (is_space((unsigned char)*p)) p++;
  for (int k = 0; k < 5 && is_digit((unsigned char)*p); k++, p++)
    q->reg = 10 * q->reg + (*p - '0');
  if (*p == '-') p++;
  for (int k = 0; k < 5 && is_digit((unsigned char)*p); k++, p++)
    q->num = 10 * q->num + (*p - '0');
  return (int)(p - text);
}

// "quit" in first place ends the input: exactly in the Windows build,
// in any case in the Unix build.
static int is_quit(const char *s) {
  const char *q = "quit";
  for (int k = 0; k < 4; k++) {
    int c = (unsigned char)s[k];
    if (!tav_windows && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != q[k]) return 0;
  }
  return 1;
}

// Reads and interprets the next query line.  Returns 1 when a query is
// ready, 0 when the turn ends without a search, -1 at the end of input,
// -2 after a read error (reported).
static int read_query(tavctx *c, int *again) {
  if (!std::fgets(c->line, line_max, c->input)) {
    if (std::ferror(c->input)) {
      std::fflush(stdout);
      std::perror(c->input_name);
      return -2;
    }
    return -1;
  }
  if (is_quit(c->line)) return -1;
  *again = 1;
  if (char *nl = std::strchr(c->line, '\n')) *nl = '\0';
  if (c->set.verbose) std::printf("!...I got '%s'", c->line);
  if (is_punct((unsigned char)c->line[0])) {
    if (c->set.verbose) std::printf("\t# (ignored)\n");
    else std::printf("%s\n", c->line);
    return 0;
  }
  if (c->set.id_mode) {
    parse_id(c->line, &c->qry);
    if (c->set.verbose) std::printf("\t= %05d%05d\n", c->qry.reg, c->qry.num);
    return 1;
  }
  if (read_pos(c->line, &c->qry.ra, &c->qry.dec) != 1) {
    std::printf("!***Can't interpret '%s'\n", c->line);
    return 0;
  }
  if (c->set.verbose) std::printf("\t= %08.4f%+8.4f\n", c->qry.ra, c->qry.dec);
  return 1;
}

// The header line and, in position mode, the asked position written as a
// star line with "#" over the identifier.
static void print_header(const tavctx *c) {
  prttav(c->set.out_fmt, c->set.epoch_mode, nullptr);
  if (c->set.id_mode) return;
  tavrec r;
  std::memset(&r, 0, sizeof r);
  r.ra = c->qry.ra;
  r.dec = c->qry.dec;
  char *s = tav2a(c->set.out_fmt, c->set.epoch_mode, &r);
  size_t n = std::strlen(s);
  for (size_t k = 0; k < 10 && k < n; k++) s[k] = k ? ' ' : '#';
  std::printf("%s\n", s);
}

int query_loop(tavctx *c) {
  int again = 1;
  int reading = c->set.id_mode == 1 || (c->set.id_mode == 0 && !c->set.position_given);
  for (;;) {
    if (--again < 0) break;
    // The output of the turn before is delivered before the next line is
    // read: a failed write ends the run now, not after the whole input.
    if (check_output()) return 1;
    c->qry.n_printed = c->qry.n_tested = c->qry.n_regions = 0;
    if (reading) {
      int r = read_query(c, &again);
      if (r == -2) return 1;
      if (r < 0) break;
      if (r == 0) continue;
    }
    if (c->set.want_header) print_header(c);
    if (search(c)) return 1;
    if (c->set.max_out < c->qry.n_printed)
      std::printf("####Output truncated to %d records (-n option)\n", c->set.max_out);
    if (c->set.verbose)
      std::printf("!---Tested %ld stars in %d regions\n", (long)c->qry.n_tested, c->qry.n_regions);
    if (!c->set.position_given) std::printf("\n");
  }
  return 0;
}
