// The catalogue as a TAP table: its columns are the cone-search answer's
// (tools/common's vot_columns) without the distance and position angle
// from a centre, which a query asks for with DISTANCE.
#include <cstring>

#include "query.h"
#include "tavtools.h"

const char tap_table_desc[] =
    "The TAV catalogue: one row per star, with its position (J2000), magnitude and plate";

const char *const tap_geometry[] = {"POINT", "CIRCLE", "CONTAINS", "DISTANCE"};
const int n_tap_geometry = sizeof tap_geometry / sizeof tap_geometry[0];

namespace {

tap_column column_of(const vot_column &c) {
  tap_column t;
  t.name = c.name;
  t.datatype = *c.scs_type ? c.scs_type : c.datatype;
  t.arraysize = c.arraysize;
  t.unit = c.unit;
  t.ucd = c.ucd;
  t.desc = c.desc;
  t.ref = c.ref;
  t.principal = c.verb == 1;
  t.indexed = !strcmp(c.name, "ra") || !strcmp(c.name, "dec");
  return t;
}

}  // namespace

std::vector<tap_column> tap_catalogue_columns(const tav_catalogue *cat) {
  std::vector<tap_column> v;
  for (int i = 0; i < n_vot_columns; i++) {
    const vot_column &c = vot_columns[i];
    if (!strcmp(c.name, "dist") || !strcmp(c.name, "pa")) continue;
    v.push_back(column_of(c));
    // tav's plate texts are Latin-1 bytes.
    if (i == vot_plate_column) v.back().latin1 = 1;
  }
  if (cat && tav_has_source_ids(cat)) {
    v.push_back(column_of(vot_source_column));
    v.back().datatype = "unicodeChar";
  }
  return v;
}
