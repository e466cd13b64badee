// ids.tsv, the source map of an import with --id-column: which input row
// and identifier each stored star comes from. Written into the catalogue
// being built, region by region as the regions are packed, so that it
// appears with the rest or not at all:
//   region<TAB>number<TAB>row<TAB>source_id
// then one line per star, regions and star numbers ascending; row is the
// line of a text table or the row of a FITS table (from 1).
//
// Beside it ids.idx, its index (the layout is in catalog.h, beside the
// library's reader): where each region's lines start, and hash slots of
// the identifiers, so that a search reads of the map only the lines it
// needs. Built as the lines are written: one 8-byte slot per 0.75 line.
#include "tavmake.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void ids_index_begin(ids_index &x, uint64_t lines) {
  x.slots.assign(ids_slot_count(lines), 0);
  x.regions.clear();
  x.lines = 0;
  x.width = 0;
  x.region = 0;
}

static void put_be(std::vector<unsigned char> &b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) b.push_back((unsigned char)(v >> (8 * i)));
}

// The entry of the region being added, once its lines are all in.
static void close_region(ids_index &x) {
  if (!x.region) return;
  put_be(x.regions, (uint32_t)x.region, 4);
  put_be(x.regions, x.in_region, 4);
  put_be(x.regions, x.region_off, 8);
  x.region = 0;
}

void ids_index_add(ids_index &x, int region, uint64_t off, const std::string_view &id) {
  if (region != x.region) {
    close_region(x);
    x.region = region;
    x.in_region = 0;
    x.region_off = off;
  }
  x.in_region++;
  x.lines++;
  if (id.size() > x.width) x.width = (uint32_t)id.size();
  // Linear probing: the first empty slot from the identifier's own on.
  // More lines than ids_index_begin was told leave the index unfit, and
  // the library then reads the map whole.
  uint64_t n = x.slots.size(), h = ids_hash(id.data(), id.size()), i = h % n;
  if (x.lines >= n) return;
  while (x.slots[i]) i = i + 1 == n ? 0 : i + 1;
  x.slots[i] = ids_slot(h, off);
}

int ids_index_write(const std::string &path, ids_index &x, uint64_t tsv_size) {
  close_region(x);
  std::vector<unsigned char> b(ids_magic, ids_magic + 8);
  put_be(b, tsv_size, 8);
  put_be(b, x.lines, 4);
  put_be(b, x.regions.size() / ids_region_bytes, 4);
  put_be(b, x.width, 4);
  put_be(b, x.slots.size(), 4);
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "tavmake: %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  fwrite(b.data(), 1, b.size(), out);
  fwrite(x.regions.data(), 1, x.regions.size(), out);
  for (size_t i = 0; i < x.slots.size(); i += 8192) {
    b.clear();
    for (size_t k = i; k < x.slots.size() && k < i + 8192; k++) put_be(b, x.slots[k], 8);
    fwrite(b.data(), 1, b.size(), out);
  }
  int err = fflush(out) != 0 || ferror(out) ? errno : 0;
  if (fclose(out) != 0 && !err) err = errno;
  std::vector<uint64_t>().swap(x.slots);
  if (err) {
    fprintf(stderr, "tavmake: %s: %s\n", path.c_str(), strerror(err));
    return -1;
  }
  return 0;
}

static int fail(ids_writer &w, int err) {
  fprintf(stderr, "tavmake: %s: %s\n", w.path.c_str(), strerror(err));
  ids_abort(w);
  return -1;
}

int ids_begin(ids_writer &w, const outdir &o, uint64_t lines) {
  w.path = o.tmp + "/ids.tsv";
  w.out = fopen(w.path.c_str(), "w");
  if (!w.out) return fail(w, errno);
  setvbuf(w.out, nullptr, _IOFBF, 1 << 16);
  static const char head[] = "region\tnumber\trow\tsource_id\n";
  fputs(head, w.out);
  w.off = sizeof head - 1;
  ids_index_begin(w.index, lines);
  return 0;
}

int ids_region(ids_writer &w, int region, const id_src *s, int n) {
  for (int k = 0; k < n; k++) {
    ids_index_add(w.index, region, w.off, s[k].id);
    int lead = fprintf(w.out, "%d\t%d\t%d\t", region, k + 1, s[k].line);
    fwrite(s[k].id.data(), 1, s[k].id.size(), w.out);
    fputc('\n', w.out);
    w.off += (uint64_t)(lead > 0 ? lead : 0) + s[k].id.size() + 1;
  }
  // A failed write is told where it happens, not at the end.
  return ferror(w.out) ? fail(w, errno ? errno : EIO) : 0;
}

int ids_end(ids_writer &w) {
  int err = fflush(w.out) != 0 || ferror(w.out) ? errno : 0;
  if (fclose(w.out) != 0 && !err) err = errno;
  w.out = nullptr;
  if (err) return fail(w, err);
  std::string idx = w.path.substr(0, w.path.size() - 4) + ".idx";
  return ids_index_write(idx, w.index, w.off);
}

void ids_abort(ids_writer &w) {
  if (w.out) fclose(w.out);
  w.out = nullptr;
}
