// The one way out of the program.
#include <cstdlib>

#include "tav.h"

void tav_exit(int status) {
  std::fflush(stdout);
  // Started from a console window, the Windows build waits for Enter so
  // that its output stays on the screen.
  if (tav_windows) std::getchar();
  std::exit(status);
}
