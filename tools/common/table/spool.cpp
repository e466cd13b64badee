// A stream read once into a temporary file, so that a second pass or a
// reader that seeks can have it again: a named pipe or standard input never
// loses the rows a first pass has taken.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "table/table.h"

int tab_spool(int fd, std::string *err) {
  const char *dir = getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/tav-spool-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int out = mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    *err = "cannot spool the input: " + std::string(name.data()) + ": " + std::strerror(errno);
    return -1;
  }
  // Removed at once: the copy lives while it is open and no failure, nor a
  // signal, leaves it behind.
  unlink(name.data());
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t got = read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = std::strerror(errno);
      close(out);
      return -1;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      ssize_t put = write(out, buf.data() + at, static_cast<size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        *err = "cannot spool the input: " + std::string(std::strerror(errno));
        close(out);
        return -1;
      }
      at += put;
    }
  }
  if (lseek(out, 0, SEEK_SET) != 0) {
    *err = std::strerror(errno);
    close(out);
    return -1;
  }
  return out;
}

std::string tab_fd_path(int fd) { return "/dev/fd/" + std::to_string(fd); }
