// The FITS entry points of a build without CFITSIO: refused with a message.
#include "tavmatch.h"

std::unique_ptr<tm_reader> open_fits(const char *, std::string *err) {
  *err = "FITS tables need CFITSIO, which this build lacks";
  return nullptr;
}
