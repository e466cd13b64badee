// The catalogue directory. It is built under DIR.tmp-XXXXXX next to DIR
// and renamed to DIR only once every file is complete, so a failed or
// interrupted build never leaves a directory that looks like a catalogue.
#include "tavmake.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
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

static int empty_dir(const std::string &dir) {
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

static std::string parent_of(const std::string &path) {
  size_t k = path.find_last_of('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? "/" : path.substr(0, k);
}

static int remove_one(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

// Removes a tree without following links or leaving its file system.
static void remove_tree(const std::string &path) {
  nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Each build holds an exclusive flock on DIR.tmp-XXXXXX/.tavmake-lock for
// as long as it runs; the kernel drops it when the process ends, however
// it ends. So a temporary directory whose lock can be taken belongs to a
// build that is no longer running (a process id in the name could be
// reused by another process, or name one in another pid namespace).
static const char lock_name[] = "/.tavmake-lock";

static int is_tmp_name(const char *n) {
  size_t len = strlen(n);
  return len > 11 && !memcmp(n + len - 11, ".tmp-", 5);
}

static void remove_stale(const std::string &parent, int quiet) {
  DIR *d = opendir(parent.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (is_tmp_name(e->d_name)) names.push_back(e->d_name);
  closedir(d);
  for (const std::string &n : names) {
    std::string path = parent == "." ? n : parent == "/" ? "/" + n : parent + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    int fd = open((path + lock_name).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // not one of ours, or not readable
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_tree(path);
      if (!quiet)
        fprintf(stderr, "tavmake: %s: removed, left by a build that is no "
                "longer running\n", path.c_str());
    }
    close(fd);
  }
}

int out_prepare(outdir &o, const std::string &dir, const opts &op) {
  o.start = now_seconds();
  o.host_order = op.host_order;
  o.quiet = op.quiet;
  o.shown = dir;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  std::string last = d.substr(d.find_last_of('/') + 1);
  if (d.empty() || d == "/" || last == "." || last == "..") {
    fprintf(stderr, "tavmake: %s: cannot be replaced by a catalogue, name "
            "the directory to build\n", dir.c_str());
    return -1;
  }
  struct stat st;
  if (lstat(d.c_str(), &st) != 0) {
    if (errno != ENOENT) return sys_fail(dir);
  } else if (S_ISLNK(st.st_mode)) {
    // A link to an empty directory is built through: the catalogue
    // replaces the directory it names, and the link stays.
    if (stat(d.c_str(), &st) != 0) {
      fprintf(stderr, "tavmake: %s: a symbolic link to nothing (%s)\n",
              dir.c_str(), strerror(errno));
      return -1;
    }
    char *real = realpath(d.c_str(), nullptr);
    if (!real) return sys_fail(dir);
    d = real;
    free(real);
  }
  if (lstat(d.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || !empty_dir(d))) {
    fprintf(stderr, "tavmake: %s: exists and is not an empty directory\n",
            dir.c_str());
    return -1;
  }
  o.final_dir = d;
  std::string parent = parent_of(d);
  if (stat(parent.c_str(), &st) != 0) return sys_fail(parent);
  if (!S_ISDIR(st.st_mode)) {
    fprintf(stderr, "tavmake: %s: not a directory\n", parent.c_str());
    return -1;
  }
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    fprintf(stderr, "tavmake: %s: cannot build %s there: %s\n", parent.c_str(),
            dir.c_str(), strerror(errno));
    return -1;
  }
  if (op.truth && truth_prepare(o, op.truth)) return -1;
  remove_stale(parent, o.quiet);
  return 0;
}

// Takes the lock under a name no other run looks for, then gives it its
// name: a lock file is never seen unlocked while its build runs.
static int take_lock(outdir &o) {
  std::string part = o.tmp + lock_name + ".new", done = o.tmp + lock_name;
  o.lock = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (o.lock < 0) return sys_fail(part);
  if (flock(o.lock, LOCK_EX) != 0 || rename(part.c_str(), done.c_str()) != 0)
    return sys_fail(done);
  return 0;
}

int out_begin(outdir &o) {
  o.counts.assign(n_regions, 0);
  o.tmp.clear();
  std::string t = o.final_dir + ".tmp-XXXXXX";
  std::vector<char> name(t.begin(), t.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return sys_fail(t);
  o.tmp = name.data();
  chmod(o.tmp.c_str(), 0755);
  if (take_lock(o)) {
    out_abort(o);
    return -1;
  }
  for (int b = 0; b <= 24; b++) {
    std::string d = o.tmp + "/" + (b < 24 ? band_dir[b] : "bin");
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
  // In DIR for the Windows build, which reads its working directory, and
  // in DIR/bin, where the Unix build looks by default ($TAVDAT/bin).
  for (const char *at : {"", "/bin"}) {
    if (write_all(o.tmp + at + "/regions.ind", ind.data(), ind.size()) ||
        write_all(o.tmp + at + "/regions.bin", bin.data(), bin.size()))
      return -1;
  }
  return 0;
}

int out_finish(outdir &o) {
  if (write_tables(o) || (!o.truth.empty() && write_truth(o))) {
    out_abort(o);
    return -1;
  }
  // rename() replaces an empty directory, and refuses one that someone has
  // filled since out_prepare looked.
  std::string lock = o.tmp + lock_name;
  if (unlink(lock.c_str()) != 0 || rename(o.tmp.c_str(), o.final_dir.c_str())) {
    sys_fail(o.shown);
    out_abort(o);
    return -1;
  }
  o.tmp.clear();
  close(o.lock);
  o.lock = -1;
  if (!o.truth.empty() && truth_commit(o)) return -1;
  if (!o.quiet) {
    long long total = 0;
    int filled = 0;
    for (int32_t n : o.counts) {
      total += n;
      filled += n > 0;
    }
    char skipped[64] = "";
    if (o.skipped >= 0)
      snprintf(skipped, sizeof skipped, ", %lld row%s skipped", o.skipped,
               o.skipped == 1 ? "" : "s");
    fprintf(stderr, "tavmake: %s: %lld star%s, %d regions (%d with stars), "
            "%.2f s%s\n", o.shown.c_str(), total, total == 1 ? "" : "s",
            n_regions, filled, now_seconds() - o.start, skipped);
  }
  return 0;
}

void out_abort(outdir &o) {
  truth_abort(o);
  if (!o.tmp.empty()) remove_tree(o.tmp);
  o.tmp.clear();
  if (o.lock >= 0) close(o.lock);
  o.lock = -1;
}
