// A whole search over one fuzzed region file: a scratch catalogue whose
// single region covers the sky, its file holding the input bytes after a
// few leading bytes that choose the query and its options.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "fuzz_util.h"

static std::string file;
static constexpr int pool = 256;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  std::string dir = scratch_dir("search");
  const int32_t recs[1][6] = {{1, 0, 0, full_circle, 0, half_circle}};
  const int32_t ind[3] = {0, 0, 0};
  put_tables(dir, recs, 1, ind, 3);
  mkdir((dir + "/N0000").c_str(), 0755);
  file = dir + "/N0000/0001.TAV";
  ctx.dat_dir = ctx.bin_dir = dir;
  if (open_catalogue(&ctx) != 0) abort();
  return 0;
}

// Radii from one byte: small values, a few large ones, and the odd ones
// that the number words can give (infinity, not a number, negative).
static double radius(uint8_t b) {
  switch (b) {
  case 255: return INFINITY;
  case 254: return NAN;
  case 253: return -5;
  case 252: return 1e9;
  default: return b * b / 16.0;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t ctl = 8;
  if (size < ctl) return 0;
  // On request the file body is repeated past the 12000 bytes that the
  // scan reads at a time, so that small inputs reach later blocks too.
  std::vector<uint8_t> body(data + ctl, data + size);
  const size_t past = rec_size * block_recs + 1000;
  if ((data[7] & 0x80) && !body.empty())
    while (body.size() < past) body.insert(body.end(), data + ctl, data + size);
  put_file(file, body.data(), body.size());

  reset_state();
  settings &set = ctx.set;
  query &qry = ctx.qry;
  set.id_mode = data[0] & 1;
  set.sort_col = (data[0] >> 1) % 14;
  set.sort_dir = data[0] & 0x80 ? -1 : 1;
  set.epoch_mode = (data[1] >> 4) % 4;
  set.out_fmt = (data[1] & 15) | (set.id_mode ? 0x100 : 0);
  set.verbose = (data[1] >> 6) ? 0 : data[7] % 3;
  set.max_out = 1 + data[2] % pool;
  set.rad_hi = radius(data[5]);
  set.rad_lo = radius(data[6]) / 8;
  set.mag_lo = data[7] & 1 ? -INFINITY : 0.0f;
  set.mag_hi = data[7] & 2 ? INFINITY : 25.0f;
  if (set.id_mode && set.sort_col >= 11) set.sort_col = 1;

  qry.ra = data[3] * (360.0 / 256) + data[4] / 1024.0;
  qry.dec = data[4] * (180.0 / 255) - 90;
  qry.reg = 1;
  qry.num = data[2] & 1 ? 0 : data[3] | (data[4] & 0x3f) << 8;

  // A read error on the region file comes back as 1, reported.
  search(&ctx);
  if (qry.n_printed > set.max_out + 1 || qry.n_regions > 1) __builtin_trap();
  reset_state();
  return 0;
}
