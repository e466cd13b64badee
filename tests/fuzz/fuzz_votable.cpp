// VOTable: any bytes as a document, in TABLEDATA, BINARY or BINARY2, its
// FIELDs' datatypes and arraysizes as they come.
#include "fuzz_table.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  dir = scratch_dir("votable");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string err;
  drain(open_votable(input_file(dir, "t.xml", data, size).c_str(), &err));
  return 0;
}
