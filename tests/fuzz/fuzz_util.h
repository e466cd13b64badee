// Helpers shared by the fuzz targets: a scratch catalogue directory, file
// writing, and the reset of the program-wide state between inputs.
#ifndef TAV_FUZZ_UTIL_H
#define TAV_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tav.h"
#include "tav/api.h"

// The program's context, as main would own it.
extern tavctx ctx;

// A fresh directory, removed when the process ends.
std::string scratch_dir(const char *tag);
void put_file(const std::string &path, const void *data, size_t n);
// regions.bin from records of six host integers, regions.ind from
// entries, both written most significant byte first.
void put_tables(const std::string &dir, const int32_t (*recs)[6], int nrec,
                const int32_t *ind, int nind);
// Settings, query and input back to their start-up values.
void reset_state();
// Releases the catalogue and the query that open_catalogue made.
void unload_tables();
// The program's standard output and error streams into the null device,
// so that long runs do not fill the log; descriptor 2 stays for the
// fuzzer's and the sanitizers' own reports.  TAV_FUZZ_SHOW_OUTPUT set in
// the environment keeps the output, to look at one input.
void sink_output();

#endif
