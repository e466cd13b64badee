// Writing a chart whole, or not at all: a file named on the command line
// is written beside itself and renamed into place once complete, so that a
// failed run leaves the old file (or none), never a cut chart. A device or
// a pipe is written directly and never removed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chart.h"

namespace {

int write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return 1;
    }
    done += (size_t)n;
  }
  return 0;
}

std::string why(const std::string &name) { return name + ": " + std::strerror(errno); }

}  // namespace

int write_whole(const char *path, const std::string &data, std::string *err) {
  if (std::strcmp(path, "-") == 0) {
    if (write_all(1, data)) return *err = why("standard output"), 1;
    return 0;
  }
  // A symbolic link is followed, as opening the name would.
  std::string target = path;
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char *r = realpath(path, nullptr)) {
      target = r;
      std::free(r);
    }
  }
  int exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // O_NONBLOCK: a pipe without a reader fails at once instead of hanging.
    int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return *err = why(path), 1;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    int bad = write_all(fd, data);
    if (bad) *err = why(path);
    if (close(fd) != 0 && !bad) bad = 1, *err = why(path);
    return bad;
  }
  std::string tmp = target + ".tmp-XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return *err = why(path), 1;
  mode_t mask = umask(0);
  umask(mask);
  int bad = fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask)) != 0 || write_all(fd, data);
  if (bad) *err = why(path);
  if (close(fd) != 0 && !bad) bad = 1, *err = why(path);
  if (!bad && rename(tmp.c_str(), target.c_str()) != 0) bad = 1, *err = why(path);
  if (bad) unlink(tmp.c_str());
  return bad;
}
