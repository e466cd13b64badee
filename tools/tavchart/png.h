// PNG output of tavchart (png.cpp), present when the program was built
// with librsvg2 and cairo.
#ifndef TAVCHART_PNG_H
#define TAVCHART_PNG_H

#include <string>

// 1 when this build can write PNG.
int png_available();
// Renders the SVG document of a chart of size x size pixels into *png.
// Returns 0, or 1 with the reason in *err.
int svg_to_png(const std::string &svg, int size, std::string *png, std::string *err);

#endif
