// The catalogue directory. It is built under DIR.tmp-XXXXXX next to DIR
// and renamed to DIR only once every file is complete, so a failed or
// interrupted build never leaves a directory that looks like a catalogue.
#include "tavmake.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

static int sys_fail(const std::string &what) {
  fprintf(stderr, "tavmake: %s: %s\n", what.c_str(), strerror(errno));
  return -1;
}

static int write_all(const std::string &path, const void *data, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return sys_fail(path);
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sys_fail(path);
      close(fd);
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  if (close(fd) != 0) return sys_fail(path);
  return 0;
}

// A directory that is missing or empty may be replaced by the catalogue;
// with clear set, an empty one is removed to make room for the rename.
static int usable_target(const std::string &dir, int clear) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return 0;
  if (clear) return rmdir(dir.c_str()) == 0 || errno == ENOENT;
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  int empty = 1;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
      empty = 0;
      break;
    }
  }
  closedir(d);
  return empty;
}

int out_begin(outdir &o, const std::string &dir, int host_order) {
  o.final_dir = dir;
  o.host_order = host_order;
  o.counts.assign(n_regions, 0);
  o.tmp.clear();
  if (!usable_target(dir, 0)) {
    fprintf(stderr, "tavmake: %s: exists and is not an empty directory\n",
            dir.c_str());
    return -1;
  }
  std::string t = dir;
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  t += ".tmp-XXXXXX";
  std::vector<char> name(t.begin(), t.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return sys_fail(t);
  o.tmp = name.data();
  chmod(o.tmp.c_str(), 0755);
  for (int b = 0; b < 24; b++) {
    std::string d = o.tmp + "/" + band_dir[b];
    if (mkdir(d.c_str(), 0755) != 0) {
      sys_fail(d);
      out_abort(o);
      return -1;
    }
  }
  return 0;
}

int out_region(outdir &o, const cell &c, const std::vector<unsigned char> &f,
               int nstars) {
  char name[32];
  snprintf(name, sizeof name, "/%s/%04d.TAV", band_dir[c.band], c.rnum);
  o.counts[c.rnum - 1] = nstars;
  return write_all(o.tmp + name, f.data(), f.size());
}

static void put32(std::vector<unsigned char> &b, int32_t v, int host_order) {
  unsigned char x[4];
  if (host_order) {
    memcpy(x, &v, 4);
  } else {
    uint32_t u = (uint32_t)v;
    x[0] = (unsigned char)(u >> 24);
    x[1] = (unsigned char)(u >> 16);
    x[2] = (unsigned char)(u >> 8);
    x[3] = (unsigned char)u;
  }
  b.insert(b.end(), x, x + 4);
}

// regions.bin runs from the south pole to the north pole (bands S8230 up
// to S0000, then N0000 up to N8230), each band in region order; the
// spare field holds the region's star count. Each regions.ind entry is the
// dec_min of its chunk's first record.
static int write_tables(outdir &o) {
  std::vector<const cell *> order;
  for (int b = 23; b >= 12; b--)
    for (int r = band_first[b]; r < (b < 23 ? band_first[b + 1] : n_regions + 1); r++)
      order.push_back(&cells[r - 1]);
  for (int b = 0; b < 12; b++)
    for (int r = band_first[b]; r < band_first[b + 1]; r++)
      order.push_back(&cells[r - 1]);
  std::stable_sort(order.begin(), order.end(), [](const cell *a, const cell *b) {
    return a->dec_min < b->dec_min;
  });
  std::vector<unsigned char> bin, ind;
  for (size_t i = 0; i < order.size(); i++) {
    const cell &c = *order[i];
    if (i % chunk_recs == 0) put32(ind, c.dec_min, o.host_order);
    put32(bin, c.rnum, o.host_order);
    put32(bin, o.counts[c.rnum - 1], o.host_order);
    put32(bin, c.ra_min, o.host_order);
    put32(bin, c.ra_max, o.host_order);
    put32(bin, c.dec_min, o.host_order);
    put32(bin, c.dec_max, o.host_order);
  }
  if (write_all(o.tmp + "/regions.ind", ind.data(), ind.size())) return -1;
  return write_all(o.tmp + "/regions.bin", bin.data(), bin.size());
}

int out_finish(outdir &o, const char *truth) {
  if (write_tables(o) || (truth && write_truth(o.tmp, truth))) {
    out_abort(o);
    return -1;
  }
  if (!usable_target(o.final_dir, 1) || rename(o.tmp.c_str(), o.final_dir.c_str())) {
    sys_fail(o.final_dir);
    out_abort(o);
    return -1;
  }
  o.tmp.clear();
  return 0;
}

static int remove_one(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

void out_abort(outdir &o) {
  if (o.tmp.empty()) return;
  nftw(o.tmp.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  o.tmp.clear();
}
