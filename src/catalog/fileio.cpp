// Opening and reading the catalogue's files: the region tables and the
// region files.  A catalogue directory is outside data: a FIFO or a
// device put in place of a file must neither hang the program nor be
// read as if it were one.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tav/catalog.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

std::string sys_message(const char *path, int err) {
  return std::string(path) + ": " + std::strerror(err);
}

int open_data(const char *path, std::string *why, int64_t *size) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer for ever.
  int fd = open(path, O_RDONLY | O_BINARY | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    int err = errno;
    if (why) *why = sys_message(path, err);
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = std::string(path) + ": not a regular file";
    close(fd);
    errno = 0;
    return -1;
  }
  if (size) *size = (int64_t)st.st_size;
#if !defined(_WIN32) && defined(F_GETFL)
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1 && (fl & O_NONBLOCK)) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
#endif
  return fd;
}

long read_data(int fd, void *buf, unsigned n) { return (long)read(fd, buf, n); }

long seek_data(int fd, long off) { return (long)lseek(fd, off, SEEK_SET); }

void close_data(int fd) { close(fd); }

int64_t stat_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return (int64_t)st.st_size;
}

int64_t regular_size(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (int64_t)st.st_size;
}

int64_t file_size(int fd) {
#ifdef _WIN32
  // lseek counts in 32 bits there, and 4 GiB + 12 bytes would read as 12.
  int64_t n = _lseeki64(fd, 0, SEEK_END);
  if (n < 0 || _lseeki64(fd, 0, SEEK_SET) < 0) return -1;
#else
  int64_t n = (int64_t)lseek(fd, 0, SEEK_END);
  if (n < 0 || lseek(fd, 0, SEEK_SET) < 0) return -1;
#endif
  return n;
}

// Reads until n bytes or the end of the file: at the file's position, or
// with off not negative at off (pread, where the host has it).
static int64_t read_loop(int fd, void *dst, int64_t n, int64_t off) {
  unsigned char *buf = static_cast<unsigned char *>(dst);
  int64_t got = 0;
  // One read asks for at most 1 GiB, which every host's read takes; the
  // total is counted in 64 bits.
  const int64_t step = (int64_t)1 << 30;
  while (got < n) {
    int64_t want = n - got < step ? n - got : step;
#ifdef _WIN32
    (void)off;
    long r = (long)read(fd, buf + got, (unsigned)want);
#else
    long r = off < 0 ? (long)read(fd, buf + got, (size_t)want)
                     : (long)pread(fd, buf + got, (size_t)want, (off_t)(off + got));
#endif
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

int64_t read_full(int fd, void *dst, int64_t n) { return read_loop(fd, dst, n, -1); }

int64_t read_at(int fd, int64_t off, void *dst, int64_t n) {
#ifdef _WIN32
  if (_lseeki64(fd, off, SEEK_SET) != off) return -1;
  return read_loop(fd, dst, n, -1);
#else
  return read_loop(fd, dst, n, off);
#endif
}
