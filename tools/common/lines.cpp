// What the tools know of tav's output lines: the column headers and the
// punctuation that opens the lines that carry no table data.
#include <cstring>

#include "tav/output.h"
#include "tavtools.h"

// The texts are the ones tav prints (head_tab of its output layer).
const tav_header tav_headers[] = {
    {head_tab[0][0], 0, 0}, {head_tab[0][1], 0, 1}, {head_tab[0][2], 0, 3},
    {head_tab[1][0], 1, 0}, {head_tab[1][1], 1, 1}, {head_tab[1][2], 1, 3},
    {head_tab[2][0], 2, 0}, {head_tab[3][0], 3, 0},
};
const int n_tav_headers = sizeof tav_headers / sizeof tav_headers[0];

int is_header_line(const char *line) {
  return std::strncmp(line, tav_header_head, sizeof tav_header_head - 1) == 0;
}

const tav_header *find_header(const std::string &line) {
  for (const tav_header &h : tav_headers)
    if (line == h.text) return &h;
  return nullptr;
}
