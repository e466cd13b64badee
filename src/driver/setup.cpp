// Start-up: where the catalogue lies, and the checks between options with
// the defaults and limits that complete the settings.
#include <cstdlib>
#include <cstring>

#include "tav/driver.h"

// Where the catalogue lies.  The Windows build opens everything relative
// to the working directory and reads no environment.
void data_dirs(const char *prog) {
  if (tav_windows) {
    dat_dir = "";
    bin_dir = "";
  } else {
    const char *env = std::getenv("TAVDAT");
    const char *tail = "/bin/tav.exe";
    size_t n = prog ? std::strlen(prog) : 0;
    if (env) dat_dir = env;
    else if (n >= 12 && std::strcmp(prog + n - 12, tail) == 0)
      dat_dir.assign(prog, n - 12);
    else dat_dir = "/TAV";
  }
  // Region files are named from TAVDAT, so a derived or default directory
  // must reach the environment.
#ifdef _WIN32
  _putenv_s("TAVDAT", dat_dir.c_str());
#else
  setenv("TAVDAT", dat_dir.c_str(), 1);
#endif
  if (!tav_windows) {
    const char *env = std::getenv("TAVBIN");
    bin_dir = env ? std::string(env) : dat_dir + "/bin";
  }
}

int check_settings() {
  if (set.id_mode && set.position_given) {
    std::fprintf(stderr, "****Sorry, choose either -g (%s) or -c (%s)\n", "by TAV-id",
                 "by position");
    return 1;
  }
  if (set.position_given && set.file_given) {
    std::fprintf(stderr, "****Sorry, choose either -c (%s) or -f (%s)\n", "from argument",
                 "from a file");
    return 1;
  }
  if (set.sort_col < 0) {
    // The negation saturates: -2147483648 has no positive twin.
    set.sort_col = set.sort_col == -2147483647 - 1 ? 2147483647 : -set.sort_col;
    set.sort_dir = -1;
  }
  if (set.sort_col > 13) {
    std::fprintf(stderr, "****Fields 1 to 13 available only for sorting (-s %d)\n",
                 set.sort_col);
    return 1;
  }
  if (set.id_mode && set.sort_col >= 11) set.sort_col = 1;
  if (set.id_mode) set.out_fmt |= 0x100;
  if (set.sort_col == 8 && set.epoch_mode == 1) set.sort_col = 13;
  if (set.max_out < 0) set.max_out = 0;
  if (set.max_out == 0) set.max_out = set.sort_col ? 30 : 1500;
  if (set.max_out > tav_max_limit) {
    set.max_out = tav_max_limit;
    std::printf("####OUTPUT RESTRICTED to %d stars####\n", tav_max_limit);
  }
  return go_on;
}

void pass_settings() {
  lset.sort_col = set.sort_col;
  lset.sort_dir = set.sort_dir;
  lset.verbose = set.verbose;
  lset.out_fmt = set.out_fmt;
  lset.epoch_mode = set.epoch_mode;
}
