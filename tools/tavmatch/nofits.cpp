// The FITS writer of a build without CFITSIO: none.
#include "tavmatch.h"

int fits_available() { return 0; }
std::unique_ptr<tm_writer> fits_writer(const char *, const char *) { return nullptr; }
