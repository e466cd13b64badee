// CSV: any bytes as a table (a header row, then rows of as many fields),
// and as the records of each reading tavmake import asks for (the first
// byte picks the separator, comments, trimming and a small bound).
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_table.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sink_output();
  dir = scratch_dir("csv");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string err;
  drain(open_csv(input_file(dir, "t.csv", data, size).c_str(), ',', &err));
  if (!size) return 0;
  tab_text_options o;
  static const char seps[] = {',', '\t', ' ', 0};
  o.sep = seps[data[0] & 3];
  o.quotes = !(data[0] & 4);
  o.comments = (data[0] >> 3) & 1;
  o.trim = (data[0] >> 4) & 1;
  o.max_record = 16 + (data[0] >> 5) * 64;
  int fd = open("/dev/null", O_RDONLY);
  tab_text in(fd, std::string(reinterpret_cast<const char *>(data) + 1, size - 1), o);
  in.own_fd();
  std::vector<std::string> f;
  long line, last = 0;
  for (int first = 1;; first = 0) {
    int r = in.next(&f, &line, &err);
    if (r == 0 || r == -1 || r == -3) break;
    if (line < last) __builtin_trap();  // lines only go forward
    last = line;
    if (r < 0) continue;
    size_t bytes = 0;
    for (const std::string &v : f) bytes += v.size();
    if (bytes > o.max_record || f.size() > tab_max_columns) __builtin_trap();
    // tavmake import fixes the separator from its header row.
    if (first && !o.sep) in.set_sep(in.last_sep());
  }
  return 0;
}
