// ids.tsv, the source map of an import with --id-column: which input row
// and identifier each stored star comes from. Written into the catalogue
// being built, so that it appears with the rest or not at all:
//   region<TAB>number<TAB>row<TAB>source_id
// then one line per star, regions and star numbers ascending; row is the
// line of a text table or the row of a FITS table (from 1).
#include "tavmake.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int write_ids(const outdir &o, const std::vector<std::vector<star>> &stars,
              const std::vector<row> &rows) {
  std::string path = o.tmp + "/ids.tsv";
  FILE *out = fopen(path.c_str(), "w");
  if (!out) {
    fprintf(stderr, "tavmake: %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  static char obuf[1 << 16];
  setvbuf(out, obuf, _IOFBF, sizeof obuf);
  fputs("region\tnumber\trow\tsource_id\n", out);
  for (size_t r = 0; r < stars.size(); r++)
    for (size_t k = 0; k < stars[r].size(); k++) {
      const row &w = rows[(size_t)stars[r][k].src];
      fprintf(out, "%zu\t%zu\t%d\t", r + 1, k + 1, w.line);
      fwrite(w.id.data(), 1, w.id.size(), out);
      fputc('\n', out);
    }
  int err = fflush(out) != 0 || ferror(out) ? errno : 0;
  if (fclose(out) != 0 && !err) err = errno;
  if (err) {
    fprintf(stderr, "tavmake: %s: %s\n", path.c_str(), strerror(err));
    return -1;
  }
  return 0;
}
