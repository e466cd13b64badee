// A build without CFITSIO: no FITS output, and the callers say so.
#include "table/write.h"

int fits_available() { return 0; }

std::unique_ptr<tab_writer> fits_writer(const std::string &, const std::string &) { return nullptr; }
