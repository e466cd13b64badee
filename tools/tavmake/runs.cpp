// The good rows of an import brought into region order in bounded memory:
// rows are packed into a buffer; a full buffer is put in region order (a
// stable counting sort, so rows keep the table's order within a region)
// and spilled as one run to a temporary file, with where each region's
// rows begin; a region is then read back from every run in turn, the last
// run straight from memory, and any number of regions at once. The spill file is removed as soon as it is created, so no
// path out of the program leaves it behind.
#include "tavmake.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// A packed row: the fixed part, then the identifier's bytes.
struct rec_head {
  double ra, dec;
  float pos_e, mag, mag_e;
  int32_t line;
  uint16_t region;  // from 0
  char plate[4], epoch[8];
  signed char band, cls;
  char mu;
  unsigned char id_len;
};
constexpr size_t head_size = sizeof(rec_head);
constexpr size_t max_packed = head_size + 255;

static size_t packed_size(const char *p) {
  return head_size + (unsigned char)p[offsetof(rec_head, id_len)];
}

static int rec_region(const char *p) {
  uint16_t r;
  memcpy(&r, p + offsetof(rec_head, region), sizeof r);
  return r;
}

static void decode(const char *p, row &r) {
  rec_head h;
  memcpy(&h, p, head_size);
  r.ra = h.ra;
  r.dec = h.dec;
  r.pos_e = h.pos_e;
  r.mag = h.mag;
  r.mag_e = h.mag_e;
  r.band = h.band;
  r.cls = h.cls;
  r.mu = h.mu;
  r.line = h.line;
  memcpy(r.plate, h.plate, 4);
  r.plate[4] = 0;
  memcpy(r.epoch, h.epoch, 8);
  r.epoch[8] = 0;
  r.id.assign(p + head_size, h.id_len);
}

static int sys_fail(const std::string &what) {
  fprintf(stderr, "tavmake: %s: %s\n", what.c_str(), strerror(errno));
  return -1;
}

static int write_all(int fd, const char *p, size_t n, const std::string &name) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return sys_fail(name);
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

// The buffer in region order: order[i] is where the i-th row begins, and
// rows of region r are order[first[r]] to order[first[r + 1] - 1].
static void sort_buffer(row_sort &s) {
  s.first.assign(n_regions + 1, 0);
  for (uint32_t at : s.offs) s.first[rec_region(&s.buf[at]) + 1]++;
  for (int r = 0; r < n_regions; r++) s.first[r + 1] += s.first[r];
  std::vector<uint32_t> next(s.first.begin(), s.first.end() - 1);
  s.order.resize(s.offs.size());
  for (uint32_t at : s.offs) s.order[next[rec_region(&s.buf[at])]++] = at;
}

static int spill(row_sort &s) {
  if (s.fd < 0) {
    std::string dir;
    if (s.spill_dir(dir)) return -1;
    std::string t = dir + "/.rows-XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back('\0');
    s.fd = mkostemp(name.data(), O_CLOEXEC);
    if (s.fd < 0) return sys_fail(t);
    unlink(name.data());
    // Messages name what it was: its name is gone.
    s.name = "the rows sorted in " + dir;
  }
  sort_buffer(s);
  std::vector<char> out;
  out.reserve(1 << 20);
  run_file k;
  k.at.resize(n_regions + 1);
  long long pos = s.file_end;
  for (int r = 0; r < n_regions; r++) {
    k.at[r] = pos;
    for (uint32_t i = s.first[r]; i < s.first[r + 1]; i++) {
      const char *p = &s.buf[s.order[i]];
      size_t n = packed_size(p);
      if (out.size() + n > out.capacity()) {
        if (write_all(s.fd, out.data(), out.size(), s.name)) return -1;
        out.clear();
      }
      out.insert(out.end(), p, p + n);
      pos += (long long)n;
    }
  }
  if (write_all(s.fd, out.data(), out.size(), s.name)) return -1;
  k.at[n_regions] = pos;
  s.file_end = pos;
  s.runs.push_back(std::move(k));
  s.buf.clear();
  s.offs.clear();
  return 0;
}

int sort_add(row_sort &s, int region, const row &r) {
  size_t n = head_size + r.id.size();
  // Each row costs its bytes and its two offsets.
  if (!s.offs.empty() && s.buf.size() + n + 8 * (s.offs.size() + 1) > s.budget &&
      spill(s))
    return -1;
  // Reserved whole at once: growing by doubling would overshoot the budget.
  if (s.buf.capacity() == 0) s.buf.reserve(s.budget);
  rec_head h;
  memset(&h, 0, sizeof h);
  h.ra = r.ra;
  h.dec = r.dec;
  h.pos_e = r.pos_e;
  h.mag = r.mag;
  h.mag_e = r.mag_e;
  h.line = r.line;
  h.region = (uint16_t)region;
  memcpy(h.plate, r.plate, 4);
  memcpy(h.epoch, r.epoch, 8);
  h.band = (signed char)r.band;
  h.cls = (signed char)r.cls;
  h.mu = r.mu;
  h.id_len = (unsigned char)r.id.size();
  s.offs.push_back((uint32_t)s.buf.size());
  const char *hp = reinterpret_cast<const char *>(&h);
  s.buf.insert(s.buf.end(), hp, hp + head_size);
  s.buf.insert(s.buf.end(), r.id.begin(), r.id.end());
  return 0;
}

int sort_end(row_sort &s) {
  sort_buffer(s);
  return 0;
}

int sort_region(const row_sort &s, int region, const std::function<int(row &)> &put) {
  row r;
  std::vector<char> buf;
  for (const run_file &k : s.runs) {
    // The region's bytes of this run, a piece at a time: a row may
    // straddle two pieces.
    long long pos = k.at[region], end = k.at[region + 1];
    size_t have = 0;
    if (pos < end) buf.resize((size_t)std::min<long long>(end - pos, 1 << 16) + max_packed);
    while (pos < end || have) {
      size_t room = buf.size() - have;
      long long want = std::min<long long>(end - pos, (long long)room);
      while (want > 0) {
        ssize_t got = pread(s.fd, buf.data() + have, (size_t)want, pos);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          if (got == 0) errno = EIO;
          return sys_fail(s.name);
        }
        have += (size_t)got;
        pos += got;
        want -= got;
      }
      size_t at = 0;
      while (have - at >= head_size && have - at >= packed_size(buf.data() + at)) {
        decode(buf.data() + at, r);
        at += packed_size(buf.data() + at);
        if (put(r)) return -1;
      }
      if (at == 0 && pos >= end) {
        errno = EIO;  // a row cut short: the file is not what was written
        return sys_fail(s.name);
      }
      memmove(buf.data(), buf.data() + at, have - at);
      have -= at;
    }
  }
  for (uint32_t i = s.first[region]; i < s.first[region + 1]; i++) {
    decode(&s.buf[s.order[i]], r);
    if (put(r)) return -1;
  }
  return 0;
}

void sort_close(row_sort &s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}
