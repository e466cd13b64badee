// FITS: any bytes as a file of binary or ASCII tables, or as one
// compressed with gzip, through the header checks and CFITSIO.
#include "fuzz_table.h"

static std::string dir;

// CFITSIO sizes some of its buffers from header values that cannot all be
// bounded beforehand, and reports a refused allocation as an error of the
// file.  Outside the sanitizer malloc refuses a request beyond the address
// space by returning NULL; let the sanitizer's allocator do the same, so a
// failed allocation is tested as what it is for the program.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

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
