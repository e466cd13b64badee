// The ECSV reader of a build without libyaml: refused with a message.
#include "table/table.h"

std::unique_ptr<tab_reader> open_ecsv(const char *, std::string *err, const tab_options &) {
  *err = "ECSV tables need libyaml, which this build lacks";
  return nullptr;
}
