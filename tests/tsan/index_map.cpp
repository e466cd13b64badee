// Writes DIR/ids.idx for a source map DIR/ids.tsv written by hand (the
// threads test's), with tavmake's own index writer, so that the threads
// also race through a map read on demand.
//   index_map DIR
#include <cstdio>
#include <string>

#include "tavmake.h"

int main(int argc, char **argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: index_map DIR\n"), 2;
  std::string dir = argv[1], text;
  FILE *f = std::fopen((dir + "/ids.tsv").c_str(), "rb");
  if (!f) return std::perror(argv[1]), 1;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back((char)c);
  std::fclose(f);
  uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  ids_index x;
  ids_index_begin(x, lines);
  size_t at = text.find('\n') + 1;  // past the header line
  while (at < text.size()) {
    size_t end = text.find('\n', at), tab = at;
    for (int k = 0; k < 3; k++) tab = text.find('\t', tab) + 1;
    ids_index_add(x, std::atoi(text.c_str() + at), at, std::string_view(text).substr(tab, end - tab));
    at = end + 1;
  }
  return ids_index_write(dir + "/ids.idx", x, text.size()) ? 1 : 0;
}
