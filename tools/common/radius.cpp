// The radius option's value, split as tav's -r splits "R1,R2".
#include <cstring>

#include "tavtools.h"

int split_radius(const char *v, std::string *inner, std::string *outer) {
  const char *comma = std::strchr(v, ',');
  if (!comma) {
    inner->clear();
    *outer = v;
    return 1;
  }
  inner->assign(v, comma - v);
  *outer = comma + 1;
  return 2;
}
