// The binder: a parsed query against the tables of the service.  FROM
// names the catalogue (tav.main), an upload (TAP_UPLOAD.name), a TAP_SCHEMA
// table, or an upload joined with the catalogue; every column is found in
// exactly one of them; every value gets its type.
//
// The spatial predicate is what drives the library, so it is taken out of
// the conditions: one CONTAINS(POINT, CIRCLE) = 1 or DISTANCE(POINT,
// POINT) < r, ANDed with the rest at the top of WHERE (or ON), between the
// catalogue's position and a constant circle (a cone) or the upload's
// position (a cross-match).  DISTANCE elsewhere is the distance that
// predicate measures, the library's own.  Anything else spatial is
// refused: the service has no second separation to evaluate it with.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "adql_plan.h"

namespace {

// One row of the function table. func() finds it by name, checks the argument count against
// min_args and max_args, and takes from it the operation code for the bound node.
struct fn_def {
  const char *name;
  int fn, min_args, max_args;
  // The flag covers the arguments and the result together, so a function that takes text and gives
  // a number, or the reverse, does not fit this table as it stands.
  int text;  // takes and gives text
};
// Names are compared exactly by eq(), so they must be spelled in the case the parser gives
// function names. ROUND and TRUNCATE are the two with an optional second argument, the number of
// decimals.
const fn_def functions[] = {
    {"ABS", fn_abs, 1, 1, 0},         {"CEILING", fn_ceiling, 1, 1, 0},
    {"FLOOR", fn_floor, 1, 1, 0},     {"ROUND", fn_round, 1, 2, 0},
    {"TRUNCATE", fn_truncate, 1, 2, 0}, {"SQRT", fn_sqrt, 1, 1, 0},
    {"EXP", fn_exp, 1, 1, 0},         {"LOG", fn_log, 1, 1, 0},
    {"LOG10", fn_log10, 1, 1, 0},     {"POWER", fn_power, 2, 2, 0},
    {"MOD", fn_mod, 2, 2, 0},         {"SIN", fn_sin, 1, 1, 0},
    {"COS", fn_cos, 1, 1, 0},         {"TAN", fn_tan, 1, 1, 0},
    {"ASIN", fn_asin, 1, 1, 0},       {"ACOS", fn_acos, 1, 1, 0},
    {"ATAN", fn_atan, 1, 1, 0},       {"ATAN2", fn_atan2, 2, 2, 0},
    {"COT", fn_cot, 1, 1, 0},         {"DEGREES", fn_degrees, 1, 1, 0},
    {"RADIANS", fn_radians, 1, 1, 0}, {"PI", fn_pi, 0, 0, 0},
    {"LOWER", fn_lower, 1, 1, 1},     {"UPPER", fn_upper, 1, 1, 1},
};
// Known names that func() refuses with a message of their own, before the general "unknown
// function" would be reached.
const char *const other_geometry[] = {"BOX",   "POLYGON", "REGION", "INTERSECTS", "AREA",
                                      "CENTROID", "COORD1", "COORD2", "COORDSYS"};
// The order is tied to the fns array in aggregate(), which is indexed by the position found here:
// a name added or moved here must be added or moved there too.
const char *const aggregates[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};

// s == w, without measuring w first: the binder asks it of every name
// against every function it knows.
int eq(const std::string &s, const char *w) {
  size_t i = 0;
  for (; i < s.size(); i++)
    if (s[i] != w[i]) return 0;
  // s has run out; it is equal only if w ends here as well. Without this test "LOG" would match
  // "LOG10".
  return w[i] == 0;
}

// Wording for error messages only. Integers and reals share one phrase because comparable() lets
// them be compared with each other.
const char *type_name(adql_type t) {
  switch (t) {
  case ty_null: return "NULL";
  case ty_cond: return "a condition";
  case ty_bool: return "a boolean";
  case ty_int:
  case ty_real: return "a number";
  case ty_text: return "text";
  case ty_geom: return "a geometry";
  }
  return "a value";
}
// NULL is not counted as a number here; callers that let NULL through test ty_null beside this.
int is_num(adql_type t) { return t == ty_int || t == ty_real; }

// A coordinate system the catalogue's positions can be taken in: ICRS and
// the J2000 equator (FK5), which this catalogue does not tell apart, or
// none said.
int frame_ok(const std::string &s) {
  std::string w = adql_lower(s);
  size_t b = w.find_first_not_of(' ');
  // An empty or blank frame counts as none said and is accepted.
  if (b == std::string::npos) return 1;
  size_t e = w.find(' ', b);
  // Only the first word decides, in any case: "ICRS GEOCENTER" gives "icrs" and passes, "GALACTIC"
  // gives "galactic" and does not.
  std::string first = w.substr(b, e == std::string::npos ? std::string::npos : e - b);
  return first == "icrs" || first == "fk5" || first == "j2000" || first == "unknownframe";
}

struct point_args {
  // Indexes into the plan's nodes, not into the query's; -1 until geometry() has bound the two
  // numbers.
  int x = -1, y = -1;  // bound
  int line = 0, col = 0;
};

// Walks the query's nodes and appends bound nodes to the plan. The binding methods return a node
// index or 0, and a negative number on failure with the message in *f. Callers must stop at the
// first negative result, since a second fail() would overwrite the first message.
struct binder {
  binder(const adql_query &aq, const tap_context &c, adql_plan *pl, adql_fault *fa)
      : q(aq), ctx(c), p(pl), f(fa) {}
  const adql_query &q;
  const tap_context &ctx;
  adql_plan *p;
  adql_fault *f;
  // An index into p->src, set by add_source(). It must be tested for -1 before it is used as an
  // index or as a shift count.
  int cat = -1;     // the catalogue's source, or -1
  int upload = -1;  // the other source of a join
  // The driving predicate's points, for DISTANCE elsewhere.
  int have_drive = 0;
  // Kept apart from drive.ra, which is wrapped into 0 to 360. distance() compares with these, so a
  // predicate centred on ra 370 is matched by a DISTANCE to 370, not by one to 10.
  double c_ra = 0, c_dec = 0;  // a cone's centre as written
  // The ON conditions of a LEFT JOIN other than the driving predicate, filled by plan_drive() and
  // copied to the plan by run().
  std::vector<int> match_filters;

  int fail(int line, int col, const std::string &msg) {
    // Returns -1 for every message, so that a caller can report and leave in one statement: return
    // fail(...).
    f->message = msg;
    f->line = line;
    f->col = col;
    return -1;
  }
  int fail(const adql_node &n, const std::string &msg) { return fail(n.line, n.col, msg); }
  const adql_node &ast(int n) const { return q.nodes[n]; }

  // Appending may move the whole vector, so a reference to a bound node must not be held across a
  // call that can bind another. Keep the index and look the node up again. References from ast()
  // are not affected, as the query does not change.
  int add(bound b) {
    p->nodes.push_back(std::move(b));
    return static_cast<int>(p->nodes.size()) - 1;
  }

  // ---- FROM ----
  int add_source(const adql_table &t) {
    adql_source s;
    s.schema = adql_lower(t.schema);
    // A delimited name keeps its case here, but the table is looked up below by lname, which is
    // lower case either way.
    s.name = t.delimited ? t.name : adql_lower(t.name);
    s.alias = adql_lower(t.alias);
    std::string lname = adql_lower(t.name);
    if (s.schema == tap_schema_name && lname == "main") {
      s.kind = src_cat;
      s.shown = tap_table_name;
      // Points at the shared catalogue list instead of copying it. outputs() relies on this: it
      // recognises a plain SELECT * by comparing column addresses with the same list.
      s.c = &adql_catalogue(ctx.catalogue);
      s.name = "main";
      if (cat >= 0) return fail(t.line, t.col, "the catalogue is named twice in FROM");
      // The index this source will have: it is pushed at the end of this call, and nothing else is
      // pushed before that.
      cat = static_cast<int>(p->src.size());
    } else if (s.schema == "tap_upload" || s.schema == "tap_schema") {
      int up = s.schema == "tap_upload";
      const std::vector<tap_table> *list = up ? ctx.uploads : ctx.schema;
      const tap_table *found = nullptr;
      // A null list is taken as a list with no tables, which ends in the message below. Names are
      // compared in lower case, and if two differ in case alone the later one is taken.
      if (list)
        for (const tap_table &x : *list)
          if (adql_lower(x.name) == lname) found = &x;
      if (!found) {
        if (up)
          return fail(t.line, t.col,
                      "no uploaded table " + t.name + " (an upload is named by UPLOAD=" + t.name +
                          ",param:...)");
        return fail(t.line, t.col,
                    "no table TAP_SCHEMA." + t.name +
                        ": the tables are schemas, tables, columns, keys and key_columns");
      }
      s.kind = up ? src_upload : src_schema;
      // The plan keeps this pointer, so the list in the context must stay alive and unmoved for as
      // long as the plan is used.
      s.table = found;
      s.shown = (up ? "TAP_UPLOAD." : "TAP_SCHEMA.") + found->name;
      // The columns live on the heap, owned by the source. s.c can therefore be set now and stays
      // right when s is moved into p->src, and again if that vector grows.
      s.own.reset(new adql_columns);
      s.c = s.own.get();
      for (const tab_column &c : found->cols) {
        tap_column o;
        o.name = c.name;
        o.unit = c.unit;
        o.ucd = c.ucd;
        o.desc = c.desc;
        o.xtype = c.xtype;
        adql_type ty = ty_text;
        switch (c.kind) {
        // The input's own datatype where its values keep it; a number
        // with an arraysize (an array) is text to the query, given on
        // with its datatype and arraysize as it came.
        case k_int:
          ty = ty_int;
          if (c.votype == "unsignedByte" || c.votype == "short" || c.votype == "int" ||
              c.votype == "long")
            o.datatype = c.votype;
          else
            o.datatype = c.int_bytes <= 2 ? "short" : c.int_bytes == 4 ? "int" : "long";
          // With no usable datatype from the input the width decides: 1 or 2 bytes give short, 4
          // give int, anything else long.
          break;
        case k_float: ty = ty_real; o.datatype = "float"; break;
        case k_double: ty = ty_real; o.datatype = "double"; break;
        case k_bool: ty = ty_bool; o.datatype = "boolean"; break;
        case k_text:
          o.datatype = c.votype.empty() ? "char" : c.votype;
          // An arraysize that came with the input is kept. Without one, character data gets "*"
          // (any length), and another datatype kept as text gets none.
          o.arraysize = c.arraysize.empty() ? (c.votype.empty() || c.votype == "char" ||
                                                       c.votype == "unicodeChar"
                                                   ? "*"
                                                   : "")
                                            : c.arraysize;
          break;
        }
        // types, cols, field and single run in parallel, indexed by column number, so each column
        // must push to all four. The -1 in field says the column is none of the catalogue's known
        // ones.
        s.own->types.push_back(ty);
        s.own->cols.push_back(o);
        s.own->field.push_back(-1);
        s.own->single.push_back(c.kind == k_float);
      }
      // A TAP_SCHEMA table leaves upload at -1, which is how run() comes to refuse a join with
      // one.
      if (up && upload < 0) upload = static_cast<int>(p->src.size());
    } else {
      std::string named = t.schema.empty() ? t.name : t.schema + "." + t.name;
      return fail(t.line, t.col,
                  "no table " + named + ": the catalogue is " + tap_table_name +
                      ", uploads are TAP_UPLOAD.name, and TAP_SCHEMA.tables lists the rest");
    }
    p->src.push_back(std::move(s));
    return 0;
  }

  // An alias does not hide the table's own name: for tav.main AS m, the qualifiers m, main and
  // tav.main all match, in any case. The schema is not optional with a dot in the qualifier, since
  // the whole of "schema.name" is compared.
  int qual_matches(const adql_source &s, const std::string &qual) {
    std::string lq = adql_lower(qual);
    if (!s.alias.empty() && lq == s.alias) return 1;
    return lq == s.schema + "." + adql_lower(s.name) || lq == adql_lower(s.name);
  }

  // Two passes, so that an exact spelling wins. In an upload with columns "RA" and "ra", ra finds
  // the second; Ra matches neither exactly and falls to the first one that differs in case alone.
  int column_in(const adql_source &s, const adql_node &n) {
    const std::vector<tap_column> &cols = s.c->cols;
    for (size_t c = 0; c < cols.size(); c++)
      if (cols[c].name == n.text) return static_cast<int>(c);
    std::string l = adql_lower(n.text);
    for (size_t c = 0; c < cols.size(); c++)
      if (adql_same_word(cols[c].name, l.c_str())) return static_cast<int>(c);
    return -1;
  }

  // Gathers the candidate sources, those the qualifier matches or else all of FROM, then looks in
  // every one of them. It does not stop at the first hit, because a second hit means the name is
  // ambiguous and must be refused.
  int column(const adql_node &n) {
    int src = -1, col = -1;
    std::vector<int> in;
    if (!n.qual.empty()) {
      for (size_t k = 0; k < p->src.size(); k++)
        if (qual_matches(p->src[k], n.qual)) in.push_back(static_cast<int>(k));
      if (in.empty()) return fail(n, "no table " + n.qual + " in FROM (for " + n.qual + "." + n.text + ")");
      if (in.size() > 1) return fail(n, n.qual + " names more than one table of FROM");
    } else {
      for (size_t k = 0; k < p->src.size(); k++) in.push_back(static_cast<int>(k));
    }
    for (int k : in) {
      int c = column_in(p->src[k], n);
      if (c < 0) continue;
      if (src >= 0) {
        const adql_source &a = p->src[src], &b = p->src[k];
        return fail(n, "column " + n.text + " is ambiguous: it is in " +
                           (a.alias.empty() ? a.shown : a.alias) + " and in " +
                           (b.alias.empty() ? b.shown : b.alias));
      }
      src = k;
      col = c;
    }
    if (src < 0) {
      std::string where = in.size() == 1 ? p->src[in[0]].shown : "the tables of FROM";
      std::string hint;
      std::string l = adql_lower(n.text);
      // Names a user may expect of a catalogue but which it does not have; the hint tells where to
      // look instead.
      if (cat >= 0 && (l == "dist" || l == "pa"))
        hint = ": the distance from a centre is DISTANCE(POINT(...), POINT(...))";
      else if (cat >= 0 && l == "source_id")
        hint = ": the catalogue has no source map";
      return fail(n, "no column " + n.text + " in " + where + hint);
    }
    bound b;
    b.op = b_col;
    b.src = src;
    b.col = col;
    b.type = p->src[src].c->types[col];
    b.is_float = p->src[src].c->single[col];
    return add(b);
  }

  // Which sources a bound value reads: bit k for source k.
  unsigned reads(int n) const {
    // Collects the bits over the whole expression tree. With the catalogue as source 0 and an
    // upload as source 1, s.ra + u.ra gives 3, and a constant gives 0. A b_dist node is given no
    // kids when it is made, so the catalogue's bit is set for it by hand.
    const bound &b = p->nodes[n];
    unsigned m = b.op == b_col ? 1u << b.src : 0;
    if (b.op == b_dist) m |= 1u << cat;
    for (int k : b.kid) m |= reads(k);
    return m;
  }
  // Structural equality of two bound trees, with no algebra: u.ra matches u.ra, but not u.ra + 0,
  // and the literal 10 does not match 10.0 since their kinds differ. distance() uses it to see
  // whether a point is the join's own centre.
  int same(int a, int b) const {
    const bound &x = p->nodes[a], &y = p->nodes[b];
    if (x.op != y.op || x.aop != y.aop || x.fn != y.fn || x.kid.size() != y.kid.size()) return 0;
    if (x.op == b_col && (x.src != y.src || x.col != y.col)) return 0;
    if (x.op == b_lit && (x.lit.k != y.lit.k || x.lit.i != y.lit.i || x.lit.d != y.lit.d || x.text != y.text))
      return 0;
    for (size_t k = 0; k < x.kid.size(); k++)
      if (!same(x.kid[k], y.kid[k])) return 0;
    return 1;
  }
  // Needs cat >= 0 when n is a column; is_cat_point() tests that first.
  int is_cat_col(int n, int field) const {
    const bound &b = p->nodes[n];
    return b.op == b_col && b.src == cat && p->src[cat].c->field[b.col] == field;
  }

  // ---- values ----
  int value(int n) {
    // Binds n and refuses a condition. Booleans and NULL pass; callers that cannot take them check
    // the type themselves.
    int b = bind(n);
    if (b < 0) return -1;
    adql_type t = p->nodes[b].type;
    if (t == ty_cond) return fail(ast(n), "a condition is not a value here");
    return b;
  }
  int number(int n) {
    int b = value(n);
    if (b < 0) return -1;
    adql_type t = p->nodes[b].type;
    // NULL passes as a number, so an expression such as ra + NULL binds. drive() tests its
    // constants again after evaluating them, because a centre or radius may turn out NULL.
    if (!is_num(t) && t != ty_null) return fail(ast(n), std::string("a number is wanted here, not ") + type_name(t));
    return b;
  }
  int condition(int n) {
    int b = bind(n);
    if (b < 0) return -1;
    adql_type t = p->nodes[b].type;
    // A boolean column gets its own message before the general one, since it is the likeliest
    // mistake here.
    if (t == ty_bool)
      return fail(ast(n), "a boolean column is no condition by itself: compare it, as in multiple = 'T'");
    if (t != ty_cond) return fail(ast(n), std::string("a condition is wanted here, not ") + type_name(t));
    return b;
  }

  // A literal made to fit the other side of a comparison: T/F, 0/1 for a
  // boolean; a star's identifier in either of its spellings for id.
  int fit(int lit_b, int other_b) {
    // Changes the literal's node in place, so its type may differ afterwards. Does nothing unless
    // lit_b is a literal, which lets comparable() call it both ways round without knowing which
    // side is which.
    bound &l = p->nodes[lit_b];
    const bound &o = p->nodes[other_b];
    if (l.op != b_lit) return 0;
    if (o.type == ty_bool && l.type != ty_bool) {
      std::string t = adql_lower(l.text);
      int v = -1;
      if (l.lit.k == v_int && (l.lit.i == 0 || l.lit.i == 1)) v = static_cast<int>(l.lit.i);
      if (l.lit.k == v_text && (t == "t" || t == "true")) v = 1;
      if (l.lit.k == v_text && (t == "f" || t == "false")) v = 0;
      // A literal that is no boolean, such as 2 or 'maybe', is left as it was; comparable() then
      // finds the types different and reports it.
      if (v < 0) return 0;
      l.lit = adql_value();
      l.lit.k = v_bool;
      l.lit.i = v;
      l.type = ty_bool;
      return 1;
    }
    // Filters compare id as text, so the literal is rewritten to the spelling tav_star_id gives.
    // Text that does not parse as an identifier stays as written and is compared as such.
    if (o.op == b_col && o.src == cat && p->src[cat].c->field[o.col] == f_id && l.lit.k == v_text) {
      int reg, num;
      if (tav_parse_star_id(l.text.c_str(), &reg, &num) == TAV_OK && num > 0) {
        tav_star st;
        memset(&st, 0, sizeof st);
        st.region = reg;
        st.number = num;
        char buf[12];
        l.text = tav_star_id(&st, buf);
      }
    }
    return 0;
  }
  int comparable(const adql_node &at, int a, int b) {
    // Both calls must come before the types are read, because fit() may turn a number or text into
    // a boolean.
    fit(a, b);
    fit(b, a);
    adql_type x = p->nodes[a].type, y = p->nodes[b].type;
    // NULL may stand beside any type. Otherwise integers and reals mix, and the remaining types
    // must be the same on both sides.
    if (x == ty_null || y == ty_null) return 0;
    if ((is_num(x) && is_num(y)) || x == y) {
      if (x == ty_cond) return fail(at, "conditions cannot be compared");
      return 0;
    }
    return fail(at, std::string("cannot compare ") + type_name(x) + " with " + type_name(y));
  }

  // Binds an ordinary function call. The names with a special place in the language are sorted out
  // first, each with its own message, so that a POINT or COUNT in the wrong place is not called an
  // unknown function.
  int func(int n) {
    const adql_node &a = ast(n);
    for (const char *g : other_geometry)
      if (eq(a.text, g))
        return fail(a, a.text + " is not supported: the geometries are POINT and CIRCLE, in "
                              "CONTAINS and DISTANCE");
    for (const char *g : aggregates)
      if (eq(a.text, g))
        return fail(a, "an aggregate function (" + a.text +
                           ") is taken only as a whole item of the select list");
    if (eq(a.text, "POINT") || eq(a.text, "CIRCLE"))
      return fail(a, a.text + " is taken only inside CONTAINS or DISTANCE");
    if (eq(a.text, "CONTAINS"))
      return fail(a, "CONTAINS is taken only as 1 = CONTAINS(POINT(...), CIRCLE(...)), ANDed with "
                     "the other conditions, once in a query");
    if (eq(a.text, "DISTANCE")) return distance(n);
    const fn_def *d = nullptr;
    for (const fn_def &x : functions)
      if (eq(a.text, x.name)) d = &x;
    if (!d) return fail(a, "unknown function " + a.text);
    if (a.star) return fail(a, a.text + "(*) is not a function call");
    int nargs = static_cast<int>(a.kid.size());
    if (nargs < d->min_args || nargs > d->max_args)
      return fail(a, a.text + " takes " +
                         (d->min_args == d->max_args ? std::to_string(d->min_args)
                                                     : std::to_string(d->min_args) + " or " +
                                                           std::to_string(d->max_args)) +
                         (d->max_args == 1 ? " argument" : " arguments"));
    bound b;
    b.op = b_func;
    b.fn = d->fn;
    // Arguments are bound in order and checked one at a time, so that the message points at the
    // argument at fault. A NULL is accepted by numeric and text functions alike.
    for (int k : a.kid) {
      int v = value(k);
      if (v < 0) return -1;
      adql_type t = p->nodes[v].type;
      if (t != ty_null && (d->text ? t != ty_text : !is_num(t)))
        return fail(ast(k), a.text + " takes " + (d->text ? "text" : "numbers") + ", not " + type_name(t));
      b.kid.push_back(v);
    }
    // ROUND(x, 1.5) is refused here; a NULL in the second place is let through.
    if ((d->fn == fn_round || d->fn == fn_truncate) && nargs == 2 &&
        p->nodes[b.kid[1]].type == ty_real)
      return fail(ast(a.kid[1]), a.text + " takes a whole number of decimals");
    // PI() has no argument to take a type from, so it counts as real.
    adql_type t0 = nargs ? p->nodes[b.kid[0]].type : ty_real;
    // Rounding functions and ABS keep an integer an integer, and MOD does so when both its
    // arguments are integers: MOD(7, 2) is an integer, MOD(7, 2.0) a real. The other numeric
    // functions give a real even for integers, as SQRT(4) does.
    if (d->text) b.type = ty_text;
    else if ((d->fn == fn_abs || d->fn == fn_ceiling || d->fn == fn_floor || d->fn == fn_round ||
              d->fn == fn_truncate) && t0 == ty_int)
      b.type = ty_int;
    else if (d->fn == fn_mod && t0 == ty_int && p->nodes[b.kid[1]].type == ty_int)
      b.type = ty_int;
    else
      b.type = ty_real;
    // ABS of a single-precision value is still single precision; the results of the other
    // functions are not marked so.
    b.is_float = d->fn == fn_abs && nargs && p->nodes[b.kid[0]].is_float;
    return add(b);
  }

  // POINT(frame, x, y) or POINT(x, y).
  int point(int n, point_args *pa) {
    const adql_node &a = ast(n);
    if (a.kind != a_func || a.text != "POINT")
      return fail(a, "a POINT is wanted here");
    return geometry(a, 2, &pa->x, &pa->y, nullptr);
  }
  int geometry(const adql_node &a, int nums, int *x, int *y, int *r) {
    size_t n = a.kid.size();
    // The count alone tells whether a coordinate system was given. POINT('ICRS', 10) has two
    // arguments, so 'ICRS' is taken as the first coordinate and refused as no number.
    if (n != size_t(nums) && n != size_t(nums) + 1)
      return fail(a, a.text + " takes a coordinate system and " + std::to_string(nums) + " numbers");
    size_t k = 0;
    if (n == size_t(nums) + 1) {
      const adql_node &fr = ast(a.kid[0]);
      if (fr.kind != a_string) return fail(fr, "the coordinate system must be a literal such as 'ICRS'");
      if (!frame_ok(fr.text))
        return fail(fr, "the coordinate system '" + fr.text +
                            "' is not supported: the catalogue's positions are ICRS (J2000)");
      k = 1;
    }
    // Filled from the front: a POINT (nums 2) never reaches r, which is why point() may pass a
    // null pointer for it. For CIRCLE('ICRS', 10, 20, 0.5) k is 1 and the three numbers go to x, y
    // and r.
    int *out[3] = {x, y, r};
    for (int i = 0; i < nums; i++) {
      int v = number(a.kid[k + i]);
      if (v < 0) return -1;
      *out[i] = v;
    }
    return 0;
  }
  // Both coordinates must be the bare catalogue columns in this order. POINT(ra + 0, dec) does not
  // count as the catalogue's position.
  int is_cat_point(const point_args &pa) const {
    return cat >= 0 && is_cat_col(pa.x, f_ra) && is_cat_col(pa.y, f_dec);
  }

  // DISTANCE between the catalogue's position and the driving predicate's
  // centre: the distance the library measured.
  int distance(int n) {
    const adql_node &a = ast(n);
    if (a.kid.size() != 2) return fail(a, "DISTANCE takes two POINTs");
    point_args p1, p2;
    if (point(a.kid[0], &p1) < 0 || point(a.kid[1], &p2) < 0) return -1;
    // The two points may come in either order; after this p1 is the catalogue's, if either is.
    if (!is_cat_point(p1)) std::swap(p1, p2);
    const char *want = "DISTANCE is taken between the catalogue's position (ra, dec) and the "
                       "centre of the query's CONTAINS or DISTANCE predicate";
    // have_drive is set at the end of drive(), so a DISTANCE bound before the predicate is settled
    // is refused.
    if (!have_drive || !is_cat_point(p1)) return fail(a, want);
    const adql_drive &d = p->drive;
    if (d.kind == d_cone) {
      // For a cone the centres are compared as numbers, so 10 and 10.0 or 5 + 5 are the same
      // centre. For a join they are compared as expressions instead, since the values change from
      // row to row.
      adql_value x = constant(p2.x), y = constant(p2.y);
      if (!x.numeric() || !y.numeric() || x.num() != c_ra || y.num() != c_dec) return fail(a, want);
    } else if (!same(p2.x, d.u_ra) || !same(p2.y, d.u_dec)) {
      return fail(a, want);
    }
    bound b;
    b.op = b_dist;
    b.type = ty_real;
    return add(b);
  }

  // Binds one node of the query with everything under it, kids first, and returns the index of the
  // new node. The type it sets is what the parent checks. b is a local until add(), so the
  // recursion cannot disturb it.
  int bind(int n) {
    const adql_node &a = ast(n);
    bound b;
    switch (a.kind) {
    case a_int:
      b.lit.k = v_int;
      b.lit.i = a.i;
      b.type = ty_int;
      return add(b);
    case a_real:
      b.lit.k = v_double;
      b.lit.d = a.d;
      b.type = ty_real;
      return add(b);
    case a_string:
      b.lit.k = v_text;
      b.text = a.text;
      b.type = ty_text;
      return add(b);
    // A bound with nothing set stands for the NULL literal.
    case a_null: return add(b);
    case a_column: return column(a);
    case a_neg: {
      int x = number(a.kid[0]);
      if (x < 0) return -1;
      b.op = b_neg;
      b.type = p->nodes[x].type;
      b.is_float = p->nodes[x].is_float;
      b.kid = {x};
      return add(b);
    }
    case a_arith: {
      // The second operand is bound only when the first succeeded, here and in the cases below, so
      // that the first error in the text is the one reported.
      int x = number(a.kid[0]), y = x < 0 ? -1 : number(a.kid[1]);
      if (y < 0) return -1;
      b.op = b_arith;
      b.aop = a.op[0];
      adql_type tx = p->nodes[x].type, ty = p->nodes[y].type;
      // Two integers give an integer, so 7 / 2 is typed as integer arithmetic. A real or a NULL on
      // either side makes the result real.
      b.type = tx == ty_int && ty == ty_int ? ty_int : ty_real;
      b.kid = {x, y};
      return add(b);
    }
    case a_concat: {
      int x = value(a.kid[0]), y = x < 0 ? -1 : value(a.kid[1]);
      if (y < 0) return -1;
      for (int v : {x, y})
        if (p->nodes[v].type != ty_text && p->nodes[v].type != ty_null)
          return fail(a, std::string("|| joins text, not ") + type_name(p->nodes[v].type));
      b.op = b_concat;
      b.type = ty_text;
      b.kid = {x, y};
      return add(b);
    }
    case a_func: return func(n);
    case a_cmp: {
      const adql_node &l = ast(a.kid[0]), &r = ast(a.kid[1]);
      // A CONTAINS that serves as the drive is taken out by plan_drive() and does not come here.
      // One that does is a second one, or stands under OR or NOT, and func() refuses it with its
      // own message before the other side is bound.
      if ((l.kind == a_func && l.text == "CONTAINS") || (r.kind == a_func && r.text == "CONTAINS"))
        return func(l.kind == a_func && l.text == "CONTAINS" ? a.kid[0] : a.kid[1]);
      int x = value(a.kid[0]), y = x < 0 ? -1 : value(a.kid[1]);
      if (y < 0 || comparable(a, x, y) < 0) return -1;
      b.op = b_cmp;
      const std::string &o = a.op;
      // One character for each operator: '!' is <>, 'l' is <= and 'g' is >=, which is also what
      // any other operator would fall to.
      b.aop = o == "=" ? '=' : o == "<>" ? '!' : o == "<" ? '<' : o == ">" ? '>' : o == "<=" ? 'l' : 'g';
      b.type = ty_cond;
      b.kid = {x, y};
      return add(b);
    }
    case a_between: {
      int x = value(a.kid[0]), lo = x < 0 ? -1 : value(a.kid[1]), hi = lo < 0 ? -1 : value(a.kid[2]);
      // x is checked against each bound separately, so a text literal for id is put in its
      // standard spelling at both ends.
      if (hi < 0 || comparable(a, x, lo) < 0 || comparable(a, x, hi) < 0) return -1;
      b.op = b_between;
      b.negated = a.negated;
      b.type = ty_cond;
      b.kid = {x, lo, hi};
      return add(b);
    }
    case a_like: {
      int x = value(a.kid[0]), y = x < 0 ? -1 : value(a.kid[1]);
      if (y < 0) return -1;
      for (int v : {x, y})
        if (p->nodes[v].type != ty_text && p->nodes[v].type != ty_null)
          return fail(a, a.op + " compares text, not " + std::string(type_name(p->nodes[v].type)));
      b.op = b_like;
      b.negated = a.negated;
      b.ilike = a.op == "ILIKE";
      b.type = ty_cond;
      b.kid = {x, y};
      return add(b);
    }
    case a_in: {
      int x = value(a.kid[0]);
      if (x < 0) return -1;
      // The value tested is kid 0 and the list follows it. Each member is fitted and checked
      // against the value alone, not against the other members.
      b.kid = {x};
      for (size_t k = 1; k < a.kid.size(); k++) {
        int v = value(a.kid[k]);
        if (v < 0 || comparable(ast(a.kid[k]), x, v) < 0) return -1;
        b.kid.push_back(v);
      }
      b.op = b_in;
      b.negated = a.negated;
      b.type = ty_cond;
      return add(b);
    }
    case a_isnull: {
      int x = value(a.kid[0]);
      if (x < 0) return -1;
      b.op = b_isnull;
      b.negated = a.negated;
      b.type = ty_cond;
      b.kid = {x};
      return add(b);
    }
    case a_and:
    case a_or: {
      // Both sides must be conditions in their own right; a bare boolean column under AND or OR is
      // refused.
      int x = condition(a.kid[0]), y = x < 0 ? -1 : condition(a.kid[1]);
      if (y < 0) return -1;
      b.op = a.kind == a_and ? b_and : b_or;
      b.type = ty_cond;
      b.kid = {x, y};
      return add(b);
    }
    case a_not: {
      int x = condition(a.kid[0]);
      if (x < 0) return -1;
      b.op = b_not;
      b.type = ty_cond;
      b.kid = {x};
      return add(b);
    }
    }
    return fail(a, "unexpected construct");
  }

  // Evaluates b against an empty row, which is enough for an expression made of literals, such as
  // 10 + 0.5.
  adql_value constant(int b) {
    adql_row r;
    return adql_eval(*p, b, &r);
  }

  // ---- the driving predicate ----
  void conjuncts(int n, std::vector<int> *out) {
    // A missing ON or WHERE is -1 and adds nothing. Only ANDs are taken apart: a AND (b OR c) AND
    // d gives a, b OR c, and d, in the order written. What stands under OR or NOT stays whole, and
    // so cannot become the drive.
    if (n < 0) return;
    if (ast(n).kind == a_and) {
      conjuncts(ast(n).kid[0], out);
      conjuncts(ast(n).kid[1], out);
    } else {
      out->push_back(n);
    }
  }
  static int is_call(const adql_node &a, const char *name) {
    return a.kind == a_func && eq(a.text, name);
  }
  // 1 = CONTAINS(...), CONTAINS(...) = 1, DISTANCE(...) < r and the like:
  // the call, and the radius (-1 for CONTAINS) and strictness.
  int spatial(int n, int *call, int *radius, int *strict) {
    // Returns 1 for a predicate that can drive the query, 0 for any other condition and -1 on
    // error. It looks at the shape alone and binds nothing. *strict is not set for CONTAINS, so
    // the caller must give it a value beforehand.
    const adql_node &a = ast(n);
    if (a.kind != a_cmp) return 0;
    const adql_node &l = ast(a.kid[0]), &r = ast(a.kid[1]);
    if (is_call(l, "CONTAINS") || is_call(r, "CONTAINS")) {
      int c = is_call(l, "CONTAINS") ? a.kid[0] : a.kid[1];
      const adql_node &other = ast(c == a.kid[0] ? a.kid[1] : a.kid[0]);
      // The 1 must be an integer literal: CONTAINS(...) = 0, or = 1.0, is an error and not an
      // ordinary condition.
      if (a.op != "=" || other.kind != a_int || other.i != 1)
        return fail(a, "CONTAINS is taken as CONTAINS(...) = 1 only");
      *call = c;
      *radius = -1;
      return 1;
    }
    int left = is_call(l, "DISTANCE"), right = is_call(r, "DISTANCE");
    if (left && (a.op == "<" || a.op == "<=")) {
      *call = a.kid[0];
      *radius = a.kid[1];
      *strict = a.op == "<";
      return 1;
    }
    // The mirrored form, r > DISTANCE(...). DISTANCE(...) > r matches neither branch and gives 0,
    // which leaves it to be an ordinary filter on the measured distance.
    if (right && (a.op == ">" || a.op == ">=")) {
      *call = a.kid[1];
      *radius = a.kid[0];
      *strict = a.op == ">";
      return 1;
    }
    return 0;
  }

  // The predicate n (spatial) as the query's drive.
  int drive(int call, int radius_ast, int strict, int in_on) {
    // Binds the points and the radius, makes pt the catalogue's position and cx, cy the centre,
    // then fills p->drive as a join or as a cone. For CONTAINS the radius is the circle's third
    // number and radius_ast is not used.
    const adql_node &c = ast(call);
    point_args pt;
    int cx = -1, cy = -1, r = -1;
    if (c.text == "CONTAINS") {
      if (c.kid.size() != 2) return fail(c, "CONTAINS takes a POINT and a CIRCLE");
      const adql_node &g1 = ast(c.kid[0]), &g2 = ast(c.kid[1]);
      if (is_call(g1, "POINT") && is_call(g2, "CIRCLE")) {
        if (point(c.kid[0], &pt) < 0 || geometry(g2, 3, &cx, &cy, &r) < 0) return -1;
      } else {
        const adql_node &bad = is_call(g1, "POINT") ? g2 : g1;
        if (bad.kind == a_func && bad.text != "POINT" && bad.text != "CIRCLE")
          return fail(bad, bad.text + " is not supported: CONTAINS takes a POINT and a CIRCLE");
        return fail(bad, "CONTAINS takes a POINT and a CIRCLE, in this order");
      }
      // The catalogue's position in the circle, or a constant point in a
      // circle about the catalogue's position: the same stars.
      point_args centre{cx, cy};
      // The exchange is made only if the circle is centred on the catalogue's position and the
      // point is not. cx and cy must follow it, as the checks below read them and not centre.
      if (!is_cat_point(pt) && is_cat_point(centre)) std::swap(pt, centre), cx = centre.x, cy = centre.y;
    } else {
      if (c.kid.size() != 2) return fail(c, "DISTANCE takes two POINTs");
      point_args p2;
      if (point(c.kid[0], &pt) < 0 || point(c.kid[1], &p2) < 0) return -1;
      if (!is_cat_point(pt)) std::swap(pt, p2);
      cx = p2.x;
      cy = p2.y;
      r = number(radius_ast);
      if (r < 0) return -1;
    }
    // Must come before the shift by cat below, which needs an index that is not negative.
    if (cat < 0) return fail(c, c.text + " needs the catalogue " + std::string(tap_table_name) + " in FROM");
    if (!is_cat_point(pt))
      return fail(c, c.text + " must take the catalogue's position, POINT('ICRS', ra, dec), as one point");
    unsigned catbit = 1u << cat;
    // The search must know its centre and radius before it has a star, so neither may depend on
    // one.
    if ((reads(cx) | reads(cy) | reads(r)) & catbit)
      return fail(c, "the centre and radius must not read the catalogue's columns");
    adql_drive &d = p->drive;
    d.strict = strict;
    d.cat = cat;
    if (upload >= 0) {
      // A constant centre would not tie the stars to the uploaded rows. The radius is free: a
      // constant or a column of the upload will do.
      if ((reads(cx) | reads(cy)) == 0)
        return fail(c, c.text + " in a join must take the upload's position as its centre");
      d.kind = d_match;
      d.other = upload;
      d.u_ra = cx;
      d.u_dec = cy;
      d.u_radius = r;
      d.left = q.join == j_left;
      // Where the predicate stands matters in a LEFT JOIN: in ON it decides which stars match and
      // a row without any is kept, while in WHERE it would drop such rows.
      if (d.left && !in_on) return fail(c, "a LEFT JOIN takes its CONTAINS or DISTANCE in ON");
    } else {
      // With no upload in FROM and the catalogue's columns ruled out above, the three expressions
      // are constants and can be evaluated once, here.
      adql_value x = constant(cx), y = constant(cy), rv = constant(r);
      if (!x.numeric() || !y.numeric() || !rv.numeric())
        return fail(c, "the centre and radius of " + c.text + " must be numbers, not NULL");
      c_ra = x.num();
      c_dec = y.num();
      // Written as the negation of the wanted range so that a NaN is refused too; the test of the
      // radius below does the same.
      if (!(c_dec >= -90 && c_dec <= 90)) return fail(c, "the centre's declination is off the sky (-90 to 90)");
      // Brings the right ascension into 0 to 360, 360 excluded: 370 becomes 10 and -10 becomes
      // 350. A tiny negative value can round to exactly 360 in the addition, hence the second
      // correction.
      double ra = std::fmod(c_ra, 360.0);
      if (ra < 0) ra += 360;
      if (ra >= 360) ra = 0;
      if (!(rv.num() >= 0)) return fail(c, "the radius is negative");
      d.kind = d_cone;
      d.ra = ra == 0 ? 0 : ra;  // -0 as 0
      d.dec = c_dec;
      // No two points on the sky are more than 180 degrees apart, so a larger radius selects
      // nothing more.
      d.radius_deg = std::min(rv.num(), 180.0);
    }
    // Set last: a DISTANCE inside the predicate's own points or radius is bound while this is
    // still 0, and is refused.
    have_drive = 1;
    return 0;
  }

  // id = 'RRRRR-NNNNN' (either spelling) or region = N, ANDed at the top
  // of WHERE, makes a whole-sky scan an identifier look-up.  The
  // condition stays a filter.
  int look_up(int n) {
    // Returns 0 whether or not the condition was usable, and -1 if its column cannot be found. The
    // column may stand on either side of the equals sign, which is what the two rounds are for.
    const adql_node &a = ast(n);
    if (a.kind != a_cmp || a.op != "=") return 0;
    for (int side = 0; side < 2; side++) {
      const adql_node &c = ast(a.kid[side]), &v = ast(a.kid[1 - side]);
      if (c.kind != a_column) continue;
      int b = column(c);
      if (b < 0) return -1;
      if (p->nodes[b].src != cat) continue;
      int field = p->src[cat].c->field[p->nodes[b].col];
      int reg = 0, num = 0;
      // The branch is empty because the parse in its condition has already filled reg and num.
      // Region = N leaves num at 0, so the whole region is looked up.
      if (field == f_id && v.kind == a_string &&
          tav_parse_star_id(v.text.c_str(), &reg, &num) == TAV_OK && num > 0) {
      } else if (field == f_region && v.kind == a_int && v.i >= 1 && v.i <= 99999) {
        reg = static_cast<int>(v.i);
      } else {
        continue;
      }
      // Replaces d_scan, and plan_drive() tests for d_scan before each call, so the first usable
      // condition decides and later ones remain filters.
      p->drive.kind = d_star;
      p->drive.region = reg;
      p->drive.number = num;
      return 0;
    }
    return 0;
  }

  // Finds the drive among the conjuncts of ON and WHERE; the other
  // conjuncts become filters.
  int plan_drive() {
    // Order matters here. The drive must be settled before any other conjunct is bound, because a
    // DISTANCE among them binds only against a known centre.
    std::vector<int> on, where;
    conjuncts(q.on, &on);
    conjuncts(q.where, &where);
    int found = -1, found_call = -1, found_r = -1, found_strict = 0, in_on = 0;
    for (int pass = 0; pass < 2 && found < 0; pass++) {
      // CONTAINS first, then DISTANCE < r: the others may then be filters
      // on the distance it measured.
      for (int from_on = 1; from_on >= 0 && found < 0; from_on--)
        for (int n : from_on ? on : where) {
          int call, r, strict = 0;
          int s = spatial(n, &call, &r, &strict);
          if (s < 0) return -1;
          // Pass 0 takes CONTAINS and pass 1 DISTANCE. With both in a query CONTAINS drives, and
          // the DISTANCE is bound as a filter, which requires it to have the same centre. Within a
          // pass ON is searched before WHERE.
          if (!s || (pass == 0) != (ast(call).text == "CONTAINS")) continue;
          found = n;
          found_call = call;
          found_r = r;
          found_strict = strict;
          in_on = from_on;
          break;
        }
    }
    if (found >= 0 && drive(found_call, found_r, found_strict, in_on) < 0) return -1;
    // Two tables without a spatial predicate would mean every pair of rows, so this is refused.
    if (p->src.size() == 2 && p->drive.kind != d_match) {
      const adql_table &t = q.from[1];
      return fail(t.line, t.col,
                  "a join of an upload with the catalogue needs, in ON or WHERE, "
                  "1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, r)) or "
                  "DISTANCE(...) < r");
    }
    if (!have_drive) p->drive.kind = cat >= 0 ? d_scan : d_table;
    for (int n : where)
      if (p->drive.kind == d_scan && look_up(n) < 0) return -1;
    for (int from_on = 1; from_on >= 0; from_on--)
      for (int n : from_on ? on : where) {
        // The drive itself is not repeated as a filter; the search already applies it.
        if (n == found) continue;
        int b = condition(n);
        if (b < 0) return -1;
        // In a LEFT JOIN a condition of ON restricts the matches, while one of WHERE restricts the
        // joined rows, so the two lists must not be mixed. In other queries both mean the same and
        // go to filters.
        if (from_on && p->drive.left) match_filters.push_back(b);
        else p->filters.push_back(b);
      }
    return 0;
  }

  // ---- the result's columns ----
  tap_column computed(const adql_item &it, int b, size_t index) {
    // Describes a result column. A plain column keeps the unit, UCD and description of its source;
    // anything computed gets a name and a datatype from its type. An alias replaces the name in
    // every case.
    const bound &x = p->nodes[b];
    tap_column c;
    if (x.op == b_col) {
      c = p->src[x.src].c->cols[x.col];
    } else if (x.op == b_dist) {
      c.name = "distance";
      c.datatype = "double";
      c.unit = "deg";
      c.ucd = "pos.angDistance";
      c.desc = p->drive.kind == d_match ? "Distance of the star from the uploaded position"
                                        : "Distance of the star from the centre";
    } else {
      const adql_node &a = ast(it.expr);
      // A function gives its own name in lower case; other expressions are numbered by their place
      // in the result, counted from 1, so index 2 gives expr3.
      c.name = a.kind == a_func ? adql_lower(a.text) : "expr" + std::to_string(index + 1);
      switch (x.type) {
      case ty_int: c.datatype = "long"; break;
      case ty_real: c.datatype = x.is_float ? "float" : "double"; break;
      case ty_bool: c.datatype = "boolean"; break;
      default:
        c.datatype = "char";
        c.arraysize = "*";
      }
      if (x.type == ty_text && x.op == b_func) c.latin1 = 0;
    }
    if (!it.alias.empty()) c.name = it.alias;
    return c;
  }
  // COUNT(*), COUNT(x), MIN(x), MAX(x), SUM(x), AVG(x) as an item of the
  // select list; then every item must be one.
  int aggregate(const adql_item &it) {
    // Returns 0 both for an item that is no aggregate and for one it has recorded. outputs() tells
    // them apart by p->aggs: once it is not empty, the item needs nothing more.
    const adql_node &a = ast(it.expr);
    int fn = -1;
    if (a.kind == a_func)
      for (int k = 0; k < 5; k++)
        if (a.text == aggregates[k]) fn = k;
    if (fn < 0) {
      if (!p->aggs.empty())
        return fail(a, "a column beside an aggregate needs GROUP BY, which is not supported");
      return 0;
    }
    // The check above catches a column after an aggregate, this one an aggregate after a column.
    // An aggregate following another passes both.
    if (!p->out.empty() && p->aggs.empty())
      return fail(a, "a column beside an aggregate needs GROUP BY, which is not supported");
    // In the order of the names in aggregates, whose index is used here.
    static const int fns[] = {ag_count, ag_sum, ag_avg, ag_min, ag_max};
    adql_agg g;
    g.fn = fns[fn];
    adql_out o;
    o.col.name = it.alias.empty() ? adql_lower(a.text) : it.alias;
    o.named = !it.alias.empty();
    if (a.star) {
      if (g.fn != ag_count) return fail(a, a.text + "(*) is not a function call");
    } else {
      if (a.kid.size() != 1) return fail(a, a.text + " takes one argument");
      g.arg = value(a.kid[0]);
      if (g.arg < 0) return -1;
      const bound &x = p->nodes[g.arg];
      if (g.fn == ag_sum || g.fn == ag_avg) {
        if (!is_num(x.type) && x.type != ty_null)
          return fail(ast(a.kid[0]), a.text + " takes numbers, not " + std::string(type_name(x.type)));
      }
      if (g.fn == ag_min || g.fn == ag_max) {
        if (x.type == ty_bool) return fail(ast(a.kid[0]), a.text + " takes numbers or text");
        // MIN and MAX give a value of the argument's own kind, so its unit, datatype and
        // description are taken over. The name is set again, because for a column computed() would
        // give the column's.
        o.col = computed(it, g.arg, p->out.size());
        o.col.name = it.alias.empty() ? adql_lower(a.text) : it.alias;
      }
    }
    if (g.fn == ag_count) o.col.datatype = "long";
    if (g.fn == ag_avg) o.col.datatype = "double";
    // A sum of integers is widened to long whatever the width of the column. SUM(*) was refused
    // above, so the argument is bound by now.
    if (g.fn == ag_sum) o.col.datatype = p->nodes[g.arg].type == ty_int ? "long" : "double";
    if (g.fn == ag_count || g.fn == ag_avg || g.fn == ag_sum) {
      o.col.arraysize.clear();
      if (g.fn == ag_count) o.col.ucd = "meta.number";
    }
    o.agg = static_cast<int>(p->aggs.size());
    p->aggs.push_back(g);
    p->out.push_back(o);
    return 0;
  }

  int outputs() {
    // An upper limit for the reserve: a qualified star is counted as if it took in all the tables.
    size_t n = 0;
    for (const adql_item &it : q.items)
      if (!it.star) n++;
      else
        for (const adql_source &s : p->src) n += s.c->cols.size();
    p->out.reserve(n);
    for (const adql_item &it : q.items) {
      if (it.star) {
        if (!p->aggs.empty())
          return fail(it.line, it.col, "a column beside an aggregate needs GROUP BY, which is not supported");
        // A qualifier that matches no table leaves this 0, which is the error below; a bare star
        // takes the columns of every source, in the order of FROM.
        int any = 0;
        for (size_t k = 0; k < p->src.size(); k++) {
          if (!it.qual.empty() && !qual_matches(p->src[k], it.qual)) continue;
          any = 1;
          const adql_source &s = p->src[k];
          for (size_t c = 0; c < s.c->cols.size(); c++) {
            bound b;
            b.op = b_col;
            b.src = static_cast<int>(k);
            b.col = static_cast<int>(c);
            b.type = s.c->types[c];
            b.is_float = s.c->single[c];
            adql_out o;
            o.expr = add(b);
            // A pointer in place of a copy of the whole description; the copy is made at the end,
            // and only if the result is not the catalogue's own list. A column written out by name
            // has no base.
            o.base = &s.c->cols[c];
            o.col.name = o.base->name;
            o.named = s.kind == src_cat;
            p->out.push_back(std::move(o));
          }
        }
        if (!any) return fail(it.line, it.col, "no table " + it.qual + " in FROM (for " + it.qual + ".*)");
        continue;
      }
      if (aggregate(it) < 0) return -1;
      // The item was an aggregate and is already in p->out.
      if (!p->aggs.empty()) continue;
      int b = bind(it.expr);
      if (b < 0) return -1;
      adql_type t = p->nodes[b].type;
      if (t == ty_cond) return fail(ast(it.expr), "a condition is not a column of the result");
      adql_out o;
      o.expr = b;
      o.col = computed(it, b, p->out.size());
      o.named = !it.alias.empty() || (p->nodes[b].op == b_col && p->src[p->nodes[b].src].kind == src_cat);
      p->out.push_back(std::move(o));
    }
    // The result's names: aliases and the catalogue's columns keep theirs
    // (the first of each); the rest are renamed when they clash, by the
    // house rule for names.
    std::vector<std::string> taken;
    // Names are given in two rounds, so that a protected name wins over one that comes earlier in
    // the list. If an upload's ra stands before the catalogue's ra, the catalogue keeps ra and the
    // upload's column is the one renamed.
    std::vector<int> done(p->out.size(), 0);
    for (size_t k = 0; k < p->out.size(); k++) {
      const std::string &nm = p->out[k].col.name;
      if (p->out[k].named && std::find(taken.begin(), taken.end(), nm) == taken.end()) {
        taken.push_back(nm);
        done[k] = 1;
      }
    }
    for (size_t k = 0; k < p->out.size(); k++) {
      if (done[k]) continue;
      // Built anew for each column, because adding to taken may move its strings and leave earlier
      // pointers dangling.
      std::vector<const char *> t;
      for (const std::string &s : taken) t.push_back(s.c_str());
      std::string buf(p->out[k].col.name.size() + 24, '\0');
      if (tav_column_name(p->out[k].col.name.c_str(), t.data(), t.size(), &buf[0], buf.size()) != TAV_OK)
        return fail(0, 0, "a column name cannot be made for " + p->out[k].col.name);
      // Cuts the buffer at the terminator, or the name would carry the unused zero bytes with it
      // and compare unequal to the same text.
      buf.resize(strlen(buf.c_str()));
      p->out[k].col.name = buf;
      taken.push_back(buf);
    }
    // SELECT * of the catalogue (the cone-search's answer) is its list.
    const std::vector<tap_column> &all = adql_catalogue(ctx.catalogue).cols;
    int same = cat >= 0 && p->out.size() == all.size();
    // Compares addresses as well as names, so the columns must come from a star over the
    // catalogue, in order and complete. The same columns written out one by one do not qualify.
    for (size_t k = 0; same && k < all.size(); k++)
      same = p->out[k].base == &all[k] && p->out[k].col.name == all[k].name;
    if (same) {
      // p->cols stays empty in this case; the names are to be read through p->result(), as order()
      // does.
      p->fixed = &all;
      return 0;
    }
    p->cols.reserve(p->out.size());
    // The names are moved out of p->out here, so from now on they must be taken from p->result()
    // and not from out[k].col.
    for (adql_out &o : p->out) {
      if (o.base) {
        p->cols.push_back(*o.base);
        p->cols.back().name = std::move(o.col.name);
      } else {
        p->cols.push_back(std::move(o.col));
      }
    }
    return 0;
  }

  int order() {
    // An aggregate's answer is one row: its order is no question.
    if (!p->aggs.empty()) return 0;
    for (const adql_order &o : q.order) {
      const adql_node &a = ast(o.expr);
      adql_key k;
      k.desc = o.desc;
      // A whole number is a position in the result counted from 1, after stars have been expanded:
      // ORDER BY 2 takes out[1].
      if (a.kind == a_int) {
        if (a.i < 1 || a.i > static_cast<long long>(p->out.size()))
          return fail(a, "ORDER BY " + std::to_string(a.i) + ": the result has " +
                             std::to_string(p->out.size()) + " columns");
        k.expr = p->out[a.i - 1].expr;
      } else {
        // An alias goes before a column of the same name, so in SELECT dec AS ra ... ORDER BY ra
        // the result is sorted by dec. A qualified name, as in m.ra, is not looked for among the
        // aliases.
        if (a.kind == a_column && a.qual.empty())
          for (size_t i = 0; i < q.items.size() && k.expr < 0; i++)
            if (!q.items[i].alias.empty() && adql_lower(q.items[i].alias) == adql_lower(a.text))
              for (size_t j = 0; j < p->result().size(); j++)
                if (p->result()[j].name == q.items[i].alias) k.expr = p->out[j].expr;
        // Neither a position nor an alias: bound as an expression of its own, which need not be in
        // the select list.
        if (k.expr < 0) k.expr = value(o.expr);
        if (k.expr < 0) return -1;
      }
      p->keys.push_back(k);
    }
    return 0;
  }

  // The steps depend on each other: columns are found in the sources, DISTANCE in the select list
  // needs the drive, and ORDER BY needs the finished result columns.
  int run() {
    if (q.from.empty()) return fail(0, 0, "no table in FROM");
    for (const adql_table &t : q.from)
      if (add_source(t) < 0) return -1;
    if (p->src.size() == 2) {
      // Refuses two uploads as well as a TAP_SCHEMA table beside another table, since one of the
      // two indexes is then still -1.
      if (cat < 0 || upload < 0)
        return fail(q.from[1].line, q.from[1].col,
                    "a join is taken between an uploaded table (TAP_UPLOAD.name) and the catalogue only");
      // Without this, a qualifier with the shared alias would match both tables and could not pick
      // one.
      if (!p->src[0].alias.empty() && p->src[0].alias == p->src[1].alias)
        return fail(q.from[1].line, q.from[1].col, "both tables have the alias " + p->src[0].alias);
    }
    if (q.join == j_left && p->src[0].kind == src_cat)
      return fail(q.from[1].line, q.from[1].col,
                  "a LEFT JOIN is taken with the upload on its left: TAP_UPLOAD.name LEFT JOIN " +
                      std::string(tap_table_name));
    if (plan_drive() < 0 || outputs() < 0 || order() < 0) return -1;
    p->distinct = q.distinct;
    p->top = q.top;
    p->match_filters = match_filters;
    return 0;
  }
};

}  // namespace

// Returns 1 when the plan is complete, and 0 with the message and place in *f when it is not; the
// plan may then be half filled and must not be run. The plan points into the tables of ctx, so
// these must outlive it.
int adql_bind(const adql_query &q, const tap_context &ctx, adql_plan *p, adql_fault *f) {
  *p = adql_plan();
  // Saves most of the regrowth, but it is no upper limit: expanding a star adds a node for each
  // column, so node references may still be moved.
  p->nodes.reserve(q.nodes.size() + 32);
  binder b(q, ctx, p, f);
  return b.run() == 0;
}
