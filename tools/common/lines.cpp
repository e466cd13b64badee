// What the tools know of tav's output lines: the column headers and the
// punctuation that opens the lines that carry no table data.
#include <cstring>

#include "tavtools.h"

int ascii_punct(int c) {
  return c > ' ' && c < 127 && !(c >= '0' && c <= '9') && !((c | 32) >= 'a' && (c | 32) <= 'z');
}

const tav_header tav_headers[] = {
    {"TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa", 0, 0},
    {"TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   epoch  mu     d'  pa", 0, 1},
    {"TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa", 0, 3},
    {"TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa", 1, 0},
    {"TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   epoch  mu     d'  pa", 1, 1},
    {"TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa", 1, 3},
    {"TAV-id      ra   (2000)   dec    mag      d'  pa", 2, 0},
    {"TAV-id        ra   (2000)   dec      mag      d'  pa", 3, 0},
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
