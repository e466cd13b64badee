// ids.tsv, the source map of an import with --id-column: which input row
// and identifier each stored star comes from. Written into the catalogue
// being built, so that it appears with the rest or not at all:
//   region<TAB>number<TAB>row<TAB>source_id
// then one line per star, regions and star numbers ascending; row is the
// line of a text table or the row of a FITS table (from 1).
//
// Beside it ids.idx, its index (the layout is in catalog.h, beside the
// library's reader): where each region's lines start, and hash slots of
// the identifiers, so that a search maps the map and reads only the lines
// it needs. Built as the lines are written: 8 bytes per slot, about 11
// bytes of memory per star.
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

// The region entry of the region being added, once its lines are all in.
static void close_region(ids_index &x) {
  if (!x.region) return;
  put_be(x.regions, (uint32_t)x.region, 4);
  put_be(x.regions, x.in_region, 4);
  put_be(x.regions, x.region_off, 8);
}

void ids_index_add(ids_index &x, int region, uint64_t off, const std::string &id) {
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
  uint64_t n = x.slots.size(), h = ids_hash(id.data(), id.size()), i = h % n;
  while (x.slots[i]) i = i + 1 == n ? 0 : i + 1;
  x.slots[i] = ids_slot(h, off);
}

int ids_index_write(const std::string &path, ids_index &x, uint64_t tsv_size) {
  close_region(x);
  x.region = 0;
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
  uint64_t lines = 0, off = 0;
  for (const std::vector<star> &s : stars) lines += s.size();
  ids_index x;
  ids_index_begin(x, lines);
  static const char head[] = "region\tnumber\trow\tsource_id\n";
  fputs(head, out);
  off += sizeof head - 1;
  for (size_t r = 0; r < stars.size(); r++)
    for (size_t k = 0; k < stars[r].size(); k++) {
      const row &w = rows[(size_t)stars[r][k].src];
      ids_index_add(x, (int)(r + 1), off, w.id);
      char lead[48];
      int n = snprintf(lead, sizeof lead, "%zu\t%zu\t%d\t", r + 1, k + 1, w.line);
      fwrite(lead, 1, (size_t)n, out);
      fwrite(w.id.data(), 1, w.id.size(), out);
      fputc('\n', out);
      off += (uint64_t)n + w.id.size() + 1;
    }
  int err = fflush(out) != 0 || ferror(out) ? errno : 0;
  if (fclose(out) != 0 && !err) err = errno;
  if (err) {
    fprintf(stderr, "tavmake: %s: %s\n", path.c_str(), strerror(err));
    return -1;
  }
  return ids_index_write(o.tmp + "/ids.idx", x, off);
}
