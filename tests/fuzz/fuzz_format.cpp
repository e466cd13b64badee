// Output lines of any star record: every field of the record taken from
// the input bytes (NaN, infinities, huge and tiny values included), every
// format and plate / epoch choice.  The plain decimal lines, which are
// written field by field, must equal the C library's conversions.
#include <cstdio>
#include <cstring>

#include "fuzz_util.h"

template <typename T> static void take(const uint8_t *&p, const uint8_t *end, T *v) {
  size_t n = sizeof *v;
  if ((size_t)(end - p) < n) n = (size_t)(end - p);
  std::memcpy(v, p, n);
  p += n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *p = data, *end = data + size;
  tavrec r;
  std::memset(&r, 0, sizeof r);
  uint8_t fmt = 0, em = 0;
  take(p, end, &fmt);
  take(p, end, &em);
  take(p, end, &r.ra);
  take(p, end, &r.dec);
  take(p, end, &r.reg);
  take(p, end, &r.num);
  take(p, end, &r.pos_e);
  take(p, end, &r.mag);
  take(p, end, &r.mag_e);
  take(p, end, &r.band);
  take(p, end, &r.cls);
  take(p, end, &r.plate);
  r.plate[4] = '\0';
  take(p, end, &r.mu);
  take(p, end, &r.dist);
  take(p, end, &r.pa);
  take(p, end, &r.epoch);

  const char *s = tav2a(fmt | (em & 0x10 ? 256 : 0), em & 3, &r);
  if (std::strlen(s) >= (size_t)line_max) __builtin_trap();

  if (r.mu == 0) return 0;  // a bare position: the line is cut
  char want[line_max];
  snprintf(want, sizeof want,
           "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%5.5s %c;%7.2f%4.0f", r.reg,
           r.num, r.ra, r.dec, r.pos_e, r.mag, r.mag_e, r.band, r.cls, r.plate, r.mu,
           r.dist, r.pa);
  if (std::strcmp(tav2a(0, 0, &r), want) != 0) __builtin_trap();
  snprintf(want, sizeof want, "%05d%05d %09.5lf %+09.5lf %5.2f; %6.2f %3.0f", r.reg,
           r.num, r.ra, r.dec, r.mag, r.dist, r.pa);
  if (std::strcmp(tav2a(2, 0, &r), want) != 0) __builtin_trap();
  return 0;
}
