// The RA/Dec grid: a few meridians (straight on the tangent plane) and
// parallels at round steps, drawn light beneath the stars, with tick
// labels along the frame where they touch nothing else.
#include <algorithm>
#include <cmath>

#include "chart.h"

namespace {

struct pt {
  double x, y;
};

// Steps of declination in arcseconds and of right ascension in tenths of a
// second of time, each line of the grid a whole number of them.
const long dec_steps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                          600, 900, 1800, 3600, 7200, 18000, 36000, 54000, 108000};
const long ra_steps[] = {1,    2,     5,     10,    20,    50,     100,    150,
                         300,  600,   1200,  3000,  6000,  9000,   12000,  18000,
                         36000, 72000, 108000, 216000};
// At most this many lines each way, so that the grid does not crowd the field.
constexpr int max_lines = 5;

long pick(const long *steps, size_t n, double unit_deg, double span) {
  for (size_t i = 0; i < n; i++)
    if (span / (steps[i] * unit_deg) <= max_lines) return steps[i];
  return steps[n - 1];
}

// "+20°30'15"" with as many parts as the step needs.
std::string dec_label(long as, long step) {
  char b[48];
  long a = std::labs(as);
  const char *sign = as > 0 ? "+" : as < 0 ? "-" : "";
  if (step % 3600 == 0)
    std::snprintf(b, sizeof b, "%s%ld\u00b0", sign, a / 3600);
  else if (step % 60 == 0)
    std::snprintf(b, sizeof b, "%s%ld\u00b0%02ld'", sign, a / 3600, a / 60 % 60);
  else
    std::snprintf(b, sizeof b, "%s%ld\u00b0%02ld'%02ld\"", sign, a / 3600, a / 60 % 60, a % 60);
  return b;
}

// "6h20m30.5s" with as many parts as the step needs.
std::string ra_label(long t, long step) {
  const long day = 864000;
  t = (t % day + day) % day;
  char b[48];
  long h = t / 36000, m = t / 600 % 60, s = t % 600;
  if (step % 36000 == 0)
    std::snprintf(b, sizeof b, "%ldh", h);
  else if (step % 600 == 0)
    std::snprintf(b, sizeof b, "%ldh%02ldm", h, m);
  else if (step % 10 == 0)
    std::snprintf(b, sizeof b, "%ldh%02ldm%02lds", h, m, s / 10);
  else
    std::snprintf(b, sizeof b, "%ldh%02ldm%02ld.%lds", h, m, s / 10, s % 10);
  return b;
}

// Characters of a UTF-8 text, for its width on the page.
size_t chars(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

struct line {
  std::vector<std::vector<pt>> parts;  // broken where a point has no image
};

// Where a line first crosses the horizontal (horiz) or vertical edge at
// `at`, within lo..hi along it; 0 when it does not.
int crossing(const line &l, int horiz, double at, double lo, double hi, double *where) {
  for (const auto &p : l.parts)
    for (size_t i = 1; i < p.size(); i++) {
      double a = horiz ? p[i - 1].y : p[i - 1].x, b = horiz ? p[i].y : p[i].x;
      if ((a - at) * (b - at) > 0 || a == b) continue;
      double t = (at - a) / (b - a);
      double w = horiz ? p[i - 1].x + t * (p[i].x - p[i - 1].x)
                       : p[i - 1].y + t * (p[i].y - p[i - 1].y);
      if (w >= lo && w <= hi) {
        *where = w;
        return 1;
      }
    }
  return 0;
}

}  // namespace

void draw_grid(std::string *out, const chview *v, double ra0, double dec0, chbox f, double fs,
               std::vector<chbox> *taken) {
  const double P = std::max(f.x1 - f.x0, f.y1 - f.y0);
  auto plane = [&](double px, double py, double *ra, double *dec) {
    double x = (px - v->cx) / v->scale, y = (v->cy - py) / v->scale;
    tunproj(ra0, dec0, v->flip ? x : -x, y, ra, dec);
  };
  auto page = [&](double ra, double dec, pt *p) -> int {
    double x, y;
    if (!tproj(ra0, dec0, ra, dec, &x, &y)) return 0;
    to_page(v, x, y, &p->x, &p->y);
    // Points far beyond the frame are left out: the field clips them anyway.
    return p->x > f.x0 - P && p->x < f.x1 + P && p->y > f.y0 - P && p->y < f.y1 + P;
  };

  // What the frame spans: its rim sampled, right ascension as an offset
  // from the centre's; a pole inside the field takes every meridian.
  double dlo = dec0, dhi = dec0, alo = 0, ahi = 0;
  const int k = 48;
  for (int side = 0; side < 4; side++)
    for (int i = 0; i <= k; i++) {
      double t = (double)i / k;
      double px = side < 2 ? f.x0 + t * (f.x1 - f.x0) : side == 2 ? f.x0 : f.x1;
      double py = side < 2 ? (side == 0 ? f.y0 : f.y1) : f.y0 + t * (f.y1 - f.y0);
      double ra, dec;
      plane(px, py, &ra, &dec);
      double da = std::remainder(ra - ra0, 360.0);
      dlo = std::min(dlo, dec), dhi = std::max(dhi, dec);
      alo = std::min(alo, da), ahi = std::max(ahi, da);
    }
  int full = 0;
  for (double pole : {90.0, -90.0}) {
    pt p;
    if (page(ra0, pole, &p) && p.x >= f.x0 && p.x <= f.x1 && p.y >= f.y0 && p.y <= f.y1) {
      full = 1;
      (pole > 0 ? dhi : dlo) = pole;
    }
  }
  if (ahi - alo > 300) full = 1;

  long ds = pick(dec_steps, sizeof dec_steps / sizeof *dec_steps, 1.0 / 3600, dhi - dlo);
  // Every meridian through a pole: 12 of them, two hours apart.
  long as = full ? 72000
                 : pick(ra_steps, sizeof ra_steps / sizeof *ra_steps, 1.0 / 2400, ahi - alo);
  double dsd = ds / 3600.0, asd = as / 2400.0;

  std::vector<line> decs, ras;
  std::vector<long> dec_at, ra_at;
  // Parallels: sampled along the right ascensions the field spans (a bit
  // beyond, so that each line runs out of the frame).
  double a0 = full ? -180 : alo - (ahi - alo) * 0.05, a1 = full ? 180 : ahi + (ahi - alo) * 0.05;
  for (long j = (long)std::ceil(dlo / dsd); j * dsd <= dhi && decs.size() < 50; j++) {
    double dec = j * dsd;
    if (std::fabs(dec) >= 90) continue;
    line l;
    l.parts.emplace_back();
    const int n = 180;
    for (int i = 0; i <= n; i++) {
      pt p;
      if (page(ra0 + a0 + (a1 - a0) * i / n, dec, &p)) l.parts.back().push_back(p);
      else if (!l.parts.back().empty()) l.parts.emplace_back();
    }
    decs.push_back(l);
    dec_at.push_back(j * ds);
  }
  // Meridians, in whole steps of right ascension from 0h.
  double e0 = std::max(-90.0, dlo - (dhi - dlo) * 0.05), e1 = std::min(90.0, dhi + (dhi - dlo) * 0.05);
  long j0 = full ? 0 : (long)std::ceil((ra0 + alo) / asd);
  long j1 = full ? 864000 / as - 1 : (long)std::floor((ra0 + ahi) / asd);
  for (long j = j0; j <= j1 && ras.size() < 50; j++) {
    line l;
    l.parts.emplace_back();
    const int n = 96;
    for (int i = 0; i <= n; i++) {
      pt p;
      if (page(j * asd, e0 + (e1 - e0) * i / n, &p)) l.parts.back().push_back(p);
      else if (!l.parts.back().empty()) l.parts.emplace_back();
    }
    ras.push_back(l);
    ra_at.push_back(j * as);
  }

  *out += "<g class=\"grid\" fill=\"none\" stroke=\"#c8c8c8\" stroke-width=\"0.8\">\n";
  for (const auto *set : {&decs, &ras})
    for (const line &l : *set) {
      std::string d;
      for (const auto &p : l.parts)
        for (size_t i = 0; i < p.size(); i++)
          if (p.size() > 1) add(&d, "%s%.1f %.1f", i ? "L" : "M", p[i].x, p[i].y);
      if (!d.empty()) *out += "<path d=\"" + d + "\"/>\n";
    }
  *out += "</g>\n";

  // Tick labels: right ascension along the bottom edge (else the top),
  // declination along the left edge (else the right), each beside its line.
  const double fz = fs * 0.75, cw = 0.6 * fz;
  auto put = [&](double x, double y, int end, const std::string &t) {
    double w = chars(t) * cw;
    chbox b{end ? x - w : x, y - fz * 0.8, end ? x : x + w, y + fz * 0.25};
    if (b.x0 < f.x0 + 1 || b.x1 > f.x1 - 1 || b.y0 < f.y0 + 1 || b.y1 > f.y1 - 1) return 0;
    for (const chbox &o : *taken)
      if (overlaps(b, o)) return 0;
    taken->push_back(b);
    add(out,
        "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\"%s fill=\"#777\" "
        "stroke=\"#fff\" stroke-width=\"2\" stroke-linejoin=\"round\" paint-order=\"stroke\">",
        x, y, fz, end ? " text-anchor=\"end\"" : "");
    xml_text(out, t.c_str());
    *out += "</text>\n";
    return 1;
  };
  const double gap = fz * 0.3;
  for (size_t i = 0; i < ras.size(); i++) {
    std::string t = ra_label(ra_at[i], as);
    for (double edge : {f.y1, f.y0}) {
      double x;
      if (!crossing(ras[i], 1, edge, f.x0, f.x1, &x)) continue;
      int end = x + gap + chars(t) * cw > f.x1 - 1;
      if (put(end ? x - gap : x + gap, edge == f.y1 ? edge - gap * 1.5 : edge + fz + gap, end, t))
        break;
    }
  }
  for (size_t i = 0; i < decs.size(); i++) {
    std::string t = dec_label(dec_at[i], ds);
    for (double edge : {f.x0, f.x1}) {
      double y;
      if (crossing(decs[i], 0, edge, f.y0, f.y1, &y) &&
          put(edge == f.x0 ? edge + gap : edge - gap, y - gap, edge == f.x1, t))
        break;
    }
  }
}
