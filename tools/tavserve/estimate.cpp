// Which searches are large: the share of the sky a cone covers times the
// bytes of the region files, as if the stars lay evenly.  A cone whose
// estimate passes the bound runs on the threads of large searches, so
// that it cannot hold the threads that answer everyone else; a search
// misjudged so (a dense field) is caught by the bound on an answer built
// whole (http.cpp) and moved there too.  Identifier look-ups read one
// region.
#include <cmath>

#include "serve.h"

namespace {

// About ten thousand stars of a synthetic sky: a millisecond of scanning.
constexpr double heavy_bytes = 256 * 1024;

}  // namespace

int is_heavy(const srv_conf &c, const srv_search &s) {
  if (s.by_id || s.limit == 0) return 0;
  double r = std::fmin(s.r_amin / 60, 180) * M_PI / 180;
  double share = (1 - std::cos(r)) / 2;
  return share * static_cast<double>(c.region_bytes) > heavy_bytes;
}
