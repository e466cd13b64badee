// Region tables: any regions.ind and regions.bin bytes through the
// loading (with the byte-order test in the Windows build), then the
// window and the region loop of a few position queries over them.  The
// region files they name do not exist; their opens fail and are reported.
#include <cstdlib>
#include <cstring>

#include "fuzz_util.h"

static std::string dir, bin;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  dir = scratch_dir(tav_windows ? "tables-win" : "tables");
  // The Windows build appends the table names to its directory as they are.
  bin = tav_windows ? dir + "/" : dir;
  ctx.dat_dir = dir + "/none";
  ctx.bin_dir = bin;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t nind = data[1] % 64;  // regions.ind is short in practice
  if (nind > size - 2) nind = size - 2;
  put_file(dir + "/regions.ind", data + 2, nind);
  put_file(dir + "/regions.bin", data + 2 + nind, size - 2 - nind);

  reset_state();
  ctx.set.verbose = data[0] & 3;
  ctx.set.max_out = 1 + (data[0] >> 2);
  if (open_catalogue(&ctx) == 0) {
    if (ctx.cat->tables.n_index < 3 || ctx.cat->tables.index[0] != 0) __builtin_trap();
    const double pos[][3] = {{10, 5, 10},    {359.99, 0, 1}, {0.005, 0, 1},
                             {10, 89.5, 30}, {10, -89.95, 6}, {180, 0, 1e9}};
    for (const auto &p : pos) {
      ctx.qry = query();
      ctx.qry.ra = p[0];
      ctx.qry.dec = p[1];
      ctx.set.rad_hi = p[2];
      search(&ctx);
    }
  }
  unload_tables();
  reset_state();
  return 0;
}
