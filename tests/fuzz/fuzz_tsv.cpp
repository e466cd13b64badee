// TSV: any bytes as a tab-separated table, without quoting.
#include "fuzz_table.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  dir = scratch_dir("tsv");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string err;
  drain(open_csv(input_file(dir, "t.tsv", data, size).c_str(), '\t', &err));
  return 0;
}
