// The program: start-up, the query loop, and the one place that ends the
// program.  Every step below reports its own errors and returns the status
// to end with; the whole state of the run is the context made here.
#include <cstdlib>

#include "tav/driver.h"

int main(int argc, char **argv) {
  if (open_std_fds()) std::_Exit(1);  // nothing can be reported
  if (argc < 2) {
    print_help(0);
    tav_exit(0);
  }
  tavctx ctx;  // everything the run keeps, handed down from here
  tavctx *c = &ctx;
  data_dirs(c, argv[0]);
  int st = read_args(c, argc, argv);
  if (st != go_on) tav_exit(st);
  if (c->set.verbose) std::printf("\n");
  if (open_catalogue(c)) tav_exit(1);
  st = check_settings(c);
  if (st != go_on) tav_exit(st);
  if (!c->set.radius_given && c->set.id_mode == 0) {
    if (c->set.verbose) std::printf("####Default 10' radius assumed\n");
    c->set.radius_given = 1;
  }
  st = query_loop(c);
  if (st == 0) close_catalogue(c);
  tav_exit(st);
}
