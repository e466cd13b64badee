// The source map: ids.tsv beside the catalogue, written by tavmake import
// --id-column, from each stored star to the importer's own identifier.
// Lines "region<TAB>number<TAB>row<TAB>source_id" after a header line,
// sorted by region and number.
//
// With its index beside it (ids.idx, tavmake writes both; the layout is
// in catalog.h) the map is not read at the open: the open checks the
// index against the map and keeps both open, the lines of a region are
// read into memory by one read when one of its stars is first asked for,
// and an identifier is found through the index's hash slots, a read or
// two.  So a map of millions of lines opens at once and costs the memory
// of the regions a program touches.  A map without an index (written
// before there were any, or by hand), or whose index does not match it,
// is read whole at the open, as it always was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tav/api.h"

// The lines of one region of a map read through its index, read on first use.
struct tavsrcblock {
  int32_t first = 0;             // the star number of the first line
  int dense = 1;                 // numbers are first, first + 1, ...: no search
  std::vector<int32_t> numbers;  // the lines' star numbers (when not dense)
  std::vector<uint32_t> offs;    // each line's identifier in text, NUL-terminated
  std::string text;
};

struct tavsources {
  size_t width = 1;  // the longest identifier, at least 1
  // A map read whole.
  struct entry {
    int32_t region, number;
    uint32_t off;  // into text, NUL-terminated
  };
  std::vector<entry> by_star;  // by region and number
  std::vector<uint32_t> by_id; // indexes of by_star, by identifier text
  std::string text;
  // A map read on demand through its index.
  int indexed = 0;
  int tsv_fd = -1, idx_fd = -1;
  uint64_t tsv_size = 0;
  mutable tav_mutex io;  // reads take turns where read_at moves the file's position
  struct region {
    int32_t region;
    uint32_t lines;
    uint64_t off, end;  // its lines in ids.tsv
  };
  std::vector<region> regions;
  std::vector<int32_t> at_region;  // by region number: its entry, -1 none
  uint64_t slots = 0, slot_off = 0;  // the slots and where they start in ids.idx
  std::unique_ptr<std::atomic<tavsrcblock *>[]> blocks;  // by entry, nullptr until read
  ~tavsources() {
    for (size_t k = 0; indexed && k < regions.size(); k++) delete blocks[k].load();
    if (tsv_fd >= 0) close_data(tsv_fd);
    if (idx_fd >= 0) close_data(idx_fd);
  }
};

static const char header[] = "region\tnumber\trow\tsource_id";
constexpr size_t map_line_max = 511;  // bytes of a line, its end not counted

// The digits from p up to end, nothing else, as a number (at most 9 of them).
static int whole(const char *p, const char *end, long *v) {
  if (p == end || end - p > 9) return 0;
  long x = 0;
  for (; p < end; p++) {
    if (*p < '0' || *p > '9') return 0;
    x = 10 * x + (*p - '0');
  }
  *v = x;
  return 1;
}

// One line of the map, p to end without its line end: nullptr with its
// region, star number and identifier (*id up to end), or the reason it is
// not a line of a source map.
static const char *parse_line(const char *p, const char *end, long *reg, long *num, const char **id) {
  if (std::memchr(p, '\0', (size_t)(end - p))) return "a NUL byte";
  const char *b = static_cast<const char *>(std::memchr(p, '\t', (size_t)(end - p)));
  const char *c = b ? static_cast<const char *>(std::memchr(b + 1, '\t', (size_t)(end - b - 1))) : nullptr;
  const char *d = c ? static_cast<const char *>(std::memchr(c + 1, '\t', (size_t)(end - c - 1))) : nullptr;
  if (!d) return "not four fields separated by tabs";
  if (!whole(p, b, reg) || !whole(b + 1, c, num) || *reg < 1 || *reg > 99999 || *num < 0 ||
      *num > 99999)
    return "not a region 1 to 99999 and a star 0 to 99999";
  *id = d + 1;
  return nullptr;
}

// ---- a map read whole --------------------------------------------------

static int load_whole(const std::string &path, tavsources *s, std::string *msg) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *msg = sys_message(path.c_str(), errno);
    return TAV_ERROR;
  }
  char line[map_line_max + 1];
  long n = 0;
  const char *bad = nullptr;
  for (;;) {
    // A byte that no line holds, so that a NUL inside a line shows: its
    // line end lies past the text fgets seems to give.
    std::memset(line, 1, sizeof line);
    if (!std::fgets(line, sizeof line, f)) break;
    n++;
    size_t len = std::strlen(line);
    const char *nl = static_cast<const char *>(std::memchr(line, '\n', sizeof line - 1));
    if (nl && (size_t)(nl - line) >= len) { bad = "a NUL byte"; break; }
    if (len && line[len - 1] == '\n') line[--len] = '\0';
    else if (!std::feof(f)) { bad = "a line longer than any identifier"; break; }
    if (n == 1) {
      if (std::strcmp(line, header) != 0) { bad = "not the header line of a source map"; break; }
      continue;
    }
    long reg, num;
    const char *id;
    if ((bad = parse_line(line, line + len, &reg, &num, &id))) break;
    s->by_star.push_back({(int32_t)reg, (int32_t)num, (uint32_t)s->text.size()});
    s->text.append(id);
    s->text.push_back('\0');
    if (std::strlen(id) > s->width) s->width = std::strlen(id);
  }
  int err = std::ferror(f);
  std::fclose(f);
  if (err) {
    *msg = sys_message(path.c_str(), EIO);
    return TAV_IO;
  }
  if (!bad && n == 0) bad = "no header line";
  if (bad) {
    char where[40];
    std::snprintf(where, sizeof where, ":%ld: ", n);
    *msg = path + where + bad;
    return TAV_DAMAGED;
  }
  auto star_less = [](const tavsources::entry &x, const tavsources::entry &y) {
    return x.region != y.region ? x.region < y.region : x.number < y.number;
  };
  if (!std::is_sorted(s->by_star.begin(), s->by_star.end(), star_less))
    std::stable_sort(s->by_star.begin(), s->by_star.end(), star_less);
  s->by_id.resize(s->by_star.size());
  for (uint32_t i = 0; i < s->by_id.size(); i++) s->by_id[i] = i;
  const char *t = s->text.data();
  std::stable_sort(s->by_id.begin(), s->by_id.end(), [&](uint32_t x, uint32_t y) {
    return std::strcmp(t + s->by_star[x].off, t + s->by_star[y].off) < 0;
  });
  return TAV_OK;
}

// ---- a map read through its index --------------------------------------

// n bytes at off of fd, all of them or 0.
static int read_exact(const tavsources *s, int fd, uint64_t off, void *buf, size_t n) {
  if (read_at_shared) return read_at(fd, (int64_t)off, buf, (int64_t)n) == (int64_t)n;
  tav_guard g(s->io);
  return read_at(fd, (int64_t)off, buf, (int64_t)n) == (int64_t)n;
}

// Takes the map (fd, size bytes) with its index at idx_path when the index
// describes this very map; 0 (nothing kept, fd still the caller's) when it
// does not.
static int open_indexed(tavsources *s, int fd, int64_t size, const std::string &idx_path) {
  int64_t isize = 0;
  int ifd = open_data(idx_path.c_str(), nullptr, &isize);
  if (ifd < 0) return 0;
  unsigned char h[ids_head];
  const size_t head_line = sizeof header;  // with its line end
  char first[sizeof header];
  if (isize < ids_head || !read_exact(s, ifd, 0, h, sizeof h) ||
      !read_exact(s, fd, 0, first, sizeof first)) {
    close_data(ifd);
    return 0;
  }
  uint64_t n = be_get(h + 16, 4), r = be_get(h + 20, 4), width = be_get(h + 24, 4),
           slots = be_get(h + 28, 4);
  std::vector<unsigned char> table;
  int ok = std::memcmp(h, ids_magic, 8) == 0 && be_get(h + 8, 8) == (uint64_t)size &&
           width <= map_line_max && slots > n && r <= n && r <= 99999 &&
           (uint64_t)isize == ids_head + ids_region_bytes * r + 8 * slots &&
           std::memcmp(first, header, head_line - 1) == 0 && first[head_line - 1] == '\n';
  if (ok) {
    table.resize((size_t)(ids_region_bytes * r));
    ok = read_exact(s, ifd, ids_head, table.data(), table.size());
  }
  // The regions, checked against the map's size: one after the other from
  // the header line on, their lines in order up to the end.
  uint64_t lines = 0;
  if (ok) s->regions.resize((size_t)r);
  for (uint64_t k = 0; ok && k < r; k++) {
    const unsigned char *e = table.data() + ids_region_bytes * k;
    tavsources::region &g = s->regions[k];
    uint64_t reg = be_get(e, 4);
    g.region = (int32_t)reg;
    g.lines = (uint32_t)be_get(e + 4, 4);
    g.off = be_get(e + 8, 8);
    lines += g.lines;
    ok = reg >= 1 && reg <= 99999 && g.lines > 0 && g.off < (uint64_t)size &&
         (k ? reg > (uint64_t)s->regions[k - 1].region && g.off > s->regions[k - 1].off
            : g.off == head_line);
    if (ok && k) s->regions[k - 1].end = g.off;
  }
  if (!ok || lines != n) {
    close_data(ifd);
    s->regions.clear();
    return 0;
  }
  if (r) s->regions[r - 1].end = (uint64_t)size;
  s->at_region.assign(r ? (size_t)s->regions[r - 1].region + 1 : 0, -1);
  for (size_t k = 0; k < r; k++) s->at_region[(size_t)s->regions[k].region] = (int32_t)k;
  s->blocks.reset(new std::atomic<tavsrcblock *>[r ? r : 1]);
  for (size_t k = 0; k < r; k++) s->blocks[k].store(nullptr, std::memory_order_relaxed);
  s->slots = slots;
  s->slot_off = ids_head + ids_region_bytes * r;
  s->width = width ? (size_t)width : 1;
  s->tsv_size = (uint64_t)size;
  s->tsv_fd = fd;
  s->idx_fd = ifd;
  s->indexed = 1;
  return 1;
}

// The lines of region entry k, read into a block.  A line that is not a
// source map line ends it there: the open no longer reads every line, and
// the lines before it keep their identifiers.
static tavsrcblock *read_block(const tavsources *s, size_t k) {
  const tavsources::region &g = s->regions[k];
  std::unique_ptr<tavsrcblock> b(new tavsrcblock);
  // From the line end before the region's first line.
  std::string raw((size_t)(g.end - g.off + 1), '\0');
  if (!read_exact(s, s->tsv_fd, g.off - 1, &raw[0], raw.size()) || raw[0] != '\n')
    return b.release();
  b->offs.reserve(g.lines);
  const char *p = raw.data() + 1, *stop = raw.data() + raw.size();
  long prev = -1;
  for (uint32_t i = 0; i < g.lines && p < stop; i++) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', (size_t)(stop - p)));
    const char *end = nl ? nl : stop;
    long reg, num;
    const char *id;
    if ((size_t)(end - p) > map_line_max || parse_line(p, end, &reg, &num, &id) || reg != g.region ||
        num < prev)
      break;
    if (b->offs.empty()) b->first = (int32_t)num;
    if (num != b->first + (long)b->offs.size()) b->dense = 0;
    b->numbers.push_back((int32_t)num);
    b->offs.push_back((uint32_t)b->text.size());
    b->text.append(id, (size_t)(end - id));
    b->text.push_back('\0');
    prev = num;
    p = end + 1;
  }
  if (b->dense) std::vector<int32_t>().swap(b->numbers);
  b->text.shrink_to_fit();
  return b.release();
}

// Region entry k's block, read by the first thread that asks.
static const tavsrcblock *block_of(const tavsources *s, size_t k) {
  tavsrcblock *b = s->blocks[k].load(std::memory_order_acquire);
  if (b) return b;
  tavsrcblock *mine = read_block(s, k), *none = nullptr;
  if (s->blocks[k].compare_exchange_strong(none, mine, std::memory_order_acq_rel)) return mine;
  delete mine;  // another thread's came first
  return none;
}

// Whether the line at off of the map is a source map line of identifier
// id (len bytes), with its region and star number.
static int line_is(const tavsources *s, uint64_t off, const char *id, size_t len, long *reg, long *num) {
  if (off < 1 || off >= s->tsv_size) return 0;
  char buf[map_line_max + 2];
  uint64_t want = s->tsv_size - off + 1 < sizeof buf ? s->tsv_size - off + 1 : sizeof buf;
  if (!read_exact(s, s->tsv_fd, off - 1, buf, (size_t)want) || buf[0] != '\n') return 0;
  const char *p = buf + 1, *stop = buf + want;
  const char *nl = static_cast<const char *>(std::memchr(p, '\n', (size_t)(stop - p)));
  if (!nl && want == sizeof buf) return 0;  // longer than any line
  const char *end = nl ? nl : stop, *at;
  return !parse_line(p, end, reg, num, &at) && (size_t)(end - at) == len &&
         std::memcmp(at, id, len) == 0;
}

// The stars of identifier id through the index's slots: every line in the
// slots from the identifier's on, up to an empty one, whose hash bits and
// then whose identifier are this one; in the map's order, as a map read
// whole gives them.
static std::vector<std::pair<int, int>> lookup_indexed(const tavsources *s, const char *id) {
  size_t len = std::strlen(id);
  uint64_t h = ids_hash(id, len), tag = h >> 40, i = h % s->slots;
  std::vector<std::pair<uint64_t, std::pair<int, int>>> hits;
  unsigned char buf[8 * 16];
  for (uint64_t seen = 0; seen < s->slots;) {
    uint64_t k = s->slots - i < 16 ? s->slots - i : 16;
    if (!read_exact(s, s->idx_fd, s->slot_off + 8 * i, buf, (size_t)(8 * k))) break;
    uint64_t j = 0;
    for (; j < k; j++) {
      uint64_t v = be_get(buf + 8 * j, 8);
      if (v == 0) break;
      long reg, num;
      if (v >> 40 == tag && line_is(s, (v & ids_off_mask) - 1, id, len, &reg, &num))
        hits.push_back({(v & ids_off_mask) - 1, {(int)reg, (int)num}});
    }
    if (j < k) break;  // an empty slot
    seen += k;
    i = i + k == s->slots ? 0 : i + k;
  }
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  std::vector<std::pair<int, int>> out;
  for (const auto &x : hits) out.push_back(x.second);
  return out;
}

// ---- the calls -----------------------------------------------------------

int sources_load(const std::string &dir, tavsources **out, std::string *msg) {
  *out = nullptr;
  std::string path = dir + "/ids.tsv";
  std::string why;
  int64_t size = 0;
  int fd = open_data(path.c_str(), &why, &size);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TAV_OK;  // no map
    *msg = why;
    return TAV_ERROR;
  }
  auto *s = new (std::nothrow) tavsources;
  if (!s) {
    close_data(fd);
    *msg = "Not enough memory for " + path;
    return TAV_NOMEM;
  }
  if (!open_indexed(s, fd, size, dir + "/ids.idx")) {
    close_data(fd);
    int st = load_whole(path, s, msg);
    if (st) {
      delete s;
      return st;
    }
  }
  *out = s;
  return TAV_OK;
}

void sources_free(tavsources *s) { delete s; }

size_t sources_width(const tavsources *s) { return s->width; }

const char *sources_find(const tavsources *s, int region, int number) {
  if (s->indexed) {
    if (region < 0 || (size_t)region >= s->at_region.size() || s->at_region[(size_t)region] < 0)
      return nullptr;
    const tavsrcblock *b = block_of(s, (size_t)s->at_region[(size_t)region]);
    size_t i;
    if (b->dense) {
      if (number < b->first || (size_t)(number - b->first) >= b->offs.size()) return nullptr;
      i = (size_t)(number - b->first);
    } else {
      auto it = std::lower_bound(b->numbers.begin(), b->numbers.end(), number);
      if (it == b->numbers.end() || *it != number) return nullptr;
      i = (size_t)(it - b->numbers.begin());
    }
    return b->text.data() + b->offs[i];
  }
  tavsources::entry key{region, number, 0};
  auto it = std::lower_bound(
      s->by_star.begin(), s->by_star.end(), key,
      [](const tavsources::entry &x, const tavsources::entry &y) {
        return x.region != y.region ? x.region < y.region : x.number < y.number;
      });
  if (it == s->by_star.end() || it->region != region || it->number != number) return nullptr;
  return s->text.data() + it->off;
}

std::vector<std::pair<int, int>> sources_lookup(const tavsources *s, const char *id) {
  if (s->indexed) return lookup_indexed(s, id);
  std::vector<std::pair<int, int>> out;
  const char *t = s->text.data();
  auto it = std::lower_bound(s->by_id.begin(), s->by_id.end(), id, [&](uint32_t x, const char *v) {
    return std::strcmp(t + s->by_star[x].off, v) < 0;
  });
  for (; it != s->by_id.end() && std::strcmp(t + s->by_star[*it].off, id) == 0; ++it)
    out.emplace_back(s->by_star[*it].region, s->by_star[*it].number);
  return out;
}
