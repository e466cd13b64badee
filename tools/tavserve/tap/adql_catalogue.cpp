// The catalogue as a TAP table: its columns are the cone-search answer's
// (tools/common's vot_columns) without the distance and position angle
// from a centre, which a query asks for with DISTANCE.
#include <cstring>

#include "adql_plan.h"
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
  // An empty scs_type falls back to the column's own datatype. The pointer is read without a test,
  // so it must not be null.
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

adql_columns make_columns(int sources) {
  adql_columns a;
  for (int i = 0; i < n_vot_columns; i++) {
    const vot_column &c = vot_columns[i];
    if (!strcmp(c.name, "dist") || !strcmp(c.name, "pa")) continue;
    a.cols.push_back(column_of(c));
    // tav's plate texts are Latin-1 bytes.
    if (i == vot_plate_column) a.cols.back().latin1 = 1;
  }
  if (sources) {
    a.cols.push_back(column_of(vot_source_column));
    a.cols.back().datatype = "unicodeChar";
  }
  // The index of a name here is compared with the f_ constants below and switched on in
  // star_field, so this order must match theirs.
  static const char *const fields[] = {"id",    "region", "star", "ra",    "dec",      "pos_err",  "mag",
                                       "mag_err", "band", "class", "plate", "epoch", "multiple", "source_id"};
  for (const tap_column &c : a.cols) {
    // The search stops at f_source_id without comparing that last name, so a column that matches
    // none of the earlier ones is taken as f_source_id, a text.
    int k = 0;
    while (k < f_source_id && c.name != fields[k]) k++;
    a.field.push_back(k);
    adql_type ty = ty_text;
    if (k == f_region || k == f_star || k == f_band || k == f_class) ty = ty_int;
    // The range leans on the order of fields: ra, dec, pos_err, mag and mag_err lie next to each
    // other, and epoch is named apart.
    if ((k >= f_ra && k <= f_mag_err) || k == f_epoch) ty = ty_real;
    if (k == f_multiple) ty = ty_bool;
    a.types.push_back(ty);
    a.single.push_back(k == f_pos_err || k == f_mag || k == f_mag_err);
  }
  return a;
}

}  // namespace

const adql_columns &adql_catalogue(const tav_catalogue *cat) {
  // Both lists are built once, on the first call, and last as long as the process, so the
  // references handed out stay valid.
  static const adql_columns plain = make_columns(0), with_sources = make_columns(1);
  return cat && tav_has_source_ids(cat) ? with_sources : plain;
}

const std::vector<tap_column> &tap_catalogue_columns(const tav_catalogue *cat) {
  return adql_catalogue(cat).cols;
}
