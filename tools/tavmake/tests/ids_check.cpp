// The source map read back through the library: a table imported with
// --id-column, each of its rows found again by its identifier, with the
// row's position, and given back with every star a cone finds.
//
//   ids_check DIR TABLE      (TABLE: a header line, then id,ra,dec,mag rows)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tav/tav.h"

namespace {

struct found {
  std::vector<tav_star> stars;
  std::vector<std::string> ids;
};

int keep(void *u, const tav_star *s) {
  auto *f = static_cast<found *>(u);
  f->stars.push_back(*s);
  f->ids.push_back(s->source_id ? s->source_id : "(none)");
  return 0;
}

int fails = 0;
void fail(const std::string &why) {
  std::fprintf(stderr, "ids_check: %s\n", why.c_str());
  fails++;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: ids_check DIR TABLE\n"), 2;
  tav_catalogue *cat;
  if (tav_open(argv[1], nullptr, &cat) != TAV_OK) {
    std::fprintf(stderr, "ids_check: %s\n", tav_catalogue_errmsg(cat));
    return 1;
  }
  if (!tav_has_source_ids(cat)) fail("no source map");
  tav_query *q = tav_query_new(cat);
  FILE *t = std::fopen(argv[2], "r");
  if (!t) return std::perror(argv[2]), 1;
  char line[512];
  int rows = 0;
  std::fgets(line, sizeof line, t);  // the header
  while (std::fgets(line, sizeof line, t)) {
    char id[256];
    double ra, dec, mag;
    if (std::sscanf(line, "%255[^,],%lf,%lf,%lf", id, &ra, &dec, &mag) != 4) continue;
    rows++;
    found f;
    if (tav_find_source(q, id, keep, &f) != TAV_OK || f.stars.size() != 1) {
      fail(std::string(id) + ": not found by its identifier");
      continue;
    }
    const tav_star &s = f.stars[0];
    double dd = (s.dec - dec) * 3600, da = std::remainder(s.ra - ra, 360) * 3600 * std::cos(dec * M_PI / 180);
    if (std::hypot(dd, da) > 0.5 || f.ids[0] != id)
      fail(std::string(id) + ": found as another star (" + f.ids[0] + ")");
    found c;
    tav_set_mag(q, -INFINITY, INFINITY);
    tav_cone(q, ra, dec, 0.05, keep, &c);
    int seen = 0;
    for (const std::string &x : c.ids) seen += x == id;
    if (seen != 1) fail(std::string(id) + ": not given back by a cone on it");
  }
  std::fclose(t);
  tav_query_free(q);
  tav_close(cat);
  if (rows == 0) fail("no rows in the table");
  if (fails) return 1;
  std::printf("ids_check: %d rows found again by their identifiers\n", rows);
  return 0;
}
