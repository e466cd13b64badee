// Unpacking of the 12-byte star records of a region file.
#include <cstdio>

#include "tav/catalog.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Indexes 13 to 15 are never written by valid data; -1 is no band code.
const signed char band_tab[16] = {0,  1,  6, 8,  10, 11, 12, 13,
                                  14, 18, 4, 3,  16, -1, -1, -1};

// Text of a plate or epoch entry, off characters after the plates
// pointer; nullptr when the header text ends before it. The header text
// ends with a NUL inside the header buffer, so a bad plate index never
// leads past that buffer.
static const char *entry(const char *plates, long long off) {
  if (!plates || off < 0 || off >= hdr_max) return nullptr;
  if (memchr(plates, '\0', (size_t)off)) return nullptr;
  return plates + off;
}

// The plate code and epoch year of plate entry k of hdr's tables.
static void plate_entry(const tavhdr *hdr, int k, char *plate, double *epoch) {
  memset(plate, 0, 5);
  const char *pl = entry(hdr->plates, 5LL * k + 1);
  if (pl) {
    for (int i = 0; i < 4 && pl[i]; i++) plate[i] = pl[i];
  }
  *epoch = NAN;
  const char *ep = entry(hdr->plates, 5LL * hdr->nplates + 9LL * k + 1);
  if (ep && *ep >= '0' && *ep <= '9') *epoch = to_num(ep);
}

void memo_fill(const tavhdr *hdr, tavmemo *memo) {
  for (int k = 0; k < 16; k++) plate_entry(hdr, k, memo->plate[k], &memo->epoch[k]);
  memo->known = 0xffff;
}

void decode_rest(const unsigned char *p, const tavhdr *hdr, const tavmemo *memo, tav_star *s) {
  int pose = (p[7] << 1) | (p[8] >> 7);
  int mage = p[8] & 0x7f;
  int band = (p[10] >> 1) & 0x0f;
  int k = p[11] & 0x0f;
  s->region = hdr->region;
  s->number = packed_num(p);
  s->band = band_tab[band];
  s->cls = (p[11] >> 4) & 7;
  s->multiple = p[10] & 1 ? 'T' : 'F';
  memcpy(s->plate, memo->plate[k], sizeof s->plate);
  s->epoch = memo->epoch[k];
  s->pos_err = pose / hdr->pose_scale;
  s->mag_err = mage / hdr->mag_scale;
  s->dist = 0;
  s->pa = 0;
  s->source_id = nullptr;
}

void decode_known(const unsigned char *p, const tavhdr *hdr, const tavmemo *memo, tav_star *s) {
  decode_rest(p, hdr, memo, s);
  decode_pos(p, hdr, &s->ra, &s->dec);
  s->mag = decode_mag(p, hdr);
}

void decode_star(const unsigned char *p, const tavhdr *hdr, tavmemo *memo, tav_star *s) {
  // The plate and epoch of entry k depend on the header text alone: they
  // are looked up once per region file, not per star.
  tavmemo one;
  int k = p[11] & 0x0f;
  if (!memo) memo = &one;
  if (!(memo->known >> k & 1)) {
    plate_entry(hdr, k, memo->plate[k], &memo->epoch[k]);
    memo->known = (unsigned short)(memo->known | 1u << k);
  }
  decode_known(p, hdr, memo, s);
}

void star_to_rec(const tav_star *s, tavrec *rec) {
  rec->ra = s->ra;
  rec->dec = s->dec;
  rec->reg = s->region;
  rec->num = s->number;
  rec->pos_e = (float)s->pos_err;
  rec->mag = (float)s->mag;
  rec->mag_e = (float)s->mag_err;
  rec->band = (signed char)s->band;
  rec->cls = (signed char)s->cls;
  memcpy(rec->plate, s->plate, sizeof rec->plate);
  rec->mu = s->multiple;
  rec->dist = (float)s->dist;
  rec->pa = (float)s->pa;
  rec->epoch = std::isnan(s->epoch) ? 0.0f : (float)(s->epoch - 2000);
}

int decode_c(const unsigned char *p, const tavhdr *hdr, tavrec *rec) {
  tav_star s;
  decode_star(p, hdr, nullptr, &s);
  s.dist = rec->dist;  // left as they were
  s.pa = rec->pa;
  star_to_rec(&s, rec);
  return 0;
}
