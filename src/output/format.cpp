// One star as an output line, and the column headers of each format.
#include "tav.h"

#include <cstring>

namespace {

char out[line_max];

// Header texts, by format 0..3 and by plate / epoch / both.
constexpr const char *head_tab[4][3] = {
    {"TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa",
     "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   epoch  mu     d'  pa",
     "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa"},
    {"TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa",
     "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   epoch  mu     d'  pa",
     "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa"},
    {"TAV-id      ra   (2000)   dec    mag      d'  pa",
     "TAV-id      ra   (2000)   dec    mag      d'  pa",
     "TAV-id      ra   (2000)   dec    mag      d'  pa"},
    {"TAV-id        ra   (2000)   dec      mag      d'  pa",
     "TAV-id        ra   (2000)   dec      mag      d'  pa",
     "TAV-id        ra   (2000)   dec      mag      d'  pa"},
};

int mode_col(int epoch_mode) {
  return epoch_mode == 0 ? 0 : epoch_mode == 1 ? 1 : 2;
}

// Right ascension in hours with the sign blanked, declination in degrees.
void sexa_pos(const tavrec *s, char *ra_t, char *dec_t) {
  double h = s->ra / 15;
  dtos(&h, ra_t, 2);
  ra_t[0] = ' ';
  dtos(&s->dec, dec_t, 1);
}

}  // namespace

char *tav2a(int fmt, int epoch_mode, const tavrec *star) {
  int id_cut = fmt & 256;
  int cut = 31;
  char ep[48] = "";
  if (epoch_mode != 0 && star) {
    if (star->epoch != 0)
      snprintf(ep, sizeof ep, "%9.3f", star->epoch + 2000);
    else
      snprintf(ep, sizeof ep, " ........");
  }
  out[0] = '\0';
  int f = fmt & 15;
  if (!star) return const_cast<char *>(f < 4 ? head_tab[f][mode_col(epoch_mode)] : "");

  const tavrec *s = star;
  char ra_t[sexa_max], dec_t[sexa_max];
  // The plate is read no further than its own five bytes.
  switch (f) {
  case 0:
    if (epoch_mode == 0)
      snprintf(out, sizeof out,
               "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%5.5s %c;%7.2f%4.0f",
               s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, s->mu, s->dist, s->pa);
    else if (epoch_mode == 1)
      snprintf(out, sizeof out,
               "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%s %c;%7.2f%4.0f",
               s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, ep, s->mu, s->dist, s->pa);
    else
      snprintf(out, sizeof out,
               "%05d%05d %09.5lf %+09.5lf%6.1f%6.2f%5.2f%3d%2d%5.5s%s %c;%7.2f%4.0f",
               s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, ep, s->mu, s->dist, s->pa);
    break;
  case 1:
    sexa_pos(s, ra_t, dec_t);
    if (epoch_mode == 0)
      snprintf(out, sizeof out,
               "%05d%05d%s %s%6.1f%6.2f%5.2f%3d%2d%5.5s %c;%7.2f%4.0f",
               s->reg, s->num, ra_t, dec_t, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, s->mu, s->dist, s->pa);
    else if (epoch_mode == 1)
      snprintf(out, sizeof out,
               "%05d%05d%s %s%6.1f%6.2f%5.2f%3d%2d%s %c;%7.2f%4.0f",
               s->reg, s->num, ra_t, dec_t, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, ep, s->mu, s->dist, s->pa);
    else
      snprintf(out, sizeof out,
               "%05d%05d%s %s%6.1f%6.2f%5.2f%3d%2d%5.5s%s %c;%7.2f%4.0f",
               s->reg, s->num, ra_t, dec_t, s->pos_e, s->mag, s->mag_e,
               s->band, s->cls, s->plate, ep, s->mu, s->dist, s->pa);
    cut = 35;
    break;
  case 2:
    snprintf(out, sizeof out, "%05d%05d %09.5lf %+09.5lf %5.2f; %6.2f %3.0f",
             s->reg, s->num, s->ra, s->dec, s->mag, s->dist, s->pa);
    break;
  case 3:
    sexa_pos(s, ra_t, dec_t);
    snprintf(out, sizeof out, "%05d%05d%s %s %5.2f; %6.2f %3.0f", s->reg,
             s->num, ra_t, dec_t, s->mag, s->dist, s->pa);
    cut = 35;
    break;
  default:
    snprintf(out, sizeof out,
             "%05d%05d %09.5lf %+09.5lf %5.1f %5.2f %4.2f %2d %1d %.5s %1c",
             s->reg, s->num, s->ra, s->dec, s->pos_e, s->mag, s->mag_e,
             s->band, s->cls, s->plate, s->mu);
    return out;
  }

  // A record without a flag is a bare position: keep the identifier, the
  // position and one blank. The text may be shorter than the cut already.
  if (s->mu == 0 && strlen(out) > static_cast<size_t>(cut)) out[cut] = '\0';
  // Identifier searches have no distance: end the line at its ';'.
  if (id_cut) {
    char *p = strchr(out, ';');
    if (p) p[1] = '\0';
  }
  return out;
}

int prttav(int fmt, int epoch_mode, const tavrec *star) {
  if (fputs(tav2a(fmt, epoch_mode, star), stdout) == EOF) return EOF;
  return putchar('\n');
}
