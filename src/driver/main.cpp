// The program: start-up, the query loop, and the one place that ends the
// program.  Every step below reports its own errors and returns the status
// to end with.
#include <cstdlib>

#include "tav/driver.h"

int main(int argc, char **argv) {
  if (open_std_fds()) std::_Exit(1);  // nothing can be reported
  if (argc < 2) {
    print_help(0);
    tav_exit(0);
  }
  input = stdin;
  data_dirs(argv[0]);
  int st = read_args(argc, argv);
  if (st != go_on) tav_exit(st);
  if (set.verbose) std::printf("\n");
  if (open_catalogue()) tav_exit(1);
  st = check_settings();
  if (st != go_on) tav_exit(st);
  pass_settings();  // as completed by the checks
  if (set.sort_col) cmp_fn = cmp_tab[set.sort_col];
  mtav = set.max_out;
  atav = (tavnode *)std::calloc((size_t)mtav, sizeof(tavnode));
  if (!atav) {
    std::fprintf(stderr, "****Not enough memory for %d sorted records\n", mtav);
    tav_exit(1);
  }
  if (!set.radius_given && set.id_mode == 0) {
    if (set.verbose) std::printf("####Default 10' radius assumed\n");
    set.radius_given = 1;
  }
  st = query_loop();
  if (st == 0) {
    tav_query_free(tq);
    tav_close(cat);
  }
  tav_exit(st);
}
