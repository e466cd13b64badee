// The FITS entry points of a build without CFITSIO: refused with a message.
#include "tavmatch.h"

int fits_available() { return 0; }
std::unique_ptr<tm_reader> open_fits(const char *, std::string *err) {
  *err = "FITS tables need CFITSIO, which this build lacks";
  return nullptr;
}
std::unique_ptr<tm_writer> fits_writer(const char *) { return nullptr; }
