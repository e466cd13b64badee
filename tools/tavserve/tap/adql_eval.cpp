// The values of a bound query in one row.  SQL's three-valued logic: any
// null in arithmetic gives null, a comparison with a null is unknown, NOT
// of unknown stays unknown, and a row is kept only when its conditions are
// true.  What has no value (a division by zero, an integer overflow, the
// square root of a negative number, any result that is not finite) is null
// too, never an error halfway through an answer.  A float column's value
// is the single-precision number stored, as the answer shows it.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "adql_plan.h"

namespace {

adql_value null_value() { return adql_value(); }
adql_value int_value(long long i) {
  adql_value v;
  v.k = v_int;
  v.i = i;
  return v;
}
adql_value real_value(double d, int is_float = 0) {
  adql_value v;
  // An infinity or a NaN leaves v as it was made, a null. The functions below count on this
  // instead of testing each result.
  if (!std::isfinite(d)) return v;
  v.k = is_float ? v_float : v_double;
  v.d = d;
  return v;
}
adql_value bool_value(int b) {
  adql_value v;
  v.k = v_bool;
  v.i = b != 0;
  return v;
}
// Turns the -1, 0 or 1 of the condition functions into a value: -1 is unknown and becomes null.
adql_value truth_value(int t) { return t < 0 ? null_value() : bool_value(t); }
adql_value text_value(std::string_view s) {
  adql_value v;
  v.k = v_text;
  v.s = s;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

adql_value star_field(const adql_source &s, int col, adql_row *r) {
  const tav_star &st = *r->star;
  switch (s.c->field[col]) {
  case f_id:
    // The identifier is made on first use and kept in the row, so id_made must be cleared when the
    // row moves to another star.
    if (!r->id_made) {
      tav_star_id(&st, r->id);
      r->id_made = 1;
    }
    return text_value(r->id);
  case f_region: return int_value(st.region);
  case f_star: return int_value(st.number);
  case f_ra: return real_value(st.ra);
  case f_dec: return real_value(st.dec);
  // Narrowed to float and widened again: 12.3 is compared as about 12.30000019, the number a
  // single-precision column holds.
  case f_pos_err: return real_value(static_cast<float>(st.pos_err), 1);
  case f_mag: return real_value(static_cast<float>(st.mag), 1);
  case f_mag_err: return real_value(static_cast<float>(st.mag_err), 1);
  case f_band: return st.band < 0 ? null_value() : int_value(st.band);
  case f_class: return int_value(st.cls);
  case f_plate: {
    // A plate text may fill its array with no closing NUL, so the array's size bounds the count.
    // An empty text is null.
    size_t n = strnlen(st.plate, sizeof st.plate);
    return n ? text_value(std::string_view(st.plate, n)) : null_value();
  }
  case f_epoch: return real_value(st.epoch);
  case f_multiple: return bool_value(st.multiple == 'T');
  case f_source_id: return st.source_id ? text_value(st.source_id) : null_value();
  }
  return null_value();
}

// Three-valued AND and OR.
int and3(int a, int b) { return a == 0 || b == 0 ? 0 : a < 0 || b < 0 ? -1 : 1; }
// A deciding operand outweighs an unknown one: or3(-1, 1) is 1, but or3(-1, 0) stays -1.
int or3(int a, int b) { return a == 1 || b == 1 ? 1 : a < 0 || b < 0 ? -1 : 0; }

// Equality and order of two non-null values of one class (numbers, texts
// or booleans, as the binder checked).
int order_of(const adql_value &a, const adql_value &b) {
  // Two integers are compared as integers, because a double cannot tell 9007199254740993 from
  // 9007199254740992.
  if (a.k == v_int && b.k == v_int) return a.i < b.i ? -1 : a.i > b.i;
  if (a.numeric() && b.numeric()) {
    double x = a.num(), y = b.num();
    return x < y ? -1 : x > y;
  }
  if (a.k == v_text && b.k == v_text) {
    int c = a.s.compare(b.s);
    return c < 0 ? -1 : c > 0;
  }
  return a.i < b.i ? -1 : a.i > b.i;  // booleans
}

// Gives 1, 0, or -1 for unknown. The codes '!', 'l' and 'g' are <>, <= and >=.
int cmp_truth(char op, const adql_value &a, const adql_value &b) {
  if (a.k == v_null || b.k == v_null) return -1;
  int c = order_of(a, b);
  switch (op) {
  case '=': return c == 0;
  case '!': return c != 0;
  case '<': return c < 0;
  case '>': return c > 0;
  case 'l': return c <= 0;
  case 'g': return c >= 0;
  }
  return -1;
}

// LIKE: % any run, _ any one byte; ilike ignores the case of ASCII
// letters.  Iterative, with one point to come back to: linear in practice,
// at worst the product of the lengths, and no recursion.
int like(std::string_view s, std::string_view p, int ilike) {
  // For "abcb" LIKE "a%b", the first b matches but leaves "cb" over. The loop then goes back to
  // the % twice, giving it one more byte each time, until the pattern's b meets the last one.
  size_t i = 0, j = 0, star_j = std::string_view::npos, star_i = 0;
  auto eq = [&](char a, char b) { return ilike ? adql_lower(a) == adql_lower(b) : a == b; };
  while (i < s.size()) {
    // The pattern byte is checked against '%' before eq, so that a % stays a wildcard even where
    // the text holds a % too.
    if (j < p.size() && (p[j] == '_' || (p[j] != '%' && eq(p[j], s[i])))) {
      i++;
      j++;
    } else if (j < p.size() && p[j] == '%') {
      star_j = j++;
      star_i = i;
    } else if (star_j != std::string_view::npos) {
      // Going back to the latest % is enough: giving more bytes to an earlier one could not reach
      // a match that the latest one misses.
      j = star_j + 1;
      i = ++star_i;
    } else {
      return 0;
    }
  }
  while (j < p.size() && p[j] == '%') j++;
  return j == p.size();
}

adql_value arith(char op, const adql_value &a, const adql_value &b) {
  if (a.k == v_null || b.k == v_null) return null_value();
  // Two integers give an integer: 7 / 2 is 3 and -7 / 2 is -3, cut towards zero. With one real
  // operand both are taken as doubles.
  if (a.k == v_int && b.k == v_int) {
    long long r;
    switch (op) {
    case '+': return __builtin_add_overflow(a.i, b.i, &r) ? null_value() : int_value(r);
    case '-': return __builtin_sub_overflow(a.i, b.i, &r) ? null_value() : int_value(r);
    case '*': return __builtin_mul_overflow(a.i, b.i, &r) ? null_value() : int_value(r);
    default:
      // The lowest integer divided by -1 has no 64-bit result, and the division itself would be
      // undefined, so it is caught before dividing.
      if (b.i == 0 || (a.i == LLONG_MIN && b.i == -1)) return null_value();
      return int_value(a.i / b.i);
    }
  }
  double x = a.num(), y = b.num();
  switch (op) {
  case '+': return real_value(x + y);
  case '-': return real_value(x - y);
  case '*': return real_value(x * y);
  default: return y == 0 ? null_value() : real_value(x / y);
  }
}

// ROUND and TRUNCATE to n decimals.
adql_value to_places(const adql_value &x, long long n, int truncate) {
  if (x.k == v_int && n >= 0) return x;
  if (n > 300 || n < -300) return n > 0 ? real_value(x.num()) : real_value(0);
  double k = std::pow(10.0, static_cast<double>(n < 0 ? -n : n));
  double v = x.num();
  // The digit to round at is moved to the units and back. 1234.567 to 2 places goes to 123456.7,
  // 123457 and 1234.57; the integer 1250 to -2 places goes to 12.5, 13 and 1300, or 1200 when
  // truncated.
  double s = n < 0 ? v / k : v * k;
  s = truncate ? std::trunc(s) : std::round(s);
  double r = n < 0 ? s * k : s / k;
  // The limit lies just under the largest 64-bit integer, because converting a double beyond that
  // range is undefined.
  if (x.k == v_int) return std::fabs(r) < 9.2e18 ? int_value(static_cast<long long>(r)) : null_value();
  return real_value(r);
}

adql_value func(const adql_plan &p, const bound &b, adql_row *r) {
  adql_value a[2];
  for (size_t k = 0; k < b.kid.size() && k < 2; k++) {
    a[k] = adql_eval(p, b.kid[k], r);
    // A null argument settles the result whatever the function, so the cases below need not test
    // for one. Later arguments are then not evaluated.
    if (a[k].k == v_null) return null_value();
  }
  double x = a[0].num();
  switch (b.fn) {
  case fn_abs:
    if (a[0].k == v_int) return a[0].i == LLONG_MIN ? null_value() : int_value(a[0].i < 0 ? -a[0].i : a[0].i);
    return real_value(std::fabs(x), a[0].k == v_float);
  case fn_ceiling: return a[0].k == v_int ? a[0] : real_value(std::ceil(x));
  case fn_floor: return a[0].k == v_int ? a[0] : real_value(std::floor(x));
  case fn_round:
  case fn_truncate: {
    long long n = 0;
    if (b.kid.size() > 1) {
      if (a[1].k != v_int) return null_value();
      n = a[1].i;
    }
    return to_places(a[0], n, b.fn == fn_truncate);
  }
  // Arguments outside a function's domain need no test here or below: the library returns a NaN or
  // an infinity, which real_value makes null.
  case fn_sqrt: return real_value(std::sqrt(x));
  case fn_exp: return real_value(std::exp(x));
  case fn_log: return x > 0 ? real_value(std::log(x)) : null_value();
  case fn_log10: return x > 0 ? real_value(std::log10(x)) : null_value();
  case fn_power: return real_value(std::pow(x, a[1].num()));
  case fn_mod:
    // The remainder takes the sign of the first operand, as fmod does: MOD(-7, 3) is -1.
    if (a[0].k == v_int && a[1].k == v_int)
      return a[1].i == 0 || (a[0].i == LLONG_MIN && a[1].i == -1) ? null_value()
                                                                   : int_value(a[0].i % a[1].i);
    return a[1].num() == 0 ? null_value() : real_value(std::fmod(x, a[1].num()));
  case fn_sin: return real_value(std::sin(x));
  case fn_cos: return real_value(std::cos(x));
  case fn_tan: return real_value(std::tan(x));
  case fn_asin: return real_value(std::asin(x));
  case fn_acos: return real_value(std::acos(x));
  case fn_atan: return real_value(std::atan(x));
  case fn_atan2: return real_value(std::atan2(x, a[1].num()));
  case fn_cot: return real_value(1 / std::tan(x));
  case fn_degrees: return real_value(x * (180 / M_PI));
  case fn_radians: return real_value(x * (M_PI / 180));
  case fn_pi: return real_value(M_PI);
  case fn_lower:
  case fn_upper: {
    std::string t(a[0].s);
    // The new text is stored in the row's scratch and the value made from there, since the local
    // string ends with this block.
    r->scratch.push_back(b.fn == fn_lower ? adql_lower(std::move(t)) : adql_upper(std::move(t)));
    return text_value(r->scratch.back());
  }
  }
  return null_value();
}

}  // namespace

// Reads one cell of a row's text as the column's type. A blank cell is null for every type, and so
// is one that does not read as its type.
adql_value adql_cell(std::string_view text, adql_type t, int is_float) {
  std::string_view s = trim(text);
  if (s.empty()) return null_value();
  switch (t) {
  case ty_int: {
    // from_chars takes a minus sign but refuses a plus, so a leading plus is dropped first.
    if (s.front() == '+') s.remove_prefix(1);
    long long v;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must use up the whole trimmed cell: "12abc" is null, not 12.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return null_value();
    return int_value(v);
  }
  case ty_real: {
    if (s.front() == '+') s.remove_prefix(1);
    double v;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || std::isnan(v)) return null_value();
    adql_value x;
    x.k = is_float ? v_float : v_double;
    x.d = is_float ? static_cast<double>(static_cast<float>(v)) : v;
    return x;
  }
  case ty_bool:
    if (adql_same_word(s, "T") || adql_same_word(s, "TRUE") || s == "1") return bool_value(1);
    if (adql_same_word(s, "F") || adql_same_word(s, "FALSE") || s == "0") return bool_value(0);
    return null_value();
  // The untrimmed text is returned, so blanks around a value are kept and count in comparisons.
  default: return text_value(text);
  }
}

// An order in which nulls have a place: after every value, and equal to each other. cmp_truth
// would call both cases unknown.
int adql_compare(const adql_value &a, const adql_value &b) {
  if (a.k == v_null || b.k == v_null) return (a.k == v_null) - (b.k == v_null);
  return order_of(a, b);
}

// Gives 1, 0, or -1 for unknown. This and adql_eval each hand the node kinds they do not list to
// the other, so a new kind must get a case in one of them or the two would call each other without
// end.
int adql_truth(const adql_plan &p, int n, adql_row *r) {
  const bound &b = p.nodes[n];
  switch (b.op) {
  case b_and: {
    int x = adql_truth(p, b.kid[0], r);
    // A false left side decides the AND and the right side is skipped. An unknown one does not, as
    // a false right side can still make the whole false.
    if (x == 0) return 0;
    return and3(x, adql_truth(p, b.kid[1], r));
  }
  case b_or: {
    int x = adql_truth(p, b.kid[0], r);
    if (x == 1) return 1;
    return or3(x, adql_truth(p, b.kid[1], r));
  }
  case b_not: {
    int x = adql_truth(p, b.kid[0], r);
    return x < 0 ? -1 : !x;
  }
  case b_cmp:
    return cmp_truth(b.aop, adql_eval(p, b.kid[0], r), adql_eval(p, b.kid[1], r));
  case b_between: {
    adql_value x = adql_eval(p, b.kid[0], r);
    // One false bound is enough even beside a null: 5 BETWEEN 10 AND NULL is false, so 5 NOT
    // BETWEEN 10 AND NULL is true.
    int t = and3(cmp_truth('g', x, adql_eval(p, b.kid[1], r)),
                 cmp_truth('l', x, adql_eval(p, b.kid[2], r)));
    return b.negated && t >= 0 ? !t : t;
  }
  case b_like: {
    adql_value x = adql_eval(p, b.kid[0], r), pat = adql_eval(p, b.kid[1], r);
    if (x.k == v_null || pat.k == v_null) return -1;
    int t = like(x.s, pat.s, b.ilike);
    return b.negated ? !t : t;
  }
  case b_in: {
    adql_value x = adql_eval(p, b.kid[0], r);
    // 3 IN (1, NULL) goes from 0 to -1 and stays unknown, negated or not; 3 IN (NULL, 3) reaches
    // 1. The loop stops at the first equal value.
    int t = 0;
    for (size_t k = 1; k < b.kid.size() && t != 1; k++)
      t = or3(t, cmp_truth('=', x, adql_eval(p, b.kid[k], r)));
    return b.negated && t >= 0 ? !t : t;
  }
  case b_isnull: {
    // This test is never unknown, so its negation needs no check for -1.
    int isnull = adql_eval(p, b.kid[0], r).k == v_null;
    return b.negated ? !isnull : isnull;
  }
  default: {
    adql_value v = adql_eval(p, n, r);
    // A value standing as a condition is read from i, where bool_value puts its 0 or 1.
    return v.k == v_null ? -1 : v.i != 0;
  }
  }
}

adql_value adql_eval(const adql_plan &p, int n, adql_row *r) {
  const bound &b = p.nodes[n];
  switch (b.op) {
  case b_lit:
    if (b.lit.k == v_text) return text_value(b.text);
    return b.lit;
  case b_col: {
    const adql_source &s = p.src[b.src];
    // A row without a star gives null for every catalogue column, and one without has_row does the
    // same for the other source.
    if (s.kind == src_cat) return r->star ? star_field(s, b.col, r) : null_value();
    if (!r->has_row) return null_value();
    return adql_cell(r->rows->cell(r->row, b.col), s.c->types[b.col], b.is_float);
  }
  case b_dist: return r->star ? real_value(r->dist_deg) : null_value();
  case b_neg: {
    adql_value v = adql_eval(p, b.kid[0], r);
    if (v.k == v_int) return v.i == LLONG_MIN ? null_value() : int_value(-v.i);
    if (v.k == v_float || v.k == v_double) v.d = -v.d;
    return v;
  }
  case b_arith: return arith(b.aop, adql_eval(p, b.kid[0], r), adql_eval(p, b.kid[1], r));
  case b_concat: {
    adql_value x = adql_eval(p, b.kid[0], r), y = adql_eval(p, b.kid[1], r);
    if (x.k == v_null || y.k == v_null) return null_value();
    std::string t(x.s);
    t.append(y.s.data(), y.s.size());
    r->scratch.push_back(std::move(t));
    return text_value(r->scratch.back());
  }
  case b_func: return func(p, b, r);
  default: return truth_value(adql_truth(p, n, r));
  }
}
