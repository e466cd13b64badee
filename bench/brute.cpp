// The brute-force baseline: answers cone searches by decoding every record
// of the catalogue with the search's own decode_c and dispos, without the
// region tables' selection or the packed pre-filter.
//
//   bench_brute DIR RADIUS QUERIES   one line per query: the number of
//                                    stars within RADIUS arcmin, with
//                                    magnitudes 0 to 25 (the defaults)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <string>

#include "tav.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_brute DIR RADIUS QUERIES\n");
    return 2;
  }
  static tavtables tables;
  std::string msg;
  if (load_tables(&tables, argv[1], &msg)) {
    std::fprintf(stderr, "%s\n", msg.c_str());
    return 1;
  }
  std::vector<int> regs;
  const tavreg *chunk;
  static tavcursor cur;
  for (int k; (k = next_chunk(&tables, &cur, &chunk)) > 0;)
    for (int i = 0; i < k; i++) regs.push_back(chunk[i].rnum);
  double rad = std::atof(argv[2]);
  FILE *q = std::fopen(argv[3], "r");
  if (!q) {
    std::perror(argv[3]);
    return 1;
  }
  static unsigned char blk[rec_size * block_recs];
  char text[line_max];
  char path[path_max];
  while (std::fgets(text, sizeof text, q)) {
    text[std::strcspn(text, "\n")] = 0;
    double ra, dec;
    if (to_d(text, &ra, &dec) != 1) continue;
    long found = 0;
    for (int r : regs) {
      if (!region_path(path, argv[1], r)) continue;
      int fd = open(path, O_RDONLY);
      if (fd < 0) continue;
      tavhdr h;
      static tavhbuf hb;
      if (!get_header(fd, &h, &hb)) {
        close(fd);
        continue;
      }
      tavrec s;
      long got;
      while ((got = read(fd, blk, sizeof blk)) > 0) {
        for (long j = 0; j + rec_size <= got; j += rec_size) {
          decode_c(blk + j, &h, &s);
          double d;
          dispos(&ra, &dec, &s.ra, &s.dec, &d);
          if (d <= rad && s.mag >= 0 && s.mag <= 25) found++;
        }
      }
      close(fd);
    }
    std::printf("%ld\n", found);
  }
  std::fclose(q);
  return 0;
}
