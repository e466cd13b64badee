// Start-up: where the catalogue lies, and the checks between options with
// the defaults and limits that complete the settings.
#include <cstdlib>
#include <cstring>

#include "tav/driver.h"

// Where the catalogue lies.  The Windows build opens everything relative
// to the working directory and reads no environment.
void data_dirs(tavctx *c, const char *prog) {
  if (tav_windows) {
    c->dat_dir = "";
    c->bin_dir = "";
    return;
  }
  const char *env = std::getenv("TAVDAT");
  const char *tail = "/bin/tav.exe";
  size_t n = prog ? std::strlen(prog) : 0;
  if (env) c->dat_dir = env;
  else if (n >= 12 && std::strcmp(prog + n - 12, tail) == 0)
    c->dat_dir.assign(prog, n - 12);
  else c->dat_dir = "/TAV";
  env = std::getenv("TAVBIN");
  c->bin_dir = env ? std::string(env) : c->dat_dir + "/bin";
}

int check_settings(tavctx *c) {
  if (c->set.id_mode && c->set.position_given) {
    std::fprintf(stderr, "****Sorry, choose either -g (%s) or -c (%s)\n", "by TAV-id",
                 "by position");
    return 1;
  }
  if (c->set.position_given && c->set.file_given) {
    std::fprintf(stderr, "****Sorry, choose either -c (%s) or -f (%s)\n", "from argument",
                 "from a file");
    return 1;
  }
  if (c->set.sort_col < 0) {
    // The negation saturates: -2147483648 has no positive twin.
    c->set.sort_col = c->set.sort_col == -2147483647 - 1 ? 2147483647 : -c->set.sort_col;
    c->set.sort_dir = -1;
  }
  if (c->set.sort_col > 13) {
    std::fprintf(stderr, "****Fields 1 to 13 available only for sorting (-s %d)\n",
                 c->set.sort_col);
    return 1;
  }
  if (c->set.id_mode && c->set.sort_col >= 11) c->set.sort_col = 1;
  if (c->set.id_mode) c->set.out_fmt |= 0x100;
  if (c->set.sort_col == 8 && c->set.epoch_mode == 1) c->set.sort_col = 13;
  if (c->set.max_out < 0) c->set.max_out = 0;
  if (c->set.max_out == 0) c->set.max_out = c->set.sort_col ? 30 : 1500;
  if (c->set.max_out > tav_max_limit) {
    c->set.max_out = tav_max_limit;
    std::printf("####OUTPUT RESTRICTED to %d stars####\n", tav_max_limit);
  }
  return go_on;
}
