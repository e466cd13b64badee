// Region files: the path of a region's file and the decoding of its header.
#include "tav/catalog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const int band_first[24] = {
    1,    594,  1178, 1729, 2259, 2781, 3246, 3652, 4014, 4294, 4492, 4615,
    4663, 5260, 5838, 6412, 6989, 7523, 8022, 8464, 8840, 9134, 9346, 9490};

const char *const band_dir[24] = {
    "N0000", "N0730", "N1500", "N2230", "N3000", "N3730",
    "N4500", "N5230", "N6000", "N6730", "N7500", "N8230",
    "S0000", "S0730", "S1500", "S2230", "S3000", "S3730",
    "S4500", "S5230", "S6000", "S6730", "S7500", "S8230"};

int region_path(char *buf, const char *dir, int region) {
  const char *band = "-----";
  for (int i = 23; i >= 0; i--) {
    if (band_first[i] <= region) {
      band = band_dir[i];
      break;
    }
  }
  int n = dir ? snprintf(buf, path_max, "%s/%s/%04d.TAV", dir, band, region)
              : snprintf(buf, path_max, "%s/%04d.TAV", band, region);
  if (n < 0 || n >= path_max) {
    // A cut path could name some other file: refuse the region instead.
    buf[0] = '\0';
    fprintf(stderr, "****Path too long for region %d\n", region);
    return 0;
  }
  return 1;
}

int find_reg(char *buf, int region) {
#ifdef TAV_WINDOWS
  return region_path(buf, nullptr, region);
#else
  const char *dat = getenv("TAVDAT");
  return region_path(buf, dat ? dat : "", region);
#endif
}

static char hbuf[hdr_max];
static const char *fault;
static unsigned serial;  // moves whenever hbuf is rewritten

unsigned header_serial(const char *text) {
  return text >= hbuf && text < hbuf + hdr_max ? serial : 0;
}

const char *header_fault() { return fault; }

// One step of the cursor: one character on, then on to the next space.
// Returns nullptr when the text ends first.
static const char *next_field(const char *c) {
  if (*c == '\0') return nullptr;
  c++;
  while (*c != ' ') {
    if (*c == '\0') return nullptr;
    c++;
  }
  return c;
}

static const char *refuse(tavhdr *hdr, const char *why) {
  memset(hdr, 0, sizeof *hdr);
  fault = why;
  return nullptr;
}

const char *get_header(int fd, tavhdr *hdr) {
  memset(hdr, 0, sizeof *hdr);
  memset(hbuf, 0, sizeof hbuf);
  if (++serial == 0) serial = 1;
  fault = nullptr;
  if (read_full(fd, hbuf, 4) < 4) return nullptr;
  // hbuf[4] is still NUL, so the conversion sees the 4 characters only.
  int len = (int)strtol(hbuf, nullptr, 10);
  if (len < 4 || len > hdr_max - 1)
    return refuse(hdr, "header length out of range");
  read_full(fd, hbuf + 4, len - 4);
  hdr->hlen = len;

  const char *c = hbuf + 4;
  int *ints[4] = {&hdr->num1, &hdr->region, &hdr->num3, &hdr->nplates};
  double *reals[9] = {&hdr->ra_off,  &hdr->num5,     &hdr->dec_off,
                      &hdr->num7,    &hdr->mag_off,  &hdr->ra_scale,
                      &hdr->dec_scale, &hdr->pose_scale, &hdr->mag_scale};
  for (int k = 0; k < 13; k++) {
    if (k > 0 && !(c = next_field(c)))
      return refuse(hdr, "header text malformed");
    if (k < 3)
      *ints[k] = to_int(c);
    else if (k < 12)
      *reals[k - 3] = strtod(c, nullptr);
    else
      *ints[3] = to_int(c);
  }
  if (!(c = next_field(c))) return refuse(hdr, "header text malformed");
  hdr->plates = c;
  return hbuf;
}
