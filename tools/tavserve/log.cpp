// The server's log: standard error, one line per event, but never a flood.
// A kind of line (a region file that cannot be read, a failed search, a
// refused request) is written at most once a second; the lines held back
// meanwhile are counted, and the count is written with the next line of
// that kind or by the guard's tick once the second has passed.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "serve.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct kind_state {
  int kind = -1;
  clock_type::time_point last;
  long held = 0;
  std::string what;  // the last line held back
};

std::mutex mu;
kind_state kinds[16];

kind_state *slot(int kind) {
  for (kind_state &k : kinds)
    if (k.kind == kind) return &k;
  for (kind_state &k : kinds)
    if (k.kind < 0) {
      k.kind = kind;
      return &k;
    }
  return &kinds[15];
}

void held_line(kind_state *k) {
  fprintf(stderr, "tavserve: %ld more like this in the last second, the last: %s\n", k->held,
          k->what.c_str());
  k->held = 0;
}

}  // namespace

void log_limited(int kind, const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(mu);
  kind_state *k = slot(kind);
  auto now = clock_type::now();
  if (k->last != clock_type::time_point() && now - k->last < std::chrono::seconds(1)) {
    k->held++;
    k->what = line;
    return;
  }
  if (k->held) held_line(k);
  k->last = now;
  fprintf(stderr, "tavserve: %s\n", line);
}

void log_flush(int all) {
  std::lock_guard<std::mutex> lock(mu);
  auto now = clock_type::now();
  for (kind_state &k : kinds)
    if (k.kind >= 0 && k.held && (all || now - k.last >= std::chrono::seconds(1))) {
      held_line(&k);
      k.last = now;
    }
}
