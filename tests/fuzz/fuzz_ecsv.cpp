// ECSV: any bytes as astropy's text table, its YAML header through
// libyaml, then the rows with the header's delimiter.
#include "fuzz_table.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  dir = scratch_dir("ecsv");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string err;
  drain(open_ecsv(input_file(dir, "t.ecsv", data, size).c_str(), &err));
  return 0;
}
