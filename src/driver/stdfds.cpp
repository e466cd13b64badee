// Descriptors 0, 1 and 2 must be open before anything else is: a closed
// one would be handed to the next file opened, and regions.bin would then
// be read as the query input or written to as the output.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

#include "tav/driver.h"

int open_std_fds() {
  for (int fd = 0; fd <= 2; fd++) {
#ifdef _WIN32
    // No handle behind the descriptor (a program started without one).
    if (_get_osfhandle(fd) >= 0) continue;
    int n = _open("NUL", _O_RDWR | _O_BINARY);
    if (n >= 0 && n != fd) {
      _dup2(n, fd);
      _close(n);
    }
#else
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since those below are open.
    int n = open("/dev/null", O_RDWR);
    if (n < 0) return 1;
    if (n != fd) {
      dup2(n, fd);
      close(n);
    }
#endif
  }
  return 0;
}
