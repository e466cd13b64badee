// The VOTable reader of a build without expat: refused with a message.
#include "table/table.h"

std::unique_ptr<tab_reader> open_votable(const char *, std::string *err,
                                           const tab_options &) {
  *err = "VOTables need expat, which this build lacks";
  return nullptr;
}
