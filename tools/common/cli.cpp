// The command-line conventions of the companion programs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tavtools.h"

void std_fds() {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) close(n);  // not the lowest free one: give up quietly
    }
}

int tool_usage(const char *prog, const std::string &msg, const char *after) {
  std::fprintf(stderr, "%s: %s\n%s", prog, msg.c_str(), after);
  return 2;
}
