/* Prints the fingerprint of the catalogue in DIR as this host computes
 * it: the cross builds (.ci/steps/30-cross.sh) check that big-endian
 * s390x and 32-bit Windows give the native build's text.
 *   tav_fingerprint DIR */
#include <stdio.h>

#include "tav/tav.h"

int main(int argc, char **argv) {
  tav_catalogue *cat = NULL;
  char fp[TAV_FINGERPRINT_SIZE];
  int st;
  if (argc != 2) {
    fprintf(stderr, "usage: tav_fingerprint DIR\n");
    return 2;
  }
  st = tav_open(argv[1], NULL, &cat);
  if (st == TAV_OK) st = tav_fingerprint(cat, fp, sizeof fp);
  if (st != TAV_OK) {
    fprintf(stderr, "tav_fingerprint: %s: %s\n", tav_status_name(st), tav_catalogue_errmsg(cat));
    tav_close(cat);
    return 1;
  }
  printf("%s\n", fp);
  tav_close(cat);
  return 0;
}
