// FITS: any bytes as a file of binary or ASCII tables, or as one
// compressed with gzip, through the header checks and CFITSIO.
#include "fuzz_table.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  dir = scratch_dir("fits");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string err;
  drain(open_fits(input_file(dir, "t.fits", data, size).c_str(), &err));
  return 0;
}
