// Unpacking of the 12-byte star records of a region file.
#include <cstdio>

#include "tav/catalog.h"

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

// strtod of the epoch entry of plate k, remembered by its text: every star
// of a plate repeats the same characters, and the conversion is the dearest
// step of unpacking. A number never spans a blank, so the text up to the
// first blank or NUL decides the value.
static double epoch_text(const char *ep, int k) {
  constexpr int key_max = 24;
  static char key[16][key_max];
  static int key_len[16];  // 0: nothing remembered
  static double value[16];
  int n = 0;
  while (n < key_max && ep[n] && !is_space((unsigned char)ep[n])) n++;
  if (n == key_max) return strtod(ep, nullptr);
  if (key_len[k] != n || memcmp(key[k], ep, (size_t)n) != 0) {
    memcpy(key[k], ep, (size_t)n);
    key_len[k] = n;
    value[k] = strtod(ep, nullptr);
  }
  return value[k];
}

int decode_c(const unsigned char *p, const tavhdr *hdr, tavrec *rec) {
  int num = packed_num(p);
  int pra = packed_ra(p);
  int pdec = packed_dec(p);
  int pose = (p[7] << 1) | (p[8] >> 7);
  int mage = p[8] & 0x7f;
  int mag = (p[9] << 3) | (p[10] >> 5);
  int band = (p[10] >> 1) & 0x0f;
  int mu = p[10] & 1;
  int cls = (p[11] >> 4) & 7;
  int k = p[11] & 0x0f;

  rec->num = num;
  rec->band = band_tab[band];
  rec->cls = (signed char)cls;
  rec->mu = mu ? 'T' : 'F';
  rec->reg = hdr->region;

  // The plate and epoch of entry k depend on the header text alone: for a
  // header read by get_header they are looked up once per file, not per
  // star.
  static struct {
    unsigned serial;
    const char *plates;
    int nplates;
    unsigned short known;  // bit k: plate[k] and epoch[k] are set
    char plate[16][5];
    float epoch[16];
  } memo;
  unsigned sn = header_serial(hdr->plates);
  if (sn && (memo.serial != sn || memo.plates != hdr->plates || memo.nplates != hdr->nplates)) {
    memo.serial = sn;
    memo.plates = hdr->plates;
    memo.nplates = hdr->nplates;
    memo.known = 0;
  }
  if (sn && (memo.known >> k & 1)) {
    memcpy(rec->plate, memo.plate[k], sizeof rec->plate);
    rec->epoch = memo.epoch[k];
  } else {
    memset(rec->plate, 0, sizeof rec->plate);
    const char *pl = entry(hdr->plates, 5LL * k + 1);
    if (pl) {
      for (int i = 0; i < 4 && pl[i]; i++) rec->plate[i] = pl[i];
    }
    rec->epoch = 0;
    const char *ep = entry(hdr->plates, 5LL * hdr->nplates + 9LL * k + 1);
    if (ep && *ep >= '0' && *ep <= '9')
      rec->epoch = (float)(epoch_text(ep, k) - 2000);
    if (sn) {
      memcpy(memo.plate[k], rec->plate, sizeof rec->plate);
      memo.epoch[k] = rec->epoch;
      memo.known = (unsigned short)(memo.known | 1u << k);
    }
  }

  double ra = pra / hdr->ra_scale + hdr->ra_off;
  if (ra < 0) ra += 360;
  if (ra >= 360) ra -= 360;
  rec->ra = ra;
  rec->dec = pdec / hdr->dec_scale + hdr->dec_off;
  rec->pos_e = (float)(pose / hdr->pose_scale);
  rec->mag = (float)(mag / hdr->mag_scale + hdr->mag_off);
  rec->mag_e = (float)(mage / hdr->mag_scale);
  return 0;
}
