// The FITS reader of a build without CFITSIO: refused with a message.
#include "table/table.h"

std::unique_ptr<tab_reader> open_fits(const char *, std::string *err, const tab_options &) {
  *err = "FITS tables need CFITSIO, which this build lacks";
  return nullptr;
}
