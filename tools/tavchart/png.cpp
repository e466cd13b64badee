// The chart as a PNG image: the SVG document rendered by librsvg onto a
// cairo image surface, one pixel per unit of the document. Without those
// libraries tavchart still builds, and says so when a PNG is asked for.
#include "png.h"

#ifdef TAVCHART_PNG
#include <cairo.h>
#include <librsvg/rsvg.h>

namespace {

cairo_status_t to_string(void *closure, const unsigned char *data, unsigned int len) {
  static_cast<std::string *>(closure)->append((const char *)data, len);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

int png_available() { return 1; }

int svg_to_png(const std::string &svg, int size, std::string *png, std::string *err) {
  GError *gerr = nullptr;
  RsvgHandle *h = rsvg_handle_new_from_data((const guint8 *)svg.data(), svg.size(), &gerr);
  if (!h) {
    *err = std::string("cannot read the chart for PNG: ") + (gerr ? gerr->message : "?");
    if (gerr) g_error_free(gerr);
    return 1;
  }
  cairo_surface_t *surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t *cr = cairo_create(surf);
  RsvgRectangle vp = {0, 0, (double)size, (double)size};
  int bad = !rsvg_handle_render_document(h, cr, &vp, &gerr);
  if (bad) *err = std::string("cannot render the chart: ") + (gerr ? gerr->message : "?");
  if (gerr) g_error_free(gerr);
  if (!bad && cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    *err = std::string("cannot render the chart: ") + cairo_status_to_string(cairo_status(cr));
    bad = 1;
  }
  cairo_destroy(cr);
  if (!bad) {
    png->clear();
    cairo_status_t st = cairo_surface_write_to_png_stream(surf, to_string, png);
    if (st != CAIRO_STATUS_SUCCESS) {
      *err = std::string("cannot encode the PNG: ") + cairo_status_to_string(st);
      bad = 1;
    }
  }
  cairo_surface_destroy(surf);
  g_object_unref(h);
  return bad;
}

#else

int png_available() { return 0; }

int svg_to_png(const std::string &, int, std::string *, std::string *err) {
  *err = "this tavchart was built without PNG output, which needs librsvg2 and cairo; "
         "write SVG, or build again with librsvg2-dev installed";
  return 1;
}

#endif
