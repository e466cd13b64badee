// The VOTable reader of a build without expat: refused with a message.
#include "table.h"

std::unique_ptr<table_reader> open_votable(const char *, std::string *err,
                                           const table_options &) {
  *err = "VOTables need expat, which this build lacks";
  return nullptr;
}
