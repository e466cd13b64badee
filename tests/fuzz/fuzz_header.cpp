// Region file bytes: get_header on the file, then every packed record
// behind the header unpacked with decode_c and formatted as an output
// line, as the scan and the output would do with them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_util.h"

static int fd = -1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (fd < 0) fd = memfd_create("region", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  if (size && pwrite(fd, data, size, 0) != (ssize_t)size) __builtin_trap();
  lseek(fd, 0, SEEK_SET);

  tavhdr h;
  static tavhbuf hb;
  const char *buf = get_header(fd, &h, &hb);
  if (buf) {
    if (h.hlen < 4 || h.hlen > hdr_max - 1 || !h.plates) __builtin_trap();
    if (h.plates < buf || h.plates >= buf + hdr_max) __builtin_trap();
  } else if (h.hlen != 0 || h.plates) {
    __builtin_trap();
  }
  // The next read starts at the first record: byte hlen of the file.
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (buf && at != (off_t)(size < (size_t)h.hlen ? size : h.hlen)) __builtin_trap();
  // A file shorter than 4 bytes leaves an all-zero header, with which the
  // scan still unpacks whatever records follow; a refused one is skipped.
  if (!buf && hb.fault) return 0;

  static unsigned char recs[rec_size * block_recs];
  long got = read(fd, recs, sizeof recs);
  if (got < 0) __builtin_trap();
  for (long j = 0; j + rec_size <= got; j += rec_size) {
    tavrec r;
    std::memset(&r, 0, sizeof r);
    decode_c(recs + j, &h, &r);
    if (r.plate[4] != '\0') __builtin_trap();
    if (r.mu != 'T' && r.mu != 'F') __builtin_trap();
    // Distance and position angle as the scan would store them, from
    // values of the record so that they vary too.
    r.dist = (float)(r.pos_e * 61.0 + r.mag_e);
    r.pa = (float)std::fmod(std::fabs(r.ra - r.dec), 360.0);

    // The plain decimal lines are written field by field for speed; they
    // must be the C library's conversions byte for byte.
    char want[line_max];
    snprintf(want, sizeof want,
             "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%5.5s %c;%7.2f%4.0f",
             r.reg, r.num, r.ra, r.dec, r.pos_e, r.mag, r.mag_e, r.band, r.cls,
             r.plate, r.mu, r.dist, r.pa);
    if (std::strcmp(tav2a(0, 0, &r), want) != 0) __builtin_trap();
    snprintf(want, sizeof want, "%05d%05d %09.5lf %+09.5lf %5.2f; %6.2f %3.0f", r.reg,
             r.num, r.ra, r.dec, r.mag, r.dist, r.pa);
    if (std::strcmp(tav2a(2, 0, &r), want) != 0) __builtin_trap();
    // One output format per record, all of them over 64 records.
    int k = (int)(j / rec_size);
    int fmt = (k % 16) | (k & 16 ? 256 : 0);
    const char *s = tav2a(fmt, (k / 32) % 4, &r);
    if (std::strlen(s) >= (size_t)line_max) __builtin_trap();
  }
  return 0;
}
