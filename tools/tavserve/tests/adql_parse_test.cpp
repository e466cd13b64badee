// The ADQL parser: a table of queries it takes, each with the shape it
// parses into (written out below as a compact tree), and a table of those
// it refuses, each with what the message names and where.
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "adql.h"
#include "query.h"

namespace {

// Writes the node at index n and what hangs under it in prefix form, so "a = 1" becomes "(= a 1)".
// Nodes sit in one array and a kid is an index into it, which is why the recursion passes q along
// with a number.
std::string tree(const adql_query &q, int n) {
  const adql_node &a = q.nodes[n];
  // Each kid brings its own leading space, so a node without kids closes right after its name:
  // PI() gives "(PI)".
  auto kids = [&](size_t from) {
    std::string s;
    for (size_t k = from; k < a.kid.size(); k++) s += " " + tree(q, a.kid[k]);
    return s;
  };
  // The mark goes in front for between, like and in, but inside the word for a null test:
  // "(not-between a 1 2)" against "(is-not-null b)".
  std::string neg = a.negated ? "not-" : "";
  switch (a.kind) {
  case a_int: return std::to_string(a.i);
  case a_real: {
    char buf[32];
    // Without a precision to_chars gives the shortest digits that read back as the same double:
    // 3600. prints as 3600 and 2E-2 as 0.02. It writes no ending NUL, so the string has to be cut
    // at r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, a.d);
    return std::string(buf, r.ptr);
  }
  // The text is printed as parsed, with no quote doubled again: 'it''s' in the query shows as
  // 'it's' in the tree.
  case a_string: return "'" + a.text + "'";
  case a_null: return "null";
  // Only the column's own name shows whether it was delimited. The qualifier is printed bare, so
  // "TAP_SCHEMA"."tables".table_name comes out without quotes.
  case a_column: return (a.qual.empty() ? "" : a.qual + ".") + (a.delimited ? "\"" + a.text + "\"" : a.text);
  case a_neg: return "(neg" + kids(0) + ")";
  case a_arith:
  case a_cmp: return "(" + a.op + kids(0) + ")";
  case a_concat: return "(||" + kids(0) + ")";
  // The star is a flag and not a kid, so COUNT(*) prints as "(COUNT *)" with an empty kid list.
  case a_func: return "(" + a.text + (a.star ? " *" : "") + kids(0) + ")";
  case a_between: return "(" + neg + "between" + kids(0) + ")";
  case a_like: return "(" + neg + "like" + kids(0) + ")";
  case a_in: return "(" + neg + "in" + kids(0) + ")";
  case a_isnull: return "(is-" + neg + "null" + kids(0) + ")";
  case a_and: return "(and" + kids(0) + ")";
  case a_or: return "(or" + kids(0) + ")";
  case a_not: return "(not" + kids(0) + ")";
  }
  // A kind that the switch does not list ends here. No expected shape holds a question mark, so
  // such a node fails the comparison.
  return "?";
}

// Puts the clauses in one fixed order and leaves out those that are absent. For top, on and where
// a negative number means absent, because 0 is a valid TOP and a valid node index.
std::string shape(const adql_query &q) {
  std::string s;
  if (q.distinct) s += "distinct ";
  if (q.top >= 0) s += "top " + std::to_string(q.top) + " ";
  for (size_t i = 0; i < q.items.size(); i++) {
    const adql_item &it = q.items[i];
    s += i ? ", " : "";
    if (it.star) s += (it.qual.empty() ? "" : it.qual + ".") + "*";
    else s += tree(q, it.expr);
    if (!it.alias.empty()) s += " as " + it.alias;
  }
  s += " from";
  for (size_t i = 0; i < q.from.size(); i++) {
    const adql_table &t = q.from[i];
    // The join kind belongs to the query and not to a table, so it is written between the first
    // table and the second.
    if (i) s += q.join == j_comma ? "," : q.join == j_left ? " left" : " join";
    s += " " + (t.schema.empty() ? "" : t.schema + ".") + t.name;
    if (!t.alias.empty()) s += " as " + t.alias;
  }
  if (q.on >= 0) s += " on " + tree(q, q.on);
  if (q.where >= 0) s += " where " + tree(q, q.where);
  // Only a descending key is marked; "r2 ASC" and "r2" give the same shape.
  for (size_t i = 0; i < q.order.size(); i++)
    s += std::string(i ? ", " : " order ") + tree(q, q.order[i].expr) + (q.order[i].desc ? " desc" : "");
  return s;
}

struct good {
  const char *adql, *shape;
};

TEST(AdqlParse, TakesTheSubset) {
  const good cases[] = {
      {"SELECT * FROM tav.main", "* from tav.main"},
      {"select top 10 ra, \"dec\" as \"D\", mag AS m from TAV.MAIN s",
       "top 10 ra, \"dec\" as D, mag as m from TAV.MAIN as s"},
      {"SELECT s.*, u.id FROM TAP_UPLOAD.t AS u JOIN tav.main AS s "
       "ON 1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, 2/3600.))",
       "s.*, u.id from TAP_UPLOAD.t as u join tav.main as s on (= 1 (CONTAINS (POINT 'ICRS' s.ra "
       "s.dec) (CIRCLE 'ICRS' u.ra u.dec (/ 2 3600))))"},
      {"SELECT * FROM tav.main AS s, TAP_UPLOAD.t AS u WHERE DISTANCE(POINT('', s.ra, s.dec), "
       "POINT('', u.ra, u.dec)) <= u.r",
       "* from tav.main as s, TAP_UPLOAD.t as u where (<= (DISTANCE (POINT '' s.ra s.dec) (POINT '' "
       "u.ra u.dec)) u.r)"},
      {"SELECT * FROM TAP_UPLOAD.t u LEFT OUTER JOIN tav.main s ON CONTAINS(POINT(s.ra, s.dec), "
       "CIRCLE(u.ra, u.dec, 0.1)) = 1",
       "* from TAP_UPLOAD.t as u left tav.main as s on (= (CONTAINS (POINT s.ra s.dec) (CIRCLE u.ra "
       "u.dec 0.1)) 1)"},
      // Precedence: OR below AND below NOT; * before +; unary minus binds tightest.
      {"SELECT a FROM x.y WHERE a = 1 OR NOT b < 2 AND c >= -3 * 2 + 1",
       "a from x.y where (or (= a 1) (and (not (< b 2)) (>= c (+ (* (neg 3) 2) 1))))"},
      {"SELECT a FROM x.y WHERE a NOT BETWEEN 1 AND 2 AND b IS NOT NULL AND c IS NULL "
       "AND d NOT LIKE 'x%' AND e IN (1, 2.5) AND f != 'it''s'",
       "a from x.y where (and (and (and (and (and (not-between a 1 2) (is-not-null b)) (is-null c)) "
       "(not-like d 'x%')) (in e 1 2.5)) (<> f 'it's'))"},
      {"SELECT (ra + 1) * 2 AS r2, -mag, ABS(dec), PI() FROM tav.main ORDER BY 1 DESC, mag, r2 ASC",
       "(* (+ ra 1) 2) as r2, (neg mag), (ABS dec), (PI) from tav.main order 1 desc, mag, r2"},
      // Numbers: decimal, exponent, a leading point; comments and line ends.
      {"SELECT 1.5e3, .25, 7., 2E-2 -- a comment\nFROM tav.main;",
       "1500, 0.25, 7, 0.02 from tav.main"},
      {"SELECT ALL \"TAP_SCHEMA\".\"tables\".table_name FROM TAP_SCHEMA.tables",
       "TAP_SCHEMA.tables.table_name from TAP_SCHEMA.tables"},
      {"SELECT DISTINCT schema_name FROM TAP_SCHEMA.schemas", "distinct schema_name from TAP_SCHEMA.schemas"},
      {"SELECT COUNT(*), a || 'b' FROM x.y", "(COUNT *), (|| a 'b') from x.y"},
  };
  // The query and the fault are new for each case, so nothing carries over. A failed parse ends
  // the test, since the shape of a refused query says nothing, while a wrong shape lets the other
  // cases run.
  for (const good &c : cases) {
    adql_query q;
    adql_fault f;
    ASSERT_TRUE(adql_parse(c.adql, &q, &f)) << c.adql << "\n -> " << f.message;
    EXPECT_EQ(shape(q), c.shape) << c.adql;
  }
}

struct bad {
  // A std::string, because one case has a NUL inside the text and a plain C string would end
  // there; its length, 38, is given by hand so that the NUL is the last character.
  std::string adql;
  // A part of the message, not the whole of it. An empty one marks a query that must parse, and
  // its line and column are then not looked at.
  const char *names;
  // Both count from 1, and a line end starts the column again: GROUP after the 24 characters
  // "SELECT ra FROM tav.main " is at 1, 25, and EXCEPT after a line end and two blanks is at 2, 3.
  int line, col;
};

TEST(AdqlParse, RefusesWithTheConstructAndItsPlace) {
  const bad cases[] = {
      {"SELECT ra FROM tav.main GROUP BY ra", "GROUP BY is not supported", 1, 25},
      {"SELECT ra FROM tav.main WHERE ra > 1 HAVING ra > 2", "HAVING is not supported", 1, 38},
      {"SELECT ra FROM tav.main UNION SELECT ra FROM tav.main", "UNION is not supported", 1, 25},
      {"SELECT ra FROM tav.main\n  EXCEPT SELECT 1 FROM x.y", "EXCEPT is not supported", 2, 3},
      {"SELECT ra FROM (SELECT ra FROM tav.main) AS t", "sub-queries are not supported", 1, 16},
      {"SELECT ra FROM tav.main WHERE ra IN (SELECT ra FROM x.y)", "sub-queries", 1, 38},
      {"SELECT ra FROM tav.main WHERE EXISTS (SELECT 1 FROM x.y)", "sub-queries", 1, 31},
      {"SELECT ra FROM tav.main LIMIT 10", "LIMIT is not ADQL: write SELECT TOP n", 1, 25},
      {"SELECT * FROM a.b RIGHT JOIN c.d ON 1=1", "RIGHT JOIN is not supported", 1, 19},
      {"SELECT * FROM a.b NATURAL JOIN c.d", "NATURAL JOIN is not supported", 1, 19},
      {"SELECT * FROM a.b JOIN c.d USING (x)", "USING is not supported", 1, 28},
      {"SELECT * FROM a.b, c.d, e.f", "more than two tables", 1, 23},
      {"SELECT * FROM a.b.c.d", "more than two parts", 1, 19},
      {"SELECT CASE WHEN 1 = 1 THEN 2 END FROM a.b", "CASE is not supported", 1, 8},
      {"SELECT COUNT(DISTINCT ra) FROM a.b", "COUNT(DISTINCT ...) is not supported", 1, 14},
      {"SELECT ra FROM tav.main WHERE plate = 'abc", "not closed", 1, 39},
      {"SELECT \"ra FROM tav.main", "not closed", 1, 8},
      {"SELECT \"\" FROM tav.main", "empty delimited identifier", 1, 8},
      {"SELECT 99999999999999999999 FROM tav.main", "out of range", 1, 8},
      {"SELECT 1e999 FROM tav.main", "out of range", 1, 8},
      {"SELECT 1e FROM tav.main", "exponent has no digits", 1, 8},
      {"SELECT 12abc FROM tav.main", "runs into a name", 1, 8},
      {"SELECT ra FROM tav.main WHERE ra > 1 # 2", "unexpected character '#'", 1, 38},
      {std::string("SELECT ra FROM tav.main WHERE ra > 1 \0", 38), "NUL byte", 1, 38},
      {"SELECT ra FROM tav.main WHERE ra >", "expected a value, found the end of the query", 1, 35},
      {"SELECT ra FROM tav.main; DROP TABLE tav.main", "expected the end of the query, found DROP", 1, 26},
      {"SELECT ra FROM tav.main WHERE id = '' OR '1'='1'; --", "", 0, 0},  // a fine query
      {"SELECT TOP -1 ra FROM tav.main", "expected a whole number after TOP", 1, 12},
      {"SELECT FROM tav.main", "expected a value, found FROM", 1, 8},
      {"SELECT ra tav.main", "expected FROM, found '.'", 1, 14},
      {"DELETE FROM tav.main", "expected SELECT, found DELETE", 1, 1},
      {"SELECT ra FROM tav.main WHERE ra BETWEEN 1", "expected AND in BETWEEN", 1, 43},
      {"SELECT a.* + 1 FROM tav.main", "expected FROM", 1, 12},
      {"SELECT ra.* FROM tav.main WHERE ra.* > 1", "'.*' is taken in the select list only", 1, 35},
  };
  for (const bad &c : cases) {
    adql_query q;
    adql_fault f;
    int ok = adql_parse(c.adql, &q, &f);
    if (!*c.names) {
      EXPECT_TRUE(ok) << c.adql << "\n -> " << f.message;
      continue;
    }
    ASSERT_FALSE(ok) << c.adql;
    EXPECT_NE(f.message.find(c.names), std::string::npos) << c.adql << "\n -> " << f.message;
    EXPECT_EQ(f.line, c.line) << c.adql << "\n -> " << f.message;
    EXPECT_EQ(f.col, c.col) << c.adql << "\n -> " << f.message;
  }
}

// The words a name must be delimited for: ADQL's and SQL's, but not the
// declination's.
TEST(AdqlParse, ReservedWords) {
  // Case does not matter for a reserved word.
  for (const char *w : {"region", "SIZE", "Point", "select", "top", "END-EXEC", "distance"})
    EXPECT_TRUE(tap_reserved_word(w)) << w;
  // The whole word has to match, so "region_" is free though "region" is not, and the empty word
  // is not reserved.
  for (const char *w : {"dec", "ra", "mag", "class", "plate", "id", "region_", ""})
    EXPECT_FALSE(tap_reserved_word(w)) << w;
}

// What no text may do: exhaust the stack, or get past the bounds.
TEST(AdqlParse, BoundsNestingAndSize) {
  adql_query q;
  adql_fault f;
  // Four ways to nest: a parenthesis, a sign, NOT and a call. The minus has a blank after it
  // because two in a row would start a comment. The longest text is about 160000 bytes, below the
  // 256 KiB bound, so it is the depth that must stop it.
  for (const char *open : {"(", "- ", "NOT ", "ABS("}) {
    std::string s = "SELECT ra FROM tav.main WHERE ";
    for (int i = 0; i < 40000; i++) s += open;
    s += "1";
    EXPECT_FALSE(adql_parse(s, &q, &f)) << open;
    EXPECT_NE(f.message.find("deeper than 64"), std::string::npos) << open << ": " << f.message;
  }
  // 60 levels are fine.
  std::string s = "SELECT ra FROM tav.main WHERE ra > ";
  for (int i = 0; i < 60; i++) s += "(";
  s += "1";
  for (int i = 0; i < 60; i++) s += ")";
  EXPECT_TRUE(adql_parse(s, &q, &f)) << f.message;
  // A flat chain deepens the tree only: bounded too.
  s = "SELECT ra FROM tav.main WHERE ra > 0";
  // AND groups to the left, so each further term puts the tree so far one level down although the
  // text has no nesting. At 11 bytes a term the text stays near 110000 bytes, again below the size
  // bound.
  for (int i = 0; i < 10000; i++) s += " AND ra > 0";
  EXPECT_FALSE(adql_parse(s, &q, &f));
  EXPECT_NE(f.message.find("too deep"), std::string::npos) << f.message;
  // The literal alone is as long as the bound, so the words around it take the text over. It is
  // closed, which leaves the size as the only thing to refuse.
  std::string big = "SELECT ra FROM tav.main WHERE plate = '" + std::string(adql_max_text, 'x') + "'";
  EXPECT_FALSE(adql_parse(big, &q, &f));
  EXPECT_NE(f.message.find("longer than 256 KiB"), std::string::npos) << f.message;
}

}  // namespace
