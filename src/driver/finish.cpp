// The one way out of the program.
#include <cstdlib>

#include "tav.h"

void tav_exit(int status) {
  std::fflush(stdout);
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
