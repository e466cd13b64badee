// The truth file: every star of a built catalogue as the search decodes
// it, read back through find_reg, get_header and decode_c. One line per
// star, regions in number order, stars in file order:
//   reg num ra dec pos_e mag mag_e band cls plate epoch mu
// doubles with %.17g, floats with %.9g (both read back exactly); plate is
// the decoded text with each blank written as '_', or "-" when empty.
#include "tavmake.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static int fail(const char *what, const char *why) {
  fprintf(stderr, "tavmake: %s: %s\n", what, why);
  return -1;
}

int write_truth(const std::string &dir, const char *truth) {
  FILE *out = fopen(truth, "w");
  if (!out) return fail(truth, strerror(errno));
  static char obuf[1 << 20];
  setvbuf(out, obuf, _IOFBF, sizeof obuf);
  setenv("TAVDAT", dir.c_str(), 1);
  std::vector<unsigned char> data;
  int rc = 0;
  for (int r = 1; r <= n_regions && rc == 0; r++) {
    char path[path_max];
    if (!find_reg(path, r)) {
      rc = -1;
      break;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
      rc = fail(path, strerror(errno));
      break;
    }
    tavhdr h;
    if (!get_header(fd, &h)) {
      close(fd);
      rc = fail(path, header_fault() ? header_fault() : "no header");
      break;
    }
    data.clear();
    unsigned char buf[1 << 16];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + got);
    close(fd);
    if (got < 0) {
      rc = fail(path, strerror(errno));
      break;
    }
    for (size_t at = 0; at + rec_size <= data.size(); at += rec_size) {
      tavrec s;
      memset(&s, 0, sizeof s);
      decode_c(&data[at], &h, &s);
      char plate[5];
      for (int i = 0; i < 5; i++) plate[i] = s.plate[i] == ' ' ? '_' : s.plate[i];
      fprintf(out, "%d %d %.17g %.17g %.9g %.9g %.9g %d %d %s %.9g %c\n", s.reg,
              s.num, s.ra, s.dec, (double)s.pos_e, (double)s.mag,
              (double)s.mag_e, s.band, s.cls, plate[0] ? plate : "-",
              (double)s.epoch, s.mu);
    }
  }
  if (fclose(out) != 0 && rc == 0) rc = fail(truth, strerror(errno));
  if (rc) remove(truth);
  return rc;
}
