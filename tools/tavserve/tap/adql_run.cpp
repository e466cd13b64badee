// tap_run: a query checked whole, then run against the catalogue, an
// upload or a TAP_SCHEMA table.
#include "query.h"

int tap_run(const tap_context &, const std::string &, tap_sink *, tap_result *res,
            tap_error *err) {
  *res = tap_result();
  err->message = "ADQL queries are not answered yet";
  err->line = err->column = 0;
  return tap_refused;
}
