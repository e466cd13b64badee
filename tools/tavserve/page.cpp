// The web page: a plain GET form (it works without JavaScript, and the
// address of a search can be bookmarked), the stars as a table and the
// finder chart beside them, and links to the same search as VOTable and CSV.
// The position is read by the one reader of typed positions (position.cpp),
// and the page is UTF-8 throughout, as the form sends it.
#include "serve.h"

#include <cstdlib>
#include <cstring>

#include "chart.h"
#include "tavtools.h"

namespace {

// Sent inside each page, so the page needs no second request for its looks.
const char style[] =
    "body{font-family:sans-serif;margin:1em;max-width:80em}"
    "form{display:flex;flex-wrap:wrap;gap:.6em 1.2em;align-items:end;margin-bottom:1em}"
    "label{display:flex;flex-direction:column;font-size:.9em}"
    "input{font-size:1em;padding:.2em;max-width:14em}"
    "button{font-size:1em;padding:.3em 1em}"
    ".out{display:flex;flex-wrap:wrap;gap:1em;align-items:flex-start}"
    ".chart svg{max-width:100%;height:auto}"
    ".tab{overflow-x:auto;max-width:100%}"
    "table{border-collapse:collapse;font-size:.85em}"
    "td,th{padding:.1em .5em;text-align:right;border-bottom:1px solid #ddd}"
    ".error{color:#a00;font-weight:bold}";

// The most stars a page shows: its table and chart are built whole.
constexpr int page_rows = 10000;

// The initial values are what an unused form shows: 10 arcmin, sorted by distance. read_form
// overwrites them with what was sent, so the same object refills the form after a search or an
// error.
struct form {
  std::string pos, r = "10", unit = "arcmin", magmin, magmax, sort = "dist";
};

// The page is UTF-8: what a browser typed into the form comes back as it
// was, and a byte that is not UTF-8 becomes "?".
std::string esc(const std::string &v) {
  std::string o;
  xml_escape(&o, v, xml_utf8);
  return o;
}

// The format must take exactly one double. A result longer than 63 characters is cut to fit the
// buffer.
std::string num(const char *f, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Typed text goes through esc because it stands inside quoted attributes. The unit and the sort
// column are only compared with fixed names, so an unknown one is never echoed; no option is
// marked and the browser shows the first.
std::string form_html(const form &f) {
  std::string o = "<form method=\"get\" action=\"/\" id=\"search\" accept-charset=\"utf-8\">\n";
  o += "<label>Position (RA Dec: 101.287 -16.716, 06 45 08.9 -16 42 58 or 6h45m08.9s -16d42m58s)<input name=\"pos\" id=\"pos\" value=\"" +
       esc(f.pos) + "\" placeholder=\"06 00 00 +20 00 00\" maxlength=\"200\" required></label>\n";
  o += "<label>Radius<input name=\"r\" id=\"r\" value=\"" + esc(f.r) +
       "\" inputmode=\"decimal\" size=\"6\"></label>\n<label>Unit<select name=\"unit\" id=\"unit\">";
  for (const char *u : {"arcsec", "arcmin", "deg"})
    o += std::string("<option") + (f.unit == u ? " selected" : "") + ">" + u + "</option>";
  o += "</select></label>\n";
  o += "<label>Magnitude from<input name=\"magmin\" id=\"magmin\" value=\"" + esc(f.magmin) +
       "\" inputmode=\"decimal\" size=\"5\"></label>\n";
  o += "<label>to<input name=\"magmax\" id=\"magmax\" value=\"" + esc(f.magmax) +
       "\" inputmode=\"decimal\" size=\"5\"></label>\n<label>Sort by<select name=\"sort\" id=\"sort\">";
  // Sort columns are numbered from 1. The options have no value attribute, so the browser sends
  // the shown name, which read_form passes to sort_by_name.
  for (int i = 1; i <= 13; i++)
    o += std::string("<option") + (f.sort == sort_name(i) ? " selected" : "") + ">" +
         sort_name(i) + "</option>";
  o += "</select></label>\n<button type=\"submit\" id=\"go\">Search</button>\n</form>\n";
  return o;
}

// The form's values as a search; 0 with the reason when one is not usable.
int read_form(const srv_conf &c, const srv_args &a, form *f, srv_search *s, std::string *err) {
  std::string t;
  // The two arrays run in parallel: a name and its target must keep the same index.
  const char *names[] = {"pos", "r", "unit", "magmin", "magmax", "sort"};
  std::string *vals[] = {&f->pos, &f->r, &f->unit, &f->magmin, &f->magmax, &f->sort};
  for (int i = 0; i < 6; i++) {
    if (!find_arg(a, names[i], &t, err)) return 0;
    // An empty field keeps its default, so "r=" still means 10. pos, at index 0, has no default
    // and is stored even when empty, leaving the verdict to parse_position.
    if (!t.empty() || i == 0) *vals[i] = t;
  }
  if (!parse_position(f->pos, &s->ra, &s->dec, err)) return 0;
  // k converts the radius to arcminutes: 30 arcsec become 0.5 and 2 deg become 120. An unknown
  // unit gets 1 here but is refused by the next test.
  double r, k = f->unit == "arcsec" ? 1.0 / 60 : f->unit == "deg" ? 60 : 1;
  if (f->unit != "arcsec" && f->unit != "arcmin" && f->unit != "deg") {
    *err = "the radius unit must be arcsec, arcmin or deg";
    return 0;
  }
  // The form !(r > 0) refuses a NaN as well as zero and negative values.
  if (!get_num(f->r, &r) || !(r > 0)) {
    *err = "the radius must be a number above 0";
    return 0;
  }
  s->r_amin = r * k;
  // Needs r_amin, ra and dec, so it follows the lines that set them.
  if (!check_cone(c, s, "the radius", err)) return 0;
  if (!get_mags(f->magmin, f->magmax, "the magnitude limits", s, err)) return 0;
  // A negative direction is refused too: the page offers column names alone, and scs_link could
  // not pass a direction on.
  if (!sort_by_name(f->sort, &s->sort_col, &s->sort_dir) || s->sort_dir < 0) {
    *err = "unknown sort column";
    return 0;
  }
  // The smaller of the two limits: a max_records of 500 gives 500, and 1000000 gives 10000.
  s->limit = c.max_records < page_rows ? c.max_records : page_rows;
  return 1;
}

// Builds the address for use inside an href attribute, hence the escaped ampersands. SR is in
// degrees, so a radius of 10 arcmin is sent as 0.16666666666666666; 17 digits are enough to read
// back the same double.
std::string scs_link(const srv_search &s, const char *format) {
  std::string u = "/scs?RA=" + num("%.9f", s.ra) + "&amp;DEC=" + num("%.9f", s.dec) +
                  "&amp;SR=" + num("%.17g", s.r_amin / 60);
  // An infinite limit means that side is open, so its parameter is left out.
  if (s.has_mag && std::isfinite(s.mag_lo)) u += "&amp;MAGMIN=" + num("%.17g", s.mag_lo);
  if (s.has_mag && std::isfinite(s.mag_hi)) u += "&amp;MAGMAX=" + num("%.17g", s.mag_hi);
  u += std::string("&amp;SORT=") + sort_name(s.sort_col) + "&amp;VERB=3&amp;FORMAT=" + format;
  return u;
}

// The page's stars: the table's rows as they come, and the chart's marks.
struct page_stars {
  // page_row adds one table row here and one mark below for each star, so the number of marks is
  // also the number of rows.
  std::string rows;
  std::vector<chstar> marks;
  int has_sources = 0;
};

// The text is inserted without escaping, so it must be a number or a fixed word; the source
// identifier goes through esc instead.
void cell(std::string *o, const char *text) {
  *o += "<td>";
  *o += text;
  *o += "</td>";
}

// Called by tav_run for each star, with the page_stars given to it by page_run. The cells must
// stay in the order of the header that results_html writes.
int page_row(void *user, const tav_star *st) {
  auto *p = static_cast<page_stars *>(user);
  std::string &o = p->rows;
  char id[16];
  tav_star_id(st, id);
  o += "<tr><td><a href=\"/star/";
  o += id;
  o += "?FORMAT=votable\">";
  o += id;
  o += "</a></td><td>";
  put_double(&o, st->ra);
  o += "</td><td>";
  put_double(&o, st->dec);
  o += "</td><td>";
  put_single(&o, st->pos_err);
  o += "</td><td>";
  put_single(&o, st->mag);
  o += "</td>";
  // A negative band is shown as an empty cell. The temporary string lives until the call returns,
  // so its c_str() is valid inside cell.
  cell(&o, st->band < 0 ? "" : std::to_string(st->band).c_str());
  cell(&o, std::to_string(st->cls).c_str());
  cell(&o, st->multiple == 'T' ? "yes" : "");
  o += "<td>";
  put_double(&o, st->dist);
  o += "</td><td>";
  put_double(&o, st->pa);
  o += "</td>";
  // The column depends on the catalogue, not on the star: a star without an identifier still gets
  // an empty cell, which keeps the row as wide as the header.
  if (p->has_sources) {
    o += "<td>";
    if (st->source_id) o += esc(st->source_id);
    o += "</td>";
  }
  o += "</tr>\n";
  chstar m;
  m.ra = st->ra;
  m.dec = st->dec;
  m.mag = static_cast<float>(st->mag);
  m.cls = st->cls;
  m.mu = st->multiple == 'T' ? 'T' : 'F';
  // Both numbers are padded to five digits and joined: region 123 and number 45 give 0012300045.
  snprintf(m.id, sizeof m.id, "%05d%05d", static_cast<int>(st->region), static_cast<int>(st->number));
  p->marks.push_back(m);
  return 0;
}

std::string chart_svg(const srv_search &s, const page_stars &p) {
  // The chart's projection ends at its largest radius; no chart beyond.
  if (s.r_amin > max_radius)
    return "<p id=\"nochart\">No chart: a chart shows at most " + num("%g", max_radius / 60) +
           " degrees around its centre.</p>";
  // The chart is drawn from the stars already found, around the searched position and out to the
  // searched radius in arcminutes, so it shows the same stars as the table.
  chquery q;
  q.has_pos = 1;
  q.ra = s.ra;
  q.dec = s.dec;
  q.stars = p.marks;
  chopts o;
  o.has_center = 1;
  o.ra = s.ra;
  o.dec = s.dec;
  o.has_radius = 1;
  o.r_out = s.r_amin;
  o.size = 480;
  std::string svg = draw_chart(&q, &o);
  // Inline in HTML the XML declaration has no place.
  if (svg.compare(0, 5, "<?xml") == 0) svg.erase(0, svg.find('\n') + 1);
  return svg;
}

std::string results_html(const srv_search &s, const page_stars &p, int overflow, int damaged) {
  // Counts the stars shown, not those that match: when the limit was reached the summary adds that
  // there are more.
  size_t n = p.marks.size();
  std::string o = "<p id=\"summary\">" + std::to_string(n) + " star" + (n == 1 ? "" : "s") +
                  " within " + num("%g", s.r_amin) + "' of " + num("%.6f", s.ra) + " " +
                  num("%+.6f", s.dec) +
                  (overflow ? "; more stars match, the first shown by " +
                                  std::string(sort_name(s.sort_col))
                            : std::string()) +
                  "." + (damaged ? std::string(" Warning: ") + damaged_text + "." : std::string()) +
                  " As <a id=\"votable\" href=\"" + scs_link(s, "votable") +
                  "\">VOTable</a>, <a id=\"csv\" href=\"" + scs_link(s, "csv") + "\">CSV</a>.</p>\n";
  o += "<div class=\"out\">\n<div class=\"chart\" id=\"chart\">" + chart_svg(s, p) + "</div>\n";
  o += "<div class=\"tab\"><table id=\"stars\">\n<thead><tr><th>id</th><th>ra</th><th>dec</th>"
       "<th>pos_err</th><th>mag</th><th>band</th><th>class</th><th>multiple</th><th>dist</th>"
       "<th>pa</th>";
  // Follows the same flag as the cell in page_row, so header and rows gain the column together.
  if (p.has_sources) o += "<th>source_id</th>";
  o += "</tr></thead>\n<tbody>\n";
  o += p.rows;
  o += "</tbody></table></div>\n</div>\n";
  return o;
}

// The page's search: 1 with the stars in *p, or 0 with the reason.
int page_run(const srv_conf &c, const srv_search &s, page_stars *p, int *overflow, int *damaged,
             std::string *err) {
  tav_query *q = thread_query_get(c);
  if (!q) {
    *err = "out of memory";
    return 0;
  }
  if (!search_set(c, s, q, err)) return 0;
  // Must be set before the run, because page_row reads it for each star.
  p->has_sources = tav_has_source_ids(c.catalogue);
  int rc = tav_run(q, page_row, p);
  if (rc != TAV_OK) return search_failed(c, q, rc, err);
  tav_counts n;
  // Read only after a successful run. An incomplete result becomes the overflow notice in the
  // summary.
  tav_query_counts(q, &n);
  *overflow = !n.complete;
  *damaged = n.damaged;
  return 1;
}

}  // namespace

// Turns the arguments into a search without running it. Returns 0 when there is no pos or a value
// is unusable; the reason is dropped here, and web_page finds it again when it reads the form
// itself.
int page_search(const srv_conf &c, const srv_args &a, srv_search *s) {
  form f;
  std::string err;
  for (const auto &kv : a)
    if (kv.first == "pos") return read_form(c, a, &f, s, &err);
  return 0;
}

// Builds the whole page for a first visit, a result and an error alike. Values that cannot be used
// give status 400, a search that fails gives 500, and in both cases the form comes back with what
// was typed.
std::string web_page(const srv_conf &c, const srv_args &a, int *status, int *damaged) {
  form f;
  srv_search s;
  std::string err, body;
  *status = 200;
  *damaged = 0;
  int asked = 0, overflow = 0;
  // The presence of pos alone marks a search, so an empty one counts as asked and is not taken for
  // a first visit.
  for (const auto &kv : a)
    if (kv.first == "pos") asked = 1;
  if (asked) {
    page_stars p;
    if (!read_form(c, a, &f, &s, &err)) {
      *status = 400;
    } else if (!page_run(c, s, &p, &overflow, damaged, &err)) {
      *status = 500;
    } else {
      body = results_html(s, p, overflow, *damaged);
    }
  }
  std::string o =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>TAV catalogue search</title>\n<style>";
  o += style;
  o += "</style>\n</head>\n<body>\n<h1>TAV catalogue search</h1>\n";
  o += form_html(f);
  // The message is plain text and is escaped here; body is finished HTML and is added as it is.
  if (!err.empty()) o += "<p class=\"error\" id=\"error\">" + esc(err) + "</p>\n";
  o += body;
  o += "<p><small>Cone search service: <code>/scs?RA=&amp;DEC=&amp;SR=</code> (degrees); "
       "identifiers: <code>/star/REGION-NUMBER</code>. Stars without an epoch sort last.</small></p>\n</body>\n</html>\n";
  return o;
}
