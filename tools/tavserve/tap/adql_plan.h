// A parsed query bound to the tables it names: every column resolved to
// its table, every value typed, the spatial predicate taken out as what
// drives the library (a cone, a cross-match of an upload, or a scan), and
// the rest as filters, output columns and sort keys evaluated row by row.
#ifndef TAVSERVE_TAP_ADQL_PLAN_H
#define TAVSERVE_TAP_ADQL_PLAN_H

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adql.h"
#include "query.h"

// ---- values (adql_eval.cpp) ---------------------------------------------------
// A value in a row: null, a boolean (also a condition's truth), an
// integer, a single-precision number (a stored magnitude: as the float it
// is), a double, or text (pointing into the row or the query).
enum val_kind : char { v_null, v_bool, v_int, v_float, v_double, v_text };
struct adql_value {
  val_kind k = v_null;
  long long i = 0;
  double d = 0;
  std::string_view s;
  int numeric() const { return k == v_int || k == v_float || k == v_double; }
  double num() const { return k == v_int ? static_cast<double>(i) : d; }
};

// The static type of a bound node.
enum adql_type { ty_null, ty_cond, ty_bool, ty_int, ty_real, ty_text, ty_geom };

// ---- tables ---------------------------------------------------------------------
enum src_kind { src_cat, src_upload, src_schema };
// The catalogue's fields, by their column's name in tap_catalogue_columns.
enum cat_field {
  f_id, f_region, f_star, f_ra, f_dec, f_pos_err, f_mag, f_mag_err, f_band, f_class, f_plate,
  f_epoch, f_multiple, f_source_id
};
// A table's columns as queries see them.
struct adql_columns {
  std::vector<tap_column> cols;
  std::vector<adql_type> types;
  std::vector<int> field;    // the catalogue's: the cat_field of each column
  std::vector<char> single;  // a float column: its values are single-precision numbers
};
// The catalogue's, made once for a catalogue with a source map and once
// for one without (adql_catalogue.cpp).
const adql_columns &adql_catalogue(const tav_catalogue *cat);

struct adql_source {
  src_kind kind = src_cat;
  std::string alias, schema, name;    // lower case; schema "tav", "tap_upload", "tap_schema"
  std::string shown;                  // for messages: "tav.main", "TAP_UPLOAD.t"
  const tap_table *table = nullptr;   // uploads and TAP_SCHEMA
  const adql_columns *c = nullptr;    // the catalogue's, or own
  std::unique_ptr<adql_columns> own;
};

// ---- the bound tree -------------------------------------------------------------
enum bound_op {
  b_lit, b_col, b_neg, b_arith, b_concat, b_func, b_cmp, b_between, b_like, b_in, b_isnull,
  b_and, b_or, b_not, b_dist   // b_dist: the distance of the driving predicate, degrees
};
enum adql_fn {
  fn_abs, fn_ceiling, fn_floor, fn_round, fn_truncate, fn_sqrt, fn_exp, fn_log, fn_log10,
  fn_power, fn_mod, fn_sin, fn_cos, fn_tan, fn_asin, fn_acos, fn_atan, fn_atan2, fn_cot,
  fn_degrees, fn_radians, fn_pi, fn_lower, fn_upper
};
struct bound {
  bound_op op = b_lit;
  adql_type type = ty_null;
  adql_value lit;        // b_lit (text in text_)
  std::string text;
  int src = 0, col = 0;  // b_col
  char aop = 0;          // b_arith + - * /; b_cmp: = (equal) ! (<>) < > l (<=) g (>=)
  int negated = 0;
  int ilike = 0;
  int fn = 0;
  int is_float = 0;      // a real value that is a stored single (a float column, or - or ABS of one)
  std::vector<int> kid;
};

// ---- what drives the run ------------------------------------------------------
enum drive_kind {
  d_scan,    // the catalogue's whole sky, under MAXREC and the deadline
  d_cone,    // a cone of the catalogue
  d_match,   // an upload cross-matched with the catalogue
  d_star,    // the catalogue's stars of one identifier (or one region): a look-up
  d_table    // an upload or a TAP_SCHEMA table alone
};
struct adql_drive {
  drive_kind kind = d_scan;
  double ra = 0, dec = 0, radius_deg = 0;  // d_cone
  int region = 0, number = 0;              // d_star; number 0: the whole region
  int strict = 0;          // DISTANCE < r: a star at r exactly is out
  // d_match: the upload's position and radius, expressions over its columns.
  int u_ra = -1, u_dec = -1, u_radius = -1;
  int left = 0;            // LEFT JOIN: an upload row without a star is given with nulls
  int cat = 0, other = 1;  // d_match: which source is the catalogue, which the upload
};

struct adql_out {            // one column of the result
  tap_column col;            // its name; all of it unless it is base's
  const tap_column *base = nullptr;  // a table's column, given as it is but for the name
  int expr = -1;
  int agg = -1;              // or an aggregate of every row (adql_plan::aggs)
  int named = 0;             // an alias or a catalogue column's own name: kept as it is
};
// COUNT(*) (arg -1), COUNT, MIN, MAX, SUM, AVG of a value over every row
// that passes the filters: without GROUP BY, the answer is one row.
enum agg_fn { ag_count, ag_min, ag_max, ag_sum, ag_avg };
struct adql_agg {
  int fn = ag_count;
  int arg = -1;
};
struct adql_key {
  int expr = -1;
  int desc = 0;
};

struct adql_plan {
  std::vector<adql_source> src;
  std::vector<bound> nodes;
  adql_drive drive;
  std::vector<int> filters;      // conditions that every row must pass
  std::vector<int> match_filters; // a LEFT JOIN's other conditions of ON: a star that fails
                                  // one is no match of its row
  std::vector<adql_out> out;
  std::vector<tap_column> cols;  // of the result, one per out, unless fixed
  const std::vector<tap_column> *fixed = nullptr;  // the catalogue's own list, when the result is it
  const std::vector<tap_column> &result() const { return fixed ? *fixed : cols; }
  std::vector<adql_key> keys;
  std::vector<adql_agg> aggs;     // the select list is all aggregates when not empty
  int distinct = 0;
  long long top = -1;
};

// Binds q against the tables ctx gives.  0 with the fault (its place in
// the text, when the construct has one).
int adql_bind(const adql_query &q, const tap_context &ctx, adql_plan *p, adql_fault *f);

// ---- evaluation (adql_eval.cpp) -----------------------------------------------
// One row as the evaluation sees it: a star of the catalogue (or none: a
// LEFT JOIN's row without one), a row of the upload or table, and the
// distance of the driving predicate.
struct adql_row {
  const tav_star *star = nullptr;
  char id[12] = {0};
  int id_made = 0;
  const tab_rows *rows = nullptr;
  size_t row = 0;
  int has_row = 0;
  double dist_deg = 0;
  std::list<std::string> scratch;  // text made by the evaluation (||, LOWER), cleared per row
};
adql_value adql_eval(const adql_plan &p, int n, adql_row *r);
// A condition's truth: 1 true, 0 false, -1 unknown (a null in it).
int adql_truth(const adql_plan &p, int n, adql_row *r);
// Orders two values of one key: nulls after every value; -1, 0, 1.
int adql_compare(const adql_value &a, const adql_value &b);
// Reads a cell of an upload or TAP_SCHEMA table as its type says; null
// for an empty cell or one that is no such value.
adql_value adql_cell(std::string_view text, adql_type t, int is_float);

#endif
