// The one way out of the program, and the check that the results written
// so far have been delivered.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tav/driver.h"

// A full disk or a reader that has gone: the queries still to come would
// be searched for nothing, and the end must not look like a success.
int check_output() {
  int lost = std::fflush(stdout) != 0;
  int err = errno;
  if (!lost && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "stdout: %s\n", std::strerror(lost ? err : EIO));
  return 1;
}

void tav_exit(int status) {
  // Results that could not be written (a full disk, a closed output) are
  // a failure: the program must not end as if they had been delivered.
  if (status == 0) {
    if (check_output()) status = 1;
  } else {
    std::fflush(stdout);
  }
  // Started from a console window, the Windows build waits for Enter so
  // that its output stays on the screen.
  if (tav_windows) std::getchar();
  std::exit(status);
}
