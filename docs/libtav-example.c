/* A cone search through libtav: libtav-example CATALOGUE RA DEC RADIUS
 * (degrees, degrees, arcminutes).  Build: cc libtav-example.c $(pkg-config
 * --cflags --libs tav), or link tav::tav after find_package(tav). */
#include <stdio.h>
#include <stdlib.h>
#include <tav/tav.h>

static int print_star(void *user, const tav_star *s) {
  char id[12];
  ++*(long *)user;
  printf("%s %.8f %.8f %.2f %.4f\n", tav_star_id(s, id), s->ra, s->dec, s->mag, s->dist);
  return 0; /* non-zero would stop the search */
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s CATALOGUE RA DEC RADIUS\n", argv[0]);
    return 2;
  }
  tav_catalogue *cat; /* opened once, shared by every thread of a program */
  if (tav_open(argv[1], NULL, &cat) != TAV_OK) {
    fprintf(stderr, "%s\n", cat ? tav_catalogue_errmsg(cat) : "out of memory");
    tav_close(cat);
    return 1;
  }
  tav_query *q = tav_query_new(cat); /* one per thread */
  long n = 0;
  int st = q ? tav_cone(q, atof(argv[2]), atof(argv[3]), atof(argv[4]), print_star, &n) : TAV_NOMEM;
  if (st == TAV_OK)
    printf("%ld stars\n", n);
  else
    fprintf(stderr, "%s\n", q ? tav_errmsg(q) : "out of memory");
  tav_query_free(q);
  tav_close(cat);
  return st == TAV_OK ? 0 : 1;
}
