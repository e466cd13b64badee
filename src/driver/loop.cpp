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
static int read_query(int *again) {
  if (!std::fgets(line, line_max, input)) {
    if (std::ferror(input)) {
      std::fflush(stdout);
      std::perror(input_name);
      return -2;
    }
    return -1;
  }
  if (is_quit(line)) return -1;
  *again = 1;
  if (char *nl = std::strchr(line, '\n')) *nl = '\0';
  if (set.verbose) std::printf("!...I got '%s'", line);
  if (is_punct((unsigned char)line[0])) {
    if (set.verbose) std::printf("\t# (ignored)\n");
    else std::printf("%s\n", line);
    return 0;
  }
  if (set.id_mode) {
    parse_id(line, &qry);
    if (set.verbose) std::printf("\t= %05d%05d\n", qry.reg, qry.num);
    return 1;
  }
  if (read_pos(line, &qry.ra, &qry.dec) != 1) {
    std::printf("!***Can't interpret '%s'\n", line);
    return 0;
  }
  if (set.verbose) std::printf("\t= %08.4f%+8.4f\n", qry.ra, qry.dec);
  return 1;
}

// The header line and, in position mode, the asked position written as a
// star line with "#" over the identifier.
static void print_header() {
  prttav(set.out_fmt, set.epoch_mode, nullptr);
  if (set.id_mode) return;
  tavrec r;
  std::memset(&r, 0, sizeof r);
  r.ra = qry.ra;
  r.dec = qry.dec;
  char *s = tav2a(set.out_fmt, set.epoch_mode, &r);
  size_t n = std::strlen(s);
  for (size_t k = 0; k < 10 && k < n; k++) s[k] = k ? ' ' : '#';
  std::printf("%s\n", s);
}

int query_loop() {
  int again = 1;
  int reading = set.id_mode == 1 || (set.id_mode == 0 && !set.position_given);
  for (;;) {
    if (--again < 0) break;
    // The output of the turn before is delivered before the next line is
    // read: a failed write ends the run now, not after the whole input.
    if (check_output()) return 1;
    qry.n_printed = qry.n_tested = qry.n_regions = 0;
    reset_list();
    if (reading) {
      int r = read_query(&again);
      if (r == -2) return 1;
      if (r < 0) break;
      if (r == 0) continue;
    }
    if (set.want_header) print_header();
    if (search()) return 1;
    flush_list();
    if (set.max_out < qry.n_printed)
      std::printf("####Output truncated to %d records (-n option)\n", set.max_out);
    if (set.verbose)
      std::printf("!---Tested %ld stars in %d regions\n", (long)qry.n_tested, qry.n_regions);
    if (!set.position_given) std::printf("\n");
  }
  return 0;
}
