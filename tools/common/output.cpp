// Safe outputs: a file is written under a temporary name beside its final
// one and renamed over it once whole, so that a half-written table never
// stands under the final name.  An existing file keeps its mode; a
// symbolic link is written through (the file it names is replaced, the
// link stays); SIGINT, SIGTERM and SIGHUP remove the temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef TAVTOOLS_ZLIB
#include <zlib.h>
#endif

#include "tavtools.h"

namespace {

// The temporary files a signal removes: fixed buffers, so that the handler
// needs nothing but unlink.
constexpr int n_slots = 4;
char slot_path[n_slots][PATH_MAX + 32];
volatile sig_atomic_t slot_used[n_slots];

void on_signal(int sig) {
  for (int i = 0; i < n_slots; i++)
    if (slot_used[i]) unlink(slot_path[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

int take_slot(const std::string &path) {
  if (path.size() >= sizeof slot_path[0]) return -1;
  for (int i = 0; i < n_slots; i++)
    if (!slot_used[i]) {
      std::memcpy(slot_path[i], path.c_str(), path.size() + 1);
      slot_used[i] = 1;
      return i;
    }
  return -1;
}

void drop_slot(int *slot) {
  if (*slot >= 0) slot_used[*slot] = 0;
  *slot = -1;
}

// A name beside target that no file has: created (O_EXCL) and kept open in
// *fd, or, with keep_fd 0, created and removed again for a writer that
// makes the file itself.
int make_temp(const std::string &target, const char *tail, std::string *tmp, int *fd,
              std::string *err) {
  for (int k = 0; k < 100; k++) {
    *tmp = target + ".tmp" + std::to_string(getpid()) + (k ? "-" + std::to_string(k) : "") + tail;
    *fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (*fd >= 0) return 1;
    if (errno != EEXIST) break;
  }
  *err = std::strerror(errno);
  return 0;
}

}  // namespace

void out_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // A signal the caller's parent ignores (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

int out_gzip_available() {
#ifdef TAVTOOLS_ZLIB
  return 1;
#else
  return 0;
#endif
}

int out_open(safe_output *o, const std::string &name, int gz, int stream, std::string *err) {
  o->shown = name;
  o->target = name;
  o->gz = gz;
  if (gz && !out_gzip_available()) {
    *err = name + ": compressed output needs zlib, which this build lacks";
    return 0;
  }
  struct stat sb;
  if (lstat(name.c_str(), &sb) == 0) {
    if (S_ISLNK(sb.st_mode)) {
      // Written through: the file the link names is replaced, the link
      // stays.  A link to nothing is refused rather than guessed at.
      char *real = realpath(name.c_str(), nullptr);
      if (!real) {
        *err = name + ": a symbolic link to a file that is not there (" + std::strerror(errno) + ")";
        return 0;
      }
      o->target = real;
      std::free(real);
      if (stat(o->target.c_str(), &sb) != 0) {
        *err = name + ": " + std::strerror(errno);
        return 0;
      }
    }
    if (!S_ISREG(sb.st_mode)) {
      *err = name + ": not a regular file";
      return 0;
    }
    o->keep_mode = 1;
    o->mode = sb.st_mode & 07777;
  } else if (errno != ENOENT) {
    *err = name + ": " + std::strerror(errno);
    return 0;
  }
  int fd;
  std::string e;
  if (!make_temp(o->target, "", &o->tmp, &fd, &e)) {
    *err = name + ": " + e;
    return 0;
  }
  o->slot = take_slot(o->tmp);
  if (stream) {
    o->f = fdopen(fd, "wb");
    if (!o->f) {
      *err = name + ": " + std::strerror(errno);
      close(fd);
      out_discard(o);
      return 0;
    }
  } else {
    close(fd);
    unlink(o->tmp.c_str());
  }
  return 1;
}

namespace {

#ifdef TAVTOOLS_ZLIB
// The written file compressed into a second temporary file, which then
// takes the first one's place.
int compress(safe_output *o, std::string *err) {
  int fd;
  std::string gztmp, e;
  if (!make_temp(o->target, ".gz", &gztmp, &fd, &e)) {
    *err = o->shown + ": " + e;
    return 0;
  }
  int slot = take_slot(gztmp);
  int in = open(o->tmp.c_str(), O_RDONLY | O_CLOEXEC);
  gzFile z = gzdopen(fd, "wb6");
  int ok = in >= 0 && z != nullptr;
  if (!z) close(fd);
  std::string buf(1 << 16, '\0');
  while (ok) {
    ssize_t n = read(in, &buf[0], buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = 0;
    if (n <= 0) break;
    if (gzwrite(z, buf.data(), static_cast<unsigned>(n)) != n) ok = 0;
  }
  int saved = errno;
  if (z && gzclose(z) != Z_OK) ok = 0, saved = saved ? saved : EIO;
  if (in >= 0) close(in);
  if (!ok) {
    unlink(gztmp.c_str());
    drop_slot(&slot);
    *err = o->shown + ": cannot compress the output: " + std::strerror(saved ? saved : EIO);
    return 0;
  }
  unlink(o->tmp.c_str());
  drop_slot(&o->slot);
  o->tmp = gztmp;
  o->slot = slot;
  return 1;
}
#endif

}  // namespace

int out_commit(safe_output *o, std::string *err) {
  if (o->f) {
    int bad = std::ferror(o->f);
    int e = errno;
    if (std::fflush(o->f) != 0) bad = 1, e = errno;
    if (fsync(fileno(o->f)) != 0 && errno != EINVAL && errno != EROFS) bad = 1, e = errno;
    if (std::fclose(o->f) != 0 && !bad) bad = 1, e = errno;
    o->f = nullptr;
    if (bad) {
      *err = o->shown + ": " + std::strerror(e ? e : EIO);
      out_discard(o);
      return 0;
    }
  }
#ifdef TAVTOOLS_ZLIB
  if (o->gz && !compress(o, err)) {
    out_discard(o);
    return 0;
  }
#endif
  if (o->keep_mode && chmod(o->tmp.c_str(), o->mode) != 0) {
    *err = o->shown + ": " + std::strerror(errno);
    out_discard(o);
    return 0;
  }
  if (rename(o->tmp.c_str(), o->target.c_str()) != 0) {
    *err = o->shown + ": " + std::strerror(errno);
    out_discard(o);
    return 0;
  }
  drop_slot(&o->slot);
  o->tmp.clear();
  return 1;
}

void out_discard(safe_output *o) {
  if (o->f) std::fclose(o->f);
  o->f = nullptr;
  if (!o->tmp.empty()) unlink(o->tmp.c_str());
  o->tmp.clear();
  drop_slot(&o->slot);
}
