// The one way out of the program.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tav.h"

void tav_exit(int status) {
  int lost = std::fflush(stdout) != 0;
  int err = errno;
  // Results that could not be written (a full disk, a closed output) are
  // a failure: the program must not end as if they had been delivered.
  if (status == 0 && (lost || std::ferror(stdout))) {
    std::fprintf(stderr, "stdout: %s\n", std::strerror(lost ? err : EIO));
    status = 1;
  }
#ifdef TAV_FUZZ_EXIT
  // Fuzz builds only: the target catches the end of the program and runs
  // its next input in the same process.
  throw status;
#endif
  // Started from a console window, the Windows build waits for Enter so
  // that its output stays on the screen.
  if (tav_windows) std::getchar();
  std::exit(status);
}
