// ids.tsv, the source map of an import with --id-column: which input row
// and identifier each stored star comes from. Written into the catalogue
// being built, region by region as the regions are packed, so that it
// appears with the rest or not at all:
//   region<TAB>number<TAB>row<TAB>source_id
// then one line per star, regions and star numbers ascending; row is the
// line of a text table or the row of a FITS table (from 1).
#include "tavmake.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static int fail(ids_writer &w, int err) {
  fprintf(stderr, "tavmake: %s: %s\n", w.path.c_str(), strerror(err));
  ids_abort(w);
  return -1;
}

int ids_begin(ids_writer &w, const outdir &o) {
  w.path = o.tmp + "/ids.tsv";
  w.out = fopen(w.path.c_str(), "w");
  if (!w.out) return fail(w, errno);
  setvbuf(w.out, nullptr, _IOFBF, 1 << 16);
  fputs("region\tnumber\trow\tsource_id\n", w.out);
  return 0;
}

int ids_region(ids_writer &w, int region, const id_src *s, int n) {
  for (int k = 0; k < n; k++) {
    fprintf(w.out, "%d\t%d\t%d\t", region, k + 1, s[k].line);
    fwrite(s[k].id.data(), 1, s[k].id.size(), w.out);
    fputc('\n', w.out);
  }
  // A failed write is told where it happens, not at the end.
  return ferror(w.out) ? fail(w, errno ? errno : EIO) : 0;
}

int ids_end(ids_writer &w) {
  int err = fflush(w.out) != 0 || ferror(w.out) ? errno : 0;
  if (fclose(w.out) != 0 && !err) err = errno;
  w.out = nullptr;
  return err ? fail(w, err) : 0;
}

void ids_abort(ids_writer &w) {
  if (w.out) fclose(w.out);
  w.out = nullptr;
}
