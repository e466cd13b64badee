// Where the labels of a chart go: beside their star, at the first of eight
// places that covers no mark and no other text, or nowhere.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "chart.h"

double text_width(const std::string &t, double size) {
  // Advances of DejaVu Sans, the chart's first font, rounded up by class;
  // the other fonts named are no wider for these characters.
  double em = 0;
  for (size_t i = 0; i < t.size(); i++) {
    unsigned char c = (unsigned char)t[i];
    if (c >= 0x80) {
      if ((c & 0xc0) != 0x80) em += 1.0;  // one character of UTF-8, wide
      continue;
    }
    if (c >= '0' && c <= '9') em += 0.64;
    else if (std::strchr(" .,:;'!|ijl", c)) em += 0.34;
    else if (std::strchr("()-[]frtI", c)) em += 0.46;
    else if (std::strchr("mwMW@%", c)) em += 1.0;
    else if (c >= 'A' && c <= 'Z') em += 0.80;
    else if (c >= 'a' && c <= 'z') em += 0.64;
    else em += 0.84;
  }
  return em * size;
}

namespace {

// What a label must not cover: a disc (r > 0) or a rectangle.
struct obstacle {
  double x, y, r;
  chbox b;
};

int hits(const obstacle &o, const chbox &b) {
  if (o.r <= 0) return overlaps(o.b, b);
  double nx = std::min(std::max(o.x, b.x0), b.x1), ny = std::min(std::max(o.y, b.y0), b.y1);
  return std::hypot(nx - o.x, ny - o.y) < o.r;
}

// The obstacles in cells of the page, so that a crowded field costs each
// label only its neighbours.
struct grid {
  double cell, x0, y0;
  int nx, ny;
  std::vector<obstacle> obs;
  std::vector<std::vector<int>> cells;

  grid(chbox field, double c) : cell(c), x0(field.x0), y0(field.y0) {
    nx = std::max(1, (int)std::ceil((field.x1 - field.x0) / c));
    ny = std::max(1, (int)std::ceil((field.y1 - field.y0) / c));
    cells.resize((size_t)nx * ny);
  }
  void range(const chbox &b, int *i0, int *i1, int *j0, int *j1) const {
    auto clampi = [](double v, int n) { return (int)std::min<double>(n - 1, std::max(0.0, v)); };
    *i0 = clampi(std::floor((b.x0 - x0) / cell), nx);
    *i1 = clampi(std::floor((b.x1 - x0) / cell), nx);
    *j0 = clampi(std::floor((b.y0 - y0) / cell), ny);
    *j1 = clampi(std::floor((b.y1 - y0) / cell), ny);
  }
  void add(const obstacle &o) {
    chbox b = o.r > 0 ? chbox{o.x - o.r, o.y - o.r, o.x + o.r, o.y + o.r} : o.b;
    int i0, i1, j0, j1;
    range(b, &i0, &i1, &j0, &j1);
    int k = (int)obs.size();
    obs.push_back(o);
    for (int j = j0; j <= j1; j++)
      for (int i = i0; i <= i1; i++) cells[(size_t)j * nx + i].push_back(k);
  }
  int free(const chbox &b) const {
    int i0, i1, j0, j1;
    range(b, &i0, &i1, &j0, &j1);
    for (int j = j0; j <= j1; j++)
      for (int i = i0; i <= i1; i++)
        for (int k : cells[(size_t)j * nx + i])
          if (hits(obs[k], b)) return 0;
    return 1;
  }
};

}  // namespace

std::vector<chplaced> place_labels(const std::vector<chmark> &marks,
                                   const std::vector<chwant> &want, const chbox &field,
                                   const std::vector<chbox> &taken,
                                   const std::vector<chbox> &spare, double size) {
  double rmax = 1;
  for (const chmark &m : marks) rmax = std::max(rmax, m.r);
  grid g(field, std::max(16.0, 4 * rmax));
  for (const chmark &m : marks) {
    // A disc with its white rim; a square; the bar of a multiple object.
    if (m.square) g.add({0, 0, 0, {m.x - m.r, m.y - m.r, m.x + m.r, m.y + m.r}});
    else g.add({m.x, m.y, m.r + 0.3, {}});
    if (m.bar > 0) g.add({0, 0, 0, {m.x - m.bar, m.y - 1, m.x + m.bar, m.y + 1}});
  }
  for (const chbox &b : taken) g.add({0, 0, 0, b});

  // The box of a text: ascent and descent of the font, and the white halo
  // drawn around the letters.
  const double halo = 1.5, asc = 0.80 * size, desc = 0.25 * size;
  const double h = asc + desc + 2 * halo, s = std::sqrt(0.5);
  std::vector<chplaced> out;
  for (const chwant &w : want) {
    const chmark &m = marks[w.mark];
    double bw = text_width(w.text, size) + 2 * halo;
    double d = m.r + 2, side = std::max(d, m.bar + 2), dd = d * s;
    // Right, left, above, below, then the four diagonals: the box's corner
    // or edge nearest the star, and the text's anchor (0 start, 1 middle,
    // 2 end) on the side of the star.
    struct at {
      double x0, y0;
      int anchor;
    } cand[8] = {
        {m.x + side, m.y - h / 2, 0},      {m.x - side - bw, m.y - h / 2, 2},
        {m.x - bw / 2, m.y - d - h, 1},    {m.x - bw / 2, m.y + d, 1},
        {m.x + dd, m.y - dd - h, 0},       {m.x - dd - bw, m.y - dd - h, 2},
        {m.x + dd, m.y + dd, 0},           {m.x - dd - bw, m.y + dd, 2},
    };
    // The spare boxes are kept clear where some place allows it.
    int found = 0;
    for (int pass = 0; pass < 2 && !found; pass++)
    for (const at &c : cand) {
      chbox b{c.x0, c.y0, c.x0 + bw, c.y0 + h};
      if (b.x0 < field.x0 || b.y0 < field.y0 || b.x1 > field.x1 || b.y1 > field.y1) continue;
      // The label's own star: only its disc, which the places keep clear of.
      if (!g.free(b)) continue;
      if (pass == 0 && std::any_of(spare.begin(), spare.end(),
                                   [&](const chbox &o) { return overlaps(o, b); }))
        continue;
      found = 1;
      chplaced p;
      p.want = (int)(&w - want.data());
      p.box = b;
      p.anchor = c.anchor;
      p.x = c.anchor == 0 ? b.x0 + halo : c.anchor == 2 ? b.x1 - halo : (b.x0 + b.x1) / 2;
      p.y = b.y0 + halo + asc;
      out.push_back(p);
      g.add({0, 0, 0, b});
      break;
    }
  }
  return out;
}
