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
    return 0;
  }
  return 1;
}

int find_reg(char *buf, const char *dir, int region) {
#ifdef TAV_WINDOWS
  (void)dir;
  return region_path(buf, nullptr, region);
#else
  return region_path(buf, dir, region);
#endif
}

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

static const char *refuse(tavhdr *hdr, tavhbuf *b, const char *why) {
  memset(hdr, 0, sizeof *hdr);
  b->fault = why;
  return nullptr;
}

// The 13 numbers of a header whose text lies in b->text, L bytes long.
static const char *decode_header(tavhdr *hdr, tavhbuf *b, int len) {
  hdr->hlen = len;
  const char *c = b->text + 4;
  int *ints[4] = {&hdr->num1, &hdr->region, &hdr->num3, &hdr->nplates};
  double *reals[9] = {&hdr->ra_off,  &hdr->num5,     &hdr->dec_off,
                      &hdr->num7,    &hdr->mag_off,  &hdr->ra_scale,
                      &hdr->dec_scale, &hdr->pose_scale, &hdr->mag_scale};
  for (int k = 0; k < 13; k++) {
    if (k > 0 && !(c = next_field(c)))
      return refuse(hdr, b, "header text malformed");
    if (k < 3)
      *ints[k] = to_int(c);
    else if (k < 12)
      *reals[k - 3] = to_num(c);
    else
      *ints[3] = to_int(c);
  }
  if (!(c = next_field(c))) return refuse(hdr, b, "header text malformed");
  hdr->plates = c;
  return b->text;
}

// The header length of the 4 characters in b->text, or 0 when refused.
static int header_length(tavhdr *hdr, tavhbuf *b) {
  // b->text[4] is still NUL, so the conversion sees the 4 characters only.
  int len = (int)strtol(b->text, nullptr, 10);
  if (len < 4 || len > hdr_max - 1) {
    refuse(hdr, b, "header length out of range");
    return 0;
  }
  return len;
}

const char *get_header(int fd, tavhdr *hdr, tavhbuf *b) {
  memset(hdr, 0, sizeof *hdr);
  memset(b->text, 0, sizeof b->text);
  b->fault = nullptr;
  if (read_full(fd, b->text, 4) < 4) return nullptr;
  int len = header_length(hdr, b);
  if (!len) return nullptr;
  read_full(fd, b->text + 4, len - 4);
  return decode_header(hdr, b, len);
}

const char *parse_header(const unsigned char *data, long n, tavhdr *hdr, tavhbuf *b) {
  memset(hdr, 0, sizeof *hdr);
  memset(b->text, 0, sizeof b->text);
  b->fault = nullptr;
  if (n < 4) return nullptr;
  memcpy(b->text, data, 4);
  int len = header_length(hdr, b);
  if (!len) return nullptr;
  // Bytes that the file does not hold stay zero, as a short read leaves them.
  long rest = n - 4 < len - 4 ? n - 4 : len - 4;
  memcpy(b->text + 4, data + 4, (size_t)rest);
  return decode_header(hdr, b, len);
}
