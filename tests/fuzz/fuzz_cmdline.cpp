// The command line as a whole: argument words (separated by NUL bytes in
// the input, the first one being the program name) to settings, the data
// directories, the loading of the tables and the checks between options,
// the steps main takes up to the query loop, each ending in a status.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"

static std::string cat_dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  cat_dir = scratch_dir("cmdline");
  const int32_t recs[2][6] = {{1, 0, 0, 54000000, 324000000, 351000000},
                              {2, 0, 54000000, 108000000, 324000000, 351000000}};
  const int32_t ind[3] = {0, 1, 256};
  put_tables(cat_dir, recs, 2, ind, 3);
  // A query file for -f, relative to the working directory or not.
  put_file(cat_dir + "/q", "10 +5\n", 6);
  setenv("TAVBIN", cat_dir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses whether TAVDAT is set, so that the program
  // name rule of the data directories is reached too.
  if (data[0] & 1) setenv("TAVDAT", cat_dir.c_str(), 1);
  else unsetenv("TAVDAT");
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  std::vector<char *> argv;
  for (size_t i = 0; i < text.size() && argv.size() < 200;) {
    argv.push_back(&text[i]);
    i += std::strlen(&text[i]) + 1;
  }
  if (argv.size() < 2) return 0;  // without arguments: the usage text
  int argc = (int)argv.size();
  argv.push_back(nullptr);

  reset_state();
  data_dirs(&ctx, argv[0]);
  int st = read_args(&ctx, argc, argv.data());
  if (st != go_on && st != 0 && st != 1) __builtin_trap();
  if (st == go_on) {
    if (ctx.set.verbose) std::printf("\n");
    if (open_catalogue(&ctx) == 0) {
      st = check_settings(&ctx);
      if (st != go_on && st != 1) __builtin_trap();
      if (st == go_on) {
        const settings &set = ctx.set;
        if (set.sort_col < 1 ? set.sort_col != 0 : set.sort_col > 13) __builtin_trap();
        if (set.max_out < 1 || set.max_out > tav_max_limit) __builtin_trap();
      }
    }
  }
  unload_tables();
  reset_state();
  return 0;
}
