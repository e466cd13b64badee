// The chart as an SVG document: field, marks, labels, compass, scale bar,
// title and legend. Everything is drawn from numbers and escaped text, so
// the document is well-formed whatever the input held.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "chart.h"
#include "tav.h"
#include "tavtools.h"

void add(std::string *out, const char *fmt, ...) {
  // Formatted in place at the end of *out, at its full length: an element
  // is never cut short.
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  char b[256];
  int n = std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    throw std::runtime_error("cannot format the chart");
  }
  if (n < (int)sizeof b) {
    out->append(b, n);
  } else {
    size_t at = out->size();
    out->resize(at + n + 1);
    std::vsnprintf(&(*out)[at], n + 1, fmt, again);
    out->resize(at + n);
  }
  va_end(again);
}

namespace {

void text(std::string *out, double x, double y, double size, const char *attrs,
          const std::string &t) {
  add(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\"%s>", x, y, size, attrs);
  xml_text(out, t.c_str());
  *out += "</text>\n";
}

// Largest length of the 1-2-5 series not above t.
double nice_len(double t) {
  double base = std::pow(10.0, std::floor(std::log10(t)));
  for (double f : {5.0, 2.0, 1.0})
    if (f * base <= t * (1 + 1e-9)) return f * base;
  return base;
}

// Arrow from (x0, y0) to (x1, y1) with a filled head at the far end.
void arrow(std::string *out, double x0, double y0, double x1, double y1, double head) {
  double dx = x1 - x0, dy = y1 - y0, l = std::hypot(dx, dy);
  dx /= l, dy /= l;
  double bx = x1 - dx * head, by = y1 - dy * head, w = head * 0.45;
  add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x0, y0, bx, by);
  add(out, "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\"/>\n", x1, y1, bx - dy * w,
      by + dx * w, bx + dy * w, by - dx * w);
}

std::string fmt_amin(double r) {
  char b[32];
  std::snprintf(b, sizeof b, "%g'", r);
  return b;
}

struct mark {
  double x, y, r;
  int ok;  // the star has an image on the tangent plane
};

// A star's label: its identifier, or the imported one where asked for and
// known (at most 32 bytes of it, cut at a character), and its magnitude.
std::string label_text(const chstar &s, const chopts *o) {
  std::string t = s.id;
  if (o->label_source && !s.source.empty()) {
    t = s.source;
    if (t.size() > 32) {
      size_t k = 32;
      while (k > 0 && ((unsigned char)t[k] & 0xc0) == 0x80) k--;
      t = t.substr(0, k) + "\xe2\x80\xa6";  // an ellipsis
    }
  }
  if (o->mags) {
    char b[32];
    std::snprintf(b, sizeof b, " %.2f", s.mag);
    t += b;
  }
  return t;
}

}  // namespace

void xml_text(std::string *out, const char *text) {
  xml_escape(out, text, std::strlen(text), xml_utf8);
}

chcircle search_circle(const chquery *q, const chopts *o) {
  chcircle c;
  if (o->has_radius) {
    c.r_in = o->r_in, c.r_out = o->r_out, c.kind = 1;
    return c;
  }
  // tav's radius holds around its own position line; a centre given by
  // --center may lie elsewhere.
  const chsearch &s = q->search;
  if (s.has_radius && q->has_pos && !o->has_center && s.r_out >= min_radius &&
      s.r_out <= max_radius && s.r_in >= 0 && s.r_in < s.r_out) {
    c.r_in = s.r_in, c.r_out = s.r_out, c.kind = 1;
    return c;
  }
  double ra0 = o->has_center ? o->ra : q->ra, dec0 = o->has_center ? o->dec : q->dec;
  double far = -1;
  for (const chstar &st : q->stars) far = std::max(far, sep_amin(ra0, dec0, st.ra, st.dec));
  if (far < 0) return c;  // no star and no known radius: no circle
  c.kind = 2;
  // Printed positions are rounded: a star on the rim of a 15' search may
  // come out a hair beyond 15'.
  if (far >= 1) c.r_out = std::max(1.0, std::ceil(far - 0.01));
  else c.r_out = std::max(0.1, std::ceil((far - 0.001) * 10) / 10);
  return c;
}

double chart_radius(const chquery *q, const chopts *o) { return search_circle(q, o).r_out; }

int overlaps(const chbox &a, const chbox &b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

std::string draw_chart(const chquery *q, const chopts *o) {
  double ra0 = o->has_center ? o->ra : q->ra, dec0 = o->has_center ? o->dec : q->dec;
  const chcircle circ = search_circle(q, o);
  double R = circ.r_out, r_in = circ.r_in;
  const double P = o->size;
  const double fs = std::max(8.0, P / 48);  // body text size
  const double m = std::round(P * 0.02);     // page margin
  const double y1 = m + fs * 1.1, y2 = y1 + fs * 1.4;
  const double top = y2 + fs * 0.7, bottom = P - m - fs * 2.4;
  const double left = m, right = P - m;
  const double rmax = std::max(3.0, P / 55), rmin = std::max(1.2, P / 400);

  chview v;
  v.cx = P / 2;
  v.cy = (top + bottom) / 2;
  v.flip = o->flip;
  const double rc = (bottom - top) / 2 - rmax - 2;
  v.scale = rc / proj_radius(R);

  // Disc radius falls linearly from the brightest whole magnitude to the
  // faintest, so that the area grows with brightness.
  size_t n = q->stars.size();
  double mb = 10, mf = 15;
  if (n) {
    auto mm = std::minmax_element(q->stars.begin(), q->stars.end(),
                                  [](const chstar &a, const chstar &b) { return a.mag < b.mag; });
    mb = std::floor(mm.first->mag);
    mf = std::ceil(mm.second->mag);
  }
  if (mf - mb < 1) mf = mb + 1;
  auto rad = [&](double mag) {
    double t = std::min(1.0, std::max(0.0, (mf - mag) / (mf - mb)));
    return rmin + (rmax - rmin) * t;
  };

  std::vector<mark> mk(n);
  for (size_t i = 0; i < n; i++) {
    const chstar &s = q->stars[i];
    double x, y;
    mk[i].ok = tproj(ra0, dec0, s.ra, s.dec, &x, &y);
    if (mk[i].ok) to_page(&v, x, y, &mk[i].x, &mk[i].y);
    // A star far off the page cannot show; renderers need not see it.
    if (mk[i].ok && (std::fabs(mk[i].x - P / 2) > 2 * P || std::fabs(mk[i].y - P / 2) > 2 * P))
      mk[i].ok = 0;
    mk[i].r = rad(s.mag);
  }
  // Brightest first; faint marks are drawn first so bright ones stay on top.
  std::vector<size_t> by_mag(n);
  std::iota(by_mag.begin(), by_mag.end(), 0);
  std::stable_sort(by_mag.begin(), by_mag.end(),
                   [&](size_t a, size_t b) { return q->stars[a].mag < q->stars[b].mag; });

  char sexa_ra[sexa_max], sexa_dec[sexa_max], deci[64];
  double hours = ra0 / 15;
  dtos(&hours, sexa_ra, 2);
  dtos(&dec0, sexa_dec, 1);
  std::snprintf(deci, sizeof deci, "%09.5f %+09.5f", ra0, dec0);
  std::string centre = std::string("RA ") + (sexa_ra + 1) + "  Dec " + sexa_dec;

  std::string out;
  out.reserve(4096 + n * 160);
  add(&out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  add(&out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
      "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n",
      o->size, o->size, o->size, o->size);
  out += "<title>";
  xml_text(&out, ("Finder chart at " + centre + " (" + deci + ")").c_str());
  out += "</title>\n";
  add(&out,
      "<defs><clipPath id=\"field\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
      "height=\"%.1f\"/></clipPath></defs>\n",
      left, top, right - left, bottom - top);
  add(&out, "<rect width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n", o->size, o->size);
  add(&out,
      "<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
      "fill=\"none\" stroke=\"#999\" stroke-width=\"1\"/>\n",
      left, top, right - left, bottom - top);

  // The compass and the scale bar, which the grid's labels keep clear of.
  const double ca = std::max(15.0, (bottom - top) * 0.08);
  const double sb_len = nice_len(0.35 * rc / v.scale), sb_px = sb_len * v.scale;
  std::vector<chbox> taken;
  {
    double ox = o->flip ? right - fs * 1.6 - ca : right - fs * 1.0, oy = top + fs * 1.6 + ca;
    double ex = o->flip ? ox + ca : ox - ca;
    taken.push_back({std::min(ox, ex) - fs * 1.2, oy - ca - fs * 1.4, std::max(ox, ex) + fs,
                     oy + fs * 0.8});
    taken.push_back({left, bottom - fs * 2.6, left + fs * 1.6 + sb_px + fs * 2, bottom});
  }

  out += "<g clip-path=\"url(#field)\">\n";
  if (o->grid) draw_grid(&out, &v, ra0, dec0, {left, top, right, bottom}, fs, &taken);
  if (circ.kind)
    add(&out,
        "<circle class=\"search\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"none\" "
        "stroke=\"#888\" stroke-width=\"1\"/>\n",
        v.cx, v.cy, rc);
  else
    text(&out, v.cx, v.cy - fs * 1.5, fs * 1.2, " class=\"nostars\" text-anchor=\"middle\" fill=\"#555\"",
         "no stars");
  if (r_in > 0)
    add(&out,
        "<circle class=\"inner\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"none\" "
        "stroke=\"#888\" stroke-width=\"1\" stroke-dasharray=\"4 3\"/>\n",
        v.cx, v.cy, proj_radius(r_in) * v.scale);
  // The centre: four ticks with a gap, so a star there stays visible.
  {
    double g = fs * 0.5, l = fs * 1.2;
    add(&out,
        "<path class=\"centre\" d=\"M%.1f %.1fh%.1fM%.1f %.1fh%.1fM%.1f %.1fv%.1fM%.1f "
        "%.1fv%.1f\" stroke=\"#999\" stroke-width=\"1\" fill=\"none\"/>\n",
        v.cx - l, v.cy, l - g, v.cx + g, v.cy, l - g, v.cx, v.cy - l, l - g, v.cx, v.cy + g,
        l - g);
  }
  // The celestial pole, where it falls in the field.
  {
    double x, y, px, py, pole = dec0 >= 0 ? 90 : -90;
    if (tproj(ra0, dec0, ra0, pole, &x, &y)) {
      to_page(&v, x, y, &px, &py);
      if (px > left && px < right && py > top && py < bottom) {
        double a = fs * 0.6;
        add(&out,
            "<path class=\"pole\" d=\"M%.1f %.1fh%.1fM%.1f %.1fv%.1f\" stroke=\"#555\" "
            "stroke-width=\"1\" fill=\"none\"/>\n",
            px - a, py, 2 * a, px, py - a, 2 * a);
        text(&out, px + a * 0.8, py - a * 0.8, fs * 0.8, " fill=\"#555\"",
             pole > 0 ? "NCP" : "SCP");
      }
    }
  }

  out += "<g class=\"stars\">\n";
  double lw = std::max(1.0, P / 500);
  for (size_t k = n; k-- > 0;) {
    size_t i = by_mag[k];
    const chstar &s = q->stars[i];
    const mark &p = mk[i];
    if (!p.ok) continue;
    if (s.cls == 3)
      add(&out,
          "<rect class=\"star ns\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"none\" stroke=\"#000\" stroke-width=\"%.2f\">",
          p.x - p.r, p.y - p.r, 2 * p.r, 2 * p.r, lw);
    else
      add(&out,
          "<circle class=\"star\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"#000\" "
          "stroke=\"#fff\" stroke-width=\"0.5\">",
          p.x, p.y, p.r);
    add(&out, "<title>%s mag %.2f</title>", s.id, s.mag);
    out += s.cls == 3 ? "</rect>\n" : "</circle>\n";
    if (s.mu == 'T') {
      double e = p.r + std::max(2.0, p.r * 0.6);
      add(&out,
          "<line class=\"mult\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
          "stroke=\"#000\" stroke-width=\"%.2f\"/>\n",
          p.x - e, p.y, p.x + e, p.y, lw);
    }
  }
  out += "</g>\n";

  // Labels of the brightest stars, each where it hides no other mark.
  double fl = fs * 0.8;
  std::vector<chmark> marks;
  std::vector<size_t> star_of;  // the star of each mark
  for (size_t k = 0; k < n; k++) {
    size_t i = by_mag[k];
    const mark &p = mk[i];
    if (!p.ok) continue;
    chmark c;
    c.x = p.x, c.y = p.y, c.r = p.r, c.square = q->stars[i].cls == 3;
    if (q->stars[i].mu == 'T') c.bar = p.r + std::max(2.0, p.r * 0.6);
    marks.push_back(c);
    star_of.push_back(i);
  }
  const chbox field{left, top, right, bottom};
  std::vector<chwant> want;
  for (size_t k = 0; k < marks.size() && (int)want.size() < o->labels; k++) {
    const chmark &c = marks[k];
    if (c.x < left || c.x > right || c.y < top || c.y > bottom) continue;
    want.push_back({(int)k, label_text(q->stars[star_of[k]], o)});
  }
  // The ticks of the centre stay in sight where a label can go elsewhere.
  const std::vector<chbox> ticks{{v.cx - fs * 1.2, v.cy - fs * 1.2, v.cx + fs * 1.2,
                                  v.cy + fs * 1.2}};
  std::vector<chplaced> placed = place_labels(marks, want, field, taken, ticks, fl);
  out += "<g class=\"labels\">\n";
  static const char *const anchors[3] = {"", " text-anchor=\"middle\"", " text-anchor=\"end\""};
  for (const chplaced &p : placed) {
    std::string attrs = std::string(anchors[p.anchor]) +
                        " class=\"label\" fill=\"#000\" stroke=\"#fff\" stroke-width=\"2.5\" "
                        "stroke-linejoin=\"round\" paint-order=\"stroke\"";
    text(&out, p.x, p.y, fl, attrs.c_str(), want[p.want].text);
  }
  size_t left_out = want.size() - placed.size();
  out += "</g>\n</g>\n";

  // Compass in the top right corner: north up, east left (right with --flip).
  {
    double a = ca, head = fs * 0.6;
    double ox = o->flip ? right - fs * 1.6 - a : right - fs * 1.0;
    double oy = top + fs * 1.6 + a;
    double ex = o->flip ? ox + a : ox - a;
    out += "<g class=\"compass\" stroke=\"#333\" fill=\"#333\" stroke-width=\"1.2\">\n";
    arrow(&out, ox, oy, ox, oy - a, head);
    arrow(&out, ox, oy, ex, oy, head);
    out += "</g>\n";
    text(&out, ox, oy - a - fs * 0.3, fs, " text-anchor=\"middle\" fill=\"#333\"", "N");
    text(&out, o->flip ? ex + fs * 0.3 : ex - fs * 0.3, oy + fs * 0.35, fs,
         o->flip ? " fill=\"#333\"" : " text-anchor=\"end\" fill=\"#333\"", "E");
  }
  // Scale bar in the bottom left corner, true at the centre.
  {
    double len = sb_len, px = sb_px;
    double x0 = left + fs, y0 = bottom - fs, t = fs * 0.4;
    add(&out,
        "<path class=\"scalebar\" d=\"M%.1f %.1fv%.1fh%.1fv%.1f\" stroke=\"#333\" "
        "stroke-width=\"1.5\" fill=\"none\"/>\n",
        x0, y0 - t, t, px, -t);
    text(&out, x0 + px / 2, y0 - t - fs * 0.3, fs * 0.9, " text-anchor=\"middle\" fill=\"#333\"",
         fmt_amin(len));
  }

  // Title: the centre in both forms, then what the chart holds.
  text(&out, left, y1, fs * 1.1, " font-weight=\"bold\" class=\"title\" xml:space=\"preserve\"",
       centre + "   (" + deci + ")");
  std::string sub = o->title.empty() ? "" : o->title + " - ";
  sub += "J2000, ";
  if (circ.kind == 2) sub += "stars within " + fmt_amin(R) + ", ";
  else if (circ.kind == 1 && r_in > 0) sub += "radius " + fmt_amin(r_in) + " to " + fmt_amin(R) + ", ";
  else if (circ.kind == 1) sub += "radius " + fmt_amin(R) + ", ";
  std::string cut = cut_note(q, o);
  if (!cut.empty()) sub += cut;
  else if (circ.kind == 0) sub += "no stars";
  else sub += std::to_string(n) + (n == 1 ? " star" : " stars");
  if (o->flip) sub += ", east to the right";
  text(&out, left, y2, fs * 0.9, " class=\"subtitle\" fill=\"#333\"", sub);

  // Legend: sample discs at whole magnitudes, then the two other marks.
  {
    double ly = P - m - fs * 0.7, cy = ly - fs * 0.35, x = left, cw = 0.62 * fs;
    out += "<g class=\"legend\">\n";
    text(&out, x, ly, fs, "", "mag");
    x += 3 * cw + fs * 0.6;
    double step = std::ceil((mf - mb) / 4);
    for (double mag = mb; mag <= mf + 1e-9; mag += step) {
      double r = rad(mag);
      add(&out, "<circle class=\"key\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.2f\" fill=\"#000\"/>\n",
          x + r, cy, r);
      x += 2 * r + fs * 0.25;
      std::string t = std::to_string((int)mag);
      text(&out, x, ly, fs, "", t);
      x += t.size() * cw + fs * 0.9;
    }
    double r = (rmin + rmax) / 2;
    x += fs * 0.4;
    add(&out,
        "<rect class=\"key\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
        "stroke=\"#000\" stroke-width=\"%.2f\"/>\n",
        x, cy - r, 2 * r, 2 * r, lw);
    x += 2 * r + fs * 0.3;
    text(&out, x, ly, fs, "", "non-stellar");
    x += 11 * cw + fs * 1.3;
    double e = r + std::max(2.0, r * 0.6);
    add(&out, "<circle class=\"key\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.2f\" fill=\"#000\"/>\n",
        x + e, cy, r);
    add(&out,
        "<line class=\"key\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000\" "
        "stroke-width=\"%.2f\"/>\n",
        x, cy, x + 2 * e, cy, lw);
    x += 2 * e + fs * 0.3;
    text(&out, x, ly, fs, "", "multiple (T)");
    x += text_width("multiple (T)", fs);
    // The labels without a free place, at the end of the key, else in the
    // subtitle's line when the key has no room left.
    if (left_out) {
      std::string t = std::to_string(left_out) + (left_out == 1 ? " label" : " labels") +
                      " left out";
      if (x + fs + text_width(t, fs) <= right)
        text(&out, right, ly, fs, " class=\"leftout\" text-anchor=\"end\" fill=\"#555\"", t);
      else
        text(&out, right, y2, fs * 0.9, " class=\"leftout\" text-anchor=\"end\" fill=\"#555\"", t);
    }
    out += "</g>\n";
  }
  out += "</svg>\n";
  return out;
}
