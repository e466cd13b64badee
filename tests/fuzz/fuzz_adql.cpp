// ADQL queries as a client sends them: lexed, parsed, bound against an
// upload and a TAP_SCHEMA table, and run when they read those alone (a
// query of the catalogue is refused here: there is none).  Every input
// ends in an answer or a refusal with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "query.h"

namespace {

struct count_sink : tap_sink {
  size_t rows = 0;
  int begin(const std::vector<tap_column> &) override { return 0; }
  int row(const tap_cell *, size_t) override { return ++rows > 1000; }
};

tap_table small(const char *name, std::vector<std::pair<const char *, tab_kind>> cols,
                std::vector<std::vector<const char *>> rows) {
  tap_table t;
  t.name = name;
  for (auto &c : cols) {
    tab_column k;
    k.name = c.first;
    k.kind = c.second;
    t.cols.push_back(k);
  }
  t.rows.clear(cols.size());
  for (auto &r : rows) {
    for (const char *v : r) t.rows.put(v);
    t.rows.end_row(1);
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<tap_table> uploads = {
      small("t", {{"ra", k_double}, {"dec", k_double}, {"name", k_text}, {"n", k_int}, {"m", k_float},
                  {"b", k_bool}},
            {{"10.5", "-3", "a'b", "7", "12.25", "T"}, {"", "91", "", "-9223372036854775808", "nan", ""},
             {"359.9", "0", "%_", "0", "1e38", "F"}})};
  static const std::vector<tap_table> schema = {
      small("tables", {{"schema_name", k_text}, {"table_name", k_text}, {"size", k_int}},
            {{"tav", "tav.main", "1"}, {"TAP_SCHEMA", "TAP_SCHEMA.tables", ""}})};
  tap_context ctx;
  ctx.uploads = &uploads;
  ctx.schema = &schema;
  ctx.maxrec = 100;
  ctx.max_held = 1000;
  ctx.timeout = 5;
  count_sink sink;
  tap_result res;
  tap_error err;
  int st = tap_run(ctx, std::string(reinterpret_cast<const char *>(data), size), &sink, &res, &err);
  if (st != tap_ok && err.message.empty()) __builtin_trap();
  if (st == tap_ok && res.rows > 100) __builtin_trap();
  return 0;
}
