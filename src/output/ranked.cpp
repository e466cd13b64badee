// The ranked result list: the mtav stars that sort first, kept in a fixed
// pool as a chain from the worst kept star (last) to the best.
#include <cstdio>

#include "tav/output.h"

listset lset;
tavcmp cmp_fn = nullptr;
tavnode *atav = nullptr;
int mtav = 0;
int itav = 0;
tavnode *last = nullptr;

namespace {

// -sort_dir when x sorts before y by value, +sort_dir after, 0 otherwise.
// NaN compares as equal to everything and so falls to the tie-break.
template <typename T> int order(T x, T y) {
  if (x < y) return -lset.sort_dir;
  if (x > y) return lset.sort_dir;
  return 0;
}

// Columns 4 to 13 fall back on the identifier when their keys are equal.
int tie(int c, const tavrec *a, const tavrec *b) {
  return c ? c : cmp_id(a, b);
}

int cmp_ra(const tavrec *a, const tavrec *b) { return order(a->ra, b->ra); }
int cmp_dec(const tavrec *a, const tavrec *b) { return order(a->dec, b->dec); }

int cmp_pos_e(const tavrec *a, const tavrec *b) {
  return tie(order(a->pos_e, b->pos_e), a, b);
}
int cmp_mag(const tavrec *a, const tavrec *b) {
  return tie(order(a->mag, b->mag), a, b);
}
int cmp_mag_e(const tavrec *a, const tavrec *b) {
  return tie(order(a->mag_e, b->mag_e), a, b);
}
int cmp_band(const tavrec *a, const tavrec *b) {
  return tie(order<int>(a->band, b->band), a, b);
}
int cmp_cls(const tavrec *a, const tavrec *b) {
  return tie(order<int>(a->cls, b->cls), a, b);
}

// Byte by byte as unsigned characters, never past the five bytes.
int cmp_plate(const tavrec *a, const tavrec *b) {
  int c = 0;
  for (int i = 0; i < 5; i++) {
    unsigned char x = static_cast<unsigned char>(a->plate[i]);
    unsigned char y = static_cast<unsigned char>(b->plate[i]);
    if (x != y) {
      c = x < y ? -lset.sort_dir : lset.sort_dir;
      break;
    }
    if (x == 0) break;
  }
  return tie(c, a, b);
}

int cmp_mu(const tavrec *a, const tavrec *b) {
  signed char x = static_cast<signed char>(a->mu);
  signed char y = static_cast<signed char>(b->mu);
  return tie(order<int>(x, y), a, b);
}
int cmp_dist(const tavrec *a, const tavrec *b) {
  return tie(order(a->dist, b->dist), a, b);
}
int cmp_pa(const tavrec *a, const tavrec *b) {
  return tie(order(a->pa, b->pa), a, b);
}
int cmp_epoch(const tavrec *a, const tavrec *b) {
  return tie(order(a->epoch, b->epoch), a, b);
}

}  // namespace

int cmp_id(const tavrec *a, const tavrec *b) {
  int c = order(a->reg, b->reg);
  if (c) return c;
  c = order(a->num, b->num);
  if (c) return c;
  return order(a->mag, b->mag);
}

const tavcmp cmp_tab[14] = {
    nullptr,   cmp_id,    cmp_ra, cmp_dec, cmp_pos_e, cmp_mag, cmp_mag_e,
    cmp_band,  cmp_cls,   cmp_plate, cmp_mu, cmp_dist, cmp_pa, cmp_epoch,
};

void prtkey(const tavrec *s) {
  switch (lset.sort_col) {
  case 1: printf("     %05d-%05d", s->reg, s->num); break;
  case 2: printf(" %7.3f", s->ra); break;
  case 3: printf(" %+7.3f", s->dec); break;
  case 4: printf("%5.1f", s->pos_e); break;
  case 5: printf(" %7.2f", s->mag); break;
  case 6: printf("%5.2f", s->mag_e); break;
  case 7: printf("%4d", s->band); break;
  case 8: printf("%2d", s->cls); break;
  case 9: printf("%5.5s", s->plate); break;
  case 10: printf(" %c", s->mu); break;
  case 12: printf("%4.0f", s->pa); break;
  case 13: printf("%10.3f", s->epoch); break;
  default: printf("%5.1f", s->dist); break;
  }
}

int instav(const tavrec *star) {
  // The walk starts at the worst kept star: a star that cannot enter a
  // full list is refused after one comparison.
  tavnode *prev = nullptr;
  tavnode *cur = last;
  while (cur && cmp_fn(star, &cur->rec) < 0) {
    prev = cur;
    cur = cur->next;
  }
  tavnode *e;
  if (itav < mtav) {
    e = &atav[itav++];
  } else {
    if (!prev) return 0;
    // Recycle the worst kept star's entry.
    e = last;
    if (e == prev)
      prev = nullptr;
    else
      last = e->next;
  }
  e->rec = *star;
  e->next = cur;
  if (prev)
    prev->next = e;
  else
    last = e;

  if (lset.verbose > 1) {
    fputs("!...(", stdout);
    prtkey(star);
    putchar(')');
    for (const tavnode *n = last; n; n = n->next) prtkey(&n->rec);
    putchar('\n');
  }
  return 1;
}

void flush_list() {
  if (lset.sort_col == 0 || itav == 0) return;
  // The chain runs worst first; turn it round to print best first.
  tavnode *prev = nullptr;
  for (tavnode *cur = last; cur;) {
    tavnode *next = cur->next;
    cur->next = prev;
    prev = cur;
    cur = next;
  }
  for (const tavnode *n = prev; n; n = n->next)
    prttav(lset.out_fmt, lset.epoch_mode, &n->rec);
  last = nullptr;
}

void reset_list() {
  itav = 0;
  last = nullptr;
}
