// The one way out of the program, and the check that the results written
// so far have been delivered.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tav/driver.h"

// Flushes standard output; on a failed write reports it as
// "stdout: <error>" and returns 1.
static int output_lost() {
  int lost = std::fflush(stdout) != 0;
  int err = errno;
  if (!lost && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "stdout: %s\n", std::strerror(lost ? err : EIO));
  return 1;
}

int check_output() {
  // A full disk or a reader that has gone: the queries still to come
  // would be searched for nothing.
  return output_lost();
}

void tav_exit(int status) {
  // Results that could not be written (a full disk, a closed output) are
  // a failure: the program must not end as if they had been delivered.
  if (status == 0) {
    if (output_lost()) status = 1;
  } else {
    std::fflush(stdout);
  }
  // Started from a console window, the Windows build waits for Enter so
  // that its output stays on the screen.
  if (tav_windows) std::getchar();
  std::exit(status);
}
