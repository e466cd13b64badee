// What the table readers' targets share: a scratch file for each input
// and the reading of every row, as a program reads a table.
#ifndef TAV_FUZZ_TABLE_H
#define TAV_FUZZ_TABLE_H

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "table/table.h"

// Every block of rows to the end or to a refusal; each block must hold as
// many cells as the table has columns, and at most the bounds allow.
inline void drain(std::unique_ptr<tab_reader> r) {
  if (!r) return;
  if (r->cols.empty() || r->cols.size() > tab_max_columns) __builtin_trap();
  tab_rows rows;
  std::string err;
  for (int blocks = 0; blocks < 1000; blocks++) {
    long line = 0;
    int got = r->next(257, &rows, &err, &line);
    if (got <= 0) {
      if (got < 0 && err.empty()) __builtin_trap();
      return;
    }
    if (rows.ncols != r->cols.size() || rows.ends.size() != rows.size() * rows.ncols ||
        rows.size() > 257)
      __builtin_trap();
  }
}

// The input as a file of its own (readers open tables by name).
inline std::string input_file(const std::string &dir, const char *name, const uint8_t *data,
                              size_t size) {
  std::string p = dir + "/" + name;
  put_file(p, data, size);
  return p;
}

#endif
