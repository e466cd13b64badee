// The recursive-descent parser of the ADQL productions the service takes:
//
//   query    : SELECT [ALL | DISTINCT] [TOP n] items FROM tables
//              [WHERE cond] [ORDER BY key [ASC|DESC], ...] [;]
//   items    : item, ...     item: * | name.* | value [[AS] alias]
//   tables   : table [ (, | [INNER] JOIN | LEFT [OUTER] JOIN) table [ON cond] ]
//   table    : [schema.]name [[AS] alias]
//
// Conditions and values are one grammar with the usual precedence (OR,
// AND, NOT, the predicates, + - ||, * /, unary minus); the binder tells
// conditions from values.  The recursion goes as deep as the parentheses
// do and is bounded (adql_max_depth), as is the depth of the tree the
// operators build, so that no text can exhaust the stack here or in the
// passes that walk the tree.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "adql.h"
#include "query.h"

namespace {

// In byte order, for the binary search.
const char *const keywords[] = {
    "ALL", "AND", "AS", "ASC", "BETWEEN", "BY", "CASE", "CAST", "CROSS", "DESC", "DISTINCT",
    "ELSE", "END", "EXCEPT", "EXISTS", "FROM", "FULL", "GROUP", "HAVING", "ILIKE", "IN",
    "INNER", "INTERSECT", "IS", "JOIN", "LEFT", "LIKE", "LIMIT", "NATURAL", "NOT", "NULL",
    "OFFSET", "ON", "OR", "ORDER", "OUTER", "RIGHT", "SELECT", "THEN", "TOP", "UNION", "USING",
    "WHEN", "WHERE", "WITH"};

// The words ADQL reserves: its own (the functions and TOP) and SQL's, in
// byte order.  A column or table of that name is written delimited
// ("region") in the service's metadata; the grammar takes a few of them
// as keywords.
const char *const reserved[] = {
    "ABS", "ABSOLUTE", "ACOS", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE",
    "AREA", "AS", "ASC", "ASIN", "ASSERTION", "AT", "ATAN", "ATAN2", "AUTHORIZATION", "AVG",
    "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH", "BOX", "BY", "CASCADE", "CASCADED", "CASE",
    "CAST", "CATALOG", "CEILING", "CENTROID", "CHAR", "CHARACTER", "CHARACTER_LENGTH",
    "CHAR_LENGTH", "CHECK", "CIRCLE", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN",
    "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTAINS", "CONTINUE",
    "CONVERT", "COORD1", "COORD2", "COORDSYS", "CORRESPONDING", "COS", "COT", "COUNT", "CREATE",
    "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
    "CURSOR", "DATE", "DAY", "DEALLOCATE", "DECIMAL", "DECLARE", "DEFAULT", "DEFERRABLE",
    "DEFERRED", "DEGREES", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS",
    "DISCONNECT", "DISTANCE", "DISTINCT", "DOMAIN", "DOUBLE", "DROP", "ELSE", "END", "END-EXEC",
    "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXP", "EXTERNAL", "EXTRACT",
    "FALSE", "FETCH", "FIRST", "FLOAT", "FLOOR", "FOR", "FOREIGN", "FOUND", "FROM", "FULL",
    "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE",
    "IN", "INDICATOR", "INITIALLY", "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER",
    "INTERSECT", "INTERSECTS", "INTERVAL", "INTO", "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE",
    "LAST", "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOG", "LOG10", "LOWER", "MATCH",
    "MAX", "MIN", "MINUTE", "MOD", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL", "NCHAR",
    "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "ON", "ONLY",
    "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "PI",
    "POINT", "POLYGON", "POSITION", "POWER", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY",
    "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "RADIANS", "RAND", "READ", "REAL",
    "REFERENCES", "REGION", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROUND",
    "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET",
    "SIN", "SIZE", "SMALLINT", "SOME", "SPACE", "SQL", "SQLCODE", "SQLERROR", "SQLSTATE",
    "SQRT", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TAN", "TEMPORARY", "THEN", "TIME",
    "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION",
    "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "TRUNCATE", "UNION", "UNIQUE", "UNKNOWN",
    "UPDATE", "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING",
    "VIEW", "WHEN", "WHENEVER", "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE"};

// The bound on the tree's depth: the nesting bound leaves room for flat
// chains of operators (a long list of ANDs), which deepen the tree only.
constexpr int max_tree_depth = 4 * adql_max_depth;

// Methods that build an expression return the index of its node in q->nodes, and the others return
// 0; both return -1 on failure, with the message already in f. A caller that gets -1 passes it up
// at once. The token list is held by reference and must outlive the parser.
struct parser {
  const std::vector<adql_token> &t;
  adql_query *q;
  adql_fault *f;
  size_t at = 0;
  // Levels of nesting open now, raised by enter and lowered by each caller that finishes its part.
  int depth = 0;
  int failed = 0;

  // The reference points into the token list, which does not change during parsing. That is why
  // methods can keep k across next() and still read the operator they passed.
  const adql_token &cur() const { return t[at]; }
  // Looking past the end gives the last token, t_end, instead of reading outside the list.
  const adql_token &peek(size_t k = 1) const { return t[std::min(at + k, t.size() - 1)]; }
  void next() {
    // Never moves beyond t_end, so cur() is valid however often this is called.
    if (at + 1 < t.size()) at++;
  }
  // The keyword mark is tested first, so a delimited name or a literal spelled like a keyword does
  // not match.
  int is_kw(const adql_token &k, const char *w) const { return k.keyword && adql_same_word(k.text, w); }
  int kw(const char *w) const { return is_kw(cur(), w); }
  // Punctuation is one or two bytes: compared as such (this is asked of
  // every token at every level of the grammar).
  int op(const char *o) const {
    const adql_token &k = cur();
    if (k.kind != t_op || k.text[0] != o[0]) return 0;
    return o[1] ? k.text.size() == 2 && k.text[1] == o[1] : k.text.size() == 1;
  }
  int accept_kw(const char *w) {
    if (!kw(w)) return 0;
    next();
    return 1;
  }
  int accept_op(const char *o) {
    if (!op(o)) return 0;
    next();
    return 1;
  }

  // Long texts are cut, so that a message stays short whatever the query holds.
  static std::string describe(const adql_token &k) {
    switch (k.kind) {
    case t_end: return "the end of the query";
    case t_string: return "'" + (k.text.size() > 30 ? k.text.substr(0, 30) + "..." : k.text) + "'";
    case t_quoted: return "\"" + (k.text.size() > 30 ? k.text.substr(0, 30) + "..." : k.text) + "\"";
    case t_op: return "'" + k.text + "'";
    default: return k.text.size() > 40 ? k.text.substr(0, 40) + "..." : k.text;
    }
  }
  int fail_at(const adql_token &k, const std::string &msg) {
    // The first fault is kept. A later one would come from the parser's state after the failure
    // and hide the real cause.
    if (!failed) {
      failed = 1;
      f->message = msg;
      f->line = k.line;
      f->col = k.col;
    }
    return -1;
  }
  int fail(const std::string &msg) { return fail_at(cur(), msg); }
  int unexpected(const char *wanted) {
    return fail(std::string("expected ") + wanted + ", found " + describe(cur()));
  }
  int expect_op(const char *o) {
    if (accept_op(o)) return 0;
    return unexpected((std::string("'") + o + "'").c_str());
  }

  // The children must exist before their parent, as its depth is worked out from theirs: a leaf
  // keeps the depth a new node starts with, and a parent is one more than its deepest child.
  int node(adql_kind k, const adql_token &at_tok, std::initializer_list<int> kids = {}) {
    adql_node n;
    n.kind = k;
    n.line = at_tok.line;
    n.col = at_tok.col;
    for (int c : kids) {
      n.kid.push_back(c);
      n.depth = std::max(n.depth, q->nodes[c].depth + 1);
    }
    // Checked before the node is stored, so a chain is stopped while it grows. Each further AND of
    // a flat list adds one level, although the nesting in enter does not change.
    if (n.depth > max_tree_depth)
      return fail_at(at_tok, "the expression is too deep (more than " +
                                 std::to_string(max_tree_depth) + " operators in a chain)");
    q->nodes.push_back(std::move(n));
    return static_cast<int>(q->nodes.size()) - 1;
  }
  // For nodes whose children are parsed after them, the calls and the IN lists. It brings the
  // depth up to date, so that a parent made later counts them.
  void add_kid(int n, int k) {
    q->nodes[n].kid.push_back(k);
    q->nodes[n].depth = std::max(q->nodes[n].depth, q->nodes[k].depth + 1);
  }

  // A construct named by the keyword that opens it, refused.
  int refuse_keyword() {
    const adql_token &k = cur();
    if (is_kw(k, "GROUP")) return fail("GROUP BY is not supported");
    if (is_kw(k, "HAVING")) return fail("HAVING is not supported");
    if (is_kw(k, "UNION") || is_kw(k, "INTERSECT") || is_kw(k, "EXCEPT"))
      return fail(adql_upper(k.text) + " is not supported");
    if (is_kw(k, "LIMIT")) return fail("LIMIT is not ADQL: write SELECT TOP n");
    if (is_kw(k, "OFFSET")) return fail("OFFSET is not supported");
    if (is_kw(k, "WITH")) return fail("WITH is not supported");
    if (is_kw(k, "SELECT") || is_kw(k, "EXISTS")) return fail("sub-queries are not supported");
    if (is_kw(k, "CASE")) return fail("CASE is not supported");
    if (is_kw(k, "CAST")) return fail("CAST is not supported");
    return 0;
  }

  // Callers lower depth again on success only. After a failure it does not matter, since the whole
  // parse is given up.
  int enter(const adql_token &k) {
    if (++depth > adql_max_depth)
      return fail_at(k, "the query nests deeper than " + std::to_string(adql_max_depth) + " levels");
    return 0;
  }

  // ---- values and conditions ----
  int or_expr() {
    if (enter(cur()) < 0) return -1;
    int a = and_expr();
    while (a >= 0 && kw("OR")) {
      const adql_token &k = cur();
      next();
      int b = and_expr();
      if (b < 0) return -1;
      // The tree so far becomes the left child, so a OR b OR c is (a OR b) OR c. If node refuses
      // for depth, a is -1 and the loop ends.
      a = node(a_or, k, {a, b});
    }
    depth--;
    return a;
  }
  int and_expr() {
    int a = not_expr();
    while (a >= 0 && kw("AND")) {
      const adql_token &k = cur();
      next();
      int b = not_expr();
      if (b < 0) return -1;
      a = node(a_and, k, {a, b});
    }
    return a;
  }
  int not_expr() {
    if (kw("NOT")) {
      const adql_token &k = cur();
      next();
      if (enter(k) < 0) return -1;
      // Calls itself so that NOT NOT a is taken, and stands above predicate, so NOT a = b means
      // NOT (a = b). Each NOT counts as a level because it recurses.
      int a = not_expr();
      depth--;
      if (a < 0) return -1;
      return node(a_not, k, {a});
    }
    return predicate();
  }
  int predicate() {
    // At most one predicate follows a value. In a = b = c the second = is left over, and the
    // caller reports it as unexpected.
    int a = add_expr();
    if (a < 0) return -1;
    const adql_token &k = cur();
    if (k.kind == t_op && (k.text == "=" || k.text == "<>" || k.text == "<" || k.text == ">" ||
                           k.text == "<=" || k.text == ">=")) {
      next();
      int b = add_expr();
      if (b < 0) return -1;
      int n = node(a_cmp, k, {a, b});
      // Set through the index after node has succeeded; on failure there is no node n to write to.
      if (n >= 0) q->nodes[n].op = k.text;
      return n;
    }
    if (kw("IS")) {
      next();
      int neg = accept_kw("NOT");
      if (!accept_kw("NULL")) return unexpected("NULL after IS");
      int n = node(a_isnull, k, {a});
      if (n >= 0) q->nodes[n].negated = neg;
      return n;
    }
    int neg = 0;
    // NOT is taken here only with one of these words right behind it. Otherwise it stays in place
    // for the caller to report.
    if (kw("NOT") && (is_kw(peek(), "BETWEEN") || is_kw(peek(), "LIKE") || is_kw(peek(), "ILIKE") ||
                      is_kw(peek(), "IN"))) {
      next();
      neg = 1;
    }
    // The node is placed at the predicate's own word, after any NOT.
    const adql_token &w = cur();
    if (accept_kw("BETWEEN")) {
      // The bounds are read by add_expr, which stops at AND. In x BETWEEN 1 AND 2 AND y = 3 the
      // first AND therefore belongs to BETWEEN, and the second is left to and_expr.
      int lo = add_expr();
      if (lo < 0) return -1;
      if (!accept_kw("AND")) return unexpected("AND in BETWEEN");
      int hi = add_expr();
      if (hi < 0) return -1;
      int n = node(a_between, w, {a, lo, hi});
      if (n >= 0) q->nodes[n].negated = neg;
      return n;
    }
    if (kw("LIKE") || kw("ILIKE")) {
      // Kept in upper case, so that the node holds either LIKE or ILIKE however the query spelled
      // it.
      std::string o = adql_upper(cur().text);
      next();
      int b = add_expr();
      if (b < 0) return -1;
      int n = node(a_like, w, {a, b});
      if (n >= 0) {
        q->nodes[n].negated = neg;
        q->nodes[n].op = o;
      }
      return n;
    }
    if (accept_kw("IN")) {
      if (!op("(")) return unexpected("'(' after IN");
      next();
      if (kw("SELECT")) return fail("sub-queries are not supported");
      // Child 0 is the value tested and the list follows from child 1, the layout that the
      // evaluation of b_in walks.
      int n = node(a_in, w, {a});
      if (n < 0) return -1;
      q->nodes[n].negated = neg;
      do {
        // The children include the value tested, so the size is one more than the values read so
        // far, and exactly adql_max_list values are accepted.
        if (q->nodes[n].kid.size() > adql_max_list)
          return fail("more than " + std::to_string(adql_max_list) + " values in IN");
        int v = add_expr();
        if (v < 0) return -1;
        add_kid(n, v);
      } while (accept_op(","));
      if (expect_op(")") < 0) return -1;
      return n;
    }
    // No predicate followed: the value itself is returned, and it may still serve as a condition
    // or as part of a larger expression.
    return a;
  }
  int add_expr() {
    int a = mul_expr();
    while (a >= 0 && (op("+") || op("-") || op("||"))) {
      const adql_token &k = cur();
      next();
      int b = mul_expr();
      if (b < 0) return -1;
      // || has the same rank as + and - and groups from the left with them: a || b || c is (a ||
      // b) || c.
      a = node(k.text == "||" ? a_concat : a_arith, k, {a, b});
      if (a >= 0) q->nodes[a].op = k.text;
    }
    return a;
  }
  int mul_expr() {
    int a = unary();
    // In an expression a * is always a product. The star of a select list or of a call is taken by
    // item and call before they start an expression.
    while (a >= 0 && (op("*") || op("/"))) {
      const adql_token &k = cur();
      next();
      int b = unary();
      if (b < 0) return -1;
      a = node(a_arith, k, {a, b});
      if (a >= 0) q->nodes[a].op = k.text;
    }
    return a;
  }
  int unary() {
    if (op("-") || op("+")) {
      const adql_token &k = cur();
      next();
      if (enter(k) < 0) return -1;
      // Signs bind tighter than * and /, so -a * b is (-a) * b. A plus leaves no node, but it
      // still counts as a level because it recurses.
      int a = unary();
      depth--;
      if (a < 0 || k.text == "+") return a;
      return node(a_neg, k, {a});
    }
    return primary();
  }
  int primary() {
    const adql_token &k = cur();
    switch (k.kind) {
    case t_int: {
      next();
      int n = node(a_int, k);
      // The lexer read the number already: it fits.
      if (n >= 0) std::from_chars(k.text.data(), k.text.data() + k.text.size(), q->nodes[n].i);
      return n;
    }
    case t_real: {
      next();
      int n = node(a_real, k);
      // The conversion cannot fail, because the lexer has read the same text as a finite double.
      if (n >= 0) std::from_chars(k.text.data(), k.text.data() + k.text.size(), q->nodes[n].d);
      return n;
    }
    case t_string: {
      next();
      int n = node(a_string, k);
      if (n >= 0) q->nodes[n].text = k.text;
      return n;
    }
    case t_op:
      if (k.text == "(") {
        next();
        if (kw("SELECT")) return fail("sub-queries are not supported");
        // Parentheses leave no node of their own; they show only in the shape of the tree. The
        // inner or_expr counts the level.
        int a = or_expr();
        if (a < 0 || expect_op(")") < 0) return -1;
        return a;
      }
      return unexpected("a value");
    case t_end: return unexpected("a value");
    case t_quoted: return column();
    case t_ident:
      if (k.keyword) {
        // Keywords that open an unsupported construct get their own message before the general
        // one.
        if (refuse_keyword() < 0) return -1;
        if (kw("NULL")) {
          next();
          return node(a_null, k);
        }
        return unexpected("a value");
      }
      // Only a bare name can start a call. A delimited name before a parenthesis is read as a
      // column, and the parenthesis is then unexpected.
      if (peek().kind == t_op && peek().text == "(") return call();
      return column();
    }
    return unexpected("a value");
  }
  // name ( [*] | value, ... )
  int call() {
    const adql_token &k = cur();
    next();
    next();  // (
    if (enter(k) < 0) return -1;
    // The node is made before its arguments and filled by index, since parsing the arguments adds
    // more nodes to the same vector.
    int n = node(a_func, k);
    if (n < 0) return -1;
    // Function names are matched without regard to case from here on, as the text is kept in upper
    // case.
    q->nodes[n].text = adql_upper(k.text);
    if (op("*")) {
      next();
      q->nodes[n].star = 1;
    } else if (kw("DISTINCT") || kw("ALL")) {
      return fail(adql_upper(q->nodes[n].text) + "(" + adql_upper(cur().text) + " ...) is not supported");
    } else if (!op(")")) {
      do {
        if (q->nodes[n].kid.size() >= adql_max_list)
          return fail("more than " + std::to_string(adql_max_list) + " arguments");
        // An argument is a full expression, conditions included, which is what lets one call stand
        // inside another.
        int a = or_expr();
        if (a < 0) return -1;
        add_kid(n, a);
      } while (accept_op(","));
    }
    if (expect_op(")") < 0) return -1;
    depth--;
    return n;
  }
  // A name part: a regular identifier that is no keyword, or a delimited one.
  int name_part(std::string *out, int *delimited) {
    // A keyword is refused as a name unless it is written in double quotes.
    const adql_token &k = cur();
    if (k.kind == t_quoted || (k.kind == t_ident && !k.keyword)) {
      *out = k.text;
      if (delimited) *delimited = k.kind == t_quoted;
      next();
      return 0;
    }
    return unexpected("a name");
  }
  // [schema.][table.]column
  int column() {
    const adql_token &k = cur();
    std::vector<std::string> parts;
    // Ends up holding the mark of the last part read, the column name itself; the qualifiers'
    // marks are not kept.
    int delim = 0;
    do {
      if (parts.size() == 3) return fail("a column name of more than three parts");
      std::string p;
      if (name_part(&p, &delim) < 0) return -1;
      parts.push_back(p);
    } while (op(".") && peek().kind != t_op && (next(), true));
    // Reached when a point is followed by punctuation, as in t.* outside the select list, because
    // the loop above does not step over such a point.
    if (op(".")) return fail("'.*' is taken in the select list only");
    int n = node(a_column, k);
    if (n < 0) return -1;
    // For a.b.c the text is c and qual becomes a.b.
    q->nodes[n].text = parts.back();
    q->nodes[n].delimited = delim;
    for (size_t i = 0; i + 1 < parts.size(); i++)
      q->nodes[n].qual += (i ? "." : "") + parts[i];
    return n;
  }

  // ---- the clauses ----
  int alias(std::string *out) {
    // After AS a name is required. Without AS it is optional: a keyword such as FROM or WHERE is
    // not taken as an alias, and out is then left as it was.
    if (accept_kw("AS")) return name_part(out, nullptr);
    if (cur().kind == t_quoted || (cur().kind == t_ident && !cur().keyword))
      return name_part(out, nullptr);
    return 0;
  }
  int item() {
    adql_item it;
    it.line = cur().line;
    it.col = cur().col;
    if (accept_op("*")) {
      it.star = 1;
      q->items.push_back(it);
      return 0;
    }
    // name.* or name.name.*: look ahead for the star.
    size_t k = at;
    std::string qual;
    // Reading ahead stays inside the list: a name and a point are never the last token, since
    // t_end follows them.
    while ((t[k].kind == t_ident || t[k].kind == t_quoted) && t[k + 1].kind == t_op &&
           t[k + 1].text == ".") {
      qual += (qual.empty() ? "" : ".") + t[k].text;
      if (t[k + 2].kind == t_op && t[k + 2].text == "*") {
        // Only a star found at the end moves the position, past the name, the point and the star.
        // Otherwise at is untouched and or_expr reads the same names again as a column.
        at = k + 3;
        it.star = 1;
        it.qual = qual;
        q->items.push_back(it);
        return 0;
      }
      k += 2;
    }
    it.expr = or_expr();
    // An item without an alias keeps the empty one it was made with.
    if (it.expr < 0 || alias(&it.alias) < 0) return -1;
    q->items.push_back(it);
    return 0;
  }
  int table() {
    adql_table tb;
    tb.line = cur().line;
    tb.col = cur().col;
    if (op("(")) {
      if (is_kw(peek(), "SELECT")) return fail("sub-queries are not supported");
      return fail("a parenthesized join is not supported");
    }
    // Catches words such as SELECT where a table name should be and names the construct, where
    // name_part would only say that a name was expected.
    if (refuse_keyword() < 0) return -1;
    std::vector<std::string> parts;
    int delim = 0;
    do {
      if (parts.size() == 2) return fail("a table name of more than two parts (catalog.schema.table)");
      std::string p;
      if (name_part(&p, &delim) < 0) return -1;
      parts.push_back(p);
    } while (accept_op("."));
    // The last part is the table and the one before it, if any, the schema. As in column,
    // delimited speaks of the last part.
    tb.name = parts.back();
    tb.delimited = delim;
    if (parts.size() == 2) tb.schema = parts[0];
    if (alias(&tb.alias) < 0) return -1;
    q->from.push_back(tb);
    return 0;
  }
  // What joins the first table to the second; j_none when nothing does.
  int join_kind(adql_join *j) {
    *j = j_none;
    if (accept_op(",")) {
      *j = j_comma;
    } else if (accept_kw("JOIN")) {
      *j = j_inner;
    } else if (kw("INNER") && is_kw(peek(), "JOIN")) {
      // INNER is taken only together with the JOIN behind it, so both tokens are passed here.
      next();
      next();
      *j = j_inner;
    } else if (kw("LEFT")) {
      next();
      accept_kw("OUTER");
      // LEFT is already consumed, so the query is refused here unless JOIN follows, with or
      // without OUTER.
      if (!accept_kw("JOIN")) return unexpected("JOIN after LEFT");
      *j = j_left;
    } else if (kw("RIGHT") || kw("FULL") || kw("NATURAL") || kw("CROSS")) {
      return fail(adql_upper(cur().text) + " JOIN is not supported");
    }
    return 0;
  }
  int from() {
    if (table() < 0) return -1;
    adql_join j;
    if (join_kind(&j) < 0) return -1;
    // A query on one table ends here, with q->join and q->on as adql_query sets them.
    if (j == j_none) return 0;
    q->join = j;
    if (table() < 0) return -1;
    // A comma join takes no ON: its condition, if any, is written in WHERE.
    if (j != j_comma) {
      if (kw("USING")) return fail("JOIN ... USING is not supported: write ON");
      if (!kw("ON")) return unexpected("ON after the joined table");
      next();
      q->on = or_expr();
      if (q->on < 0) return -1;
    }
    adql_join more;
    // Taken before join_kind, which steps over the joining words, so that the message points to
    // the start of the second join.
    const adql_token &k = cur();
    if (join_kind(&more) < 0) return -1;
    if (more != j_none) return fail_at(k, "a join of more than two tables is not supported");
    return 0;
  }
  int query() {
    if (!accept_kw("SELECT")) {
      // EXISTS is left out here because the answer about sub-queries would mislead at the start of
      // a query; "expected SELECT" is clearer.
      if (!kw("EXISTS") && refuse_keyword() < 0) return -1;
      return unexpected("SELECT");
    }
    if (accept_kw("DISTINCT")) q->distinct = 1;
    else accept_kw("ALL");
    if (kw("TOP")) {
      next();
      // The place of the number is kept in the query, so that a later complaint about its value
      // can point to it.
      q->top_line = cur().line;
      q->top_col = cur().col;
      // The lexer gives a sign as its own token, so TOP -5 stops here, as does TOP 1.5, which is a
      // real.
      if (cur().kind != t_int) return unexpected("a whole number after TOP");
      std::from_chars(cur().text.data(), cur().text.data() + cur().text.size(), q->top);
      next();
    }
    do {
      // Checked before reading an item, so that exactly adql_max_list items are accepted.
      if (q->items.size() >= adql_max_list)
        return fail("more than " + std::to_string(adql_max_list) + " items in the select list");
      if (item() < 0) return -1;
    } while (accept_op(","));
    if (!accept_kw("FROM")) {
      // An unsupported word in place of FROM, such as UNION or LIMIT, is named; any other gets the
      // general message.
      if (refuse_keyword() < 0) return -1;
      return unexpected("FROM");
    }
    if (from() < 0) return -1;
    if (accept_kw("WHERE")) {
      q->where = or_expr();
      if (q->where < 0) return -1;
    }
    // GROUP BY, HAVING, LIMIT and the like come where a clause may start, so they are looked for
    // both before ORDER BY and after it.
    if (refuse_keyword() < 0) return -1;
    if (kw("ORDER")) {
      next();
      if (!accept_kw("BY")) return unexpected("BY after ORDER");
      do {
        if (q->order.size() >= adql_max_list)
          return fail("more than " + std::to_string(adql_max_list) + " keys in ORDER BY");
        adql_order o;
        o.line = cur().line;
        o.col = cur().col;
        // A key is a full expression, so a plain number is parsed here like any other value.
        o.expr = or_expr();
        if (o.expr < 0) return -1;
        if (accept_kw("DESC")) o.desc = 1;
        else accept_kw("ASC");
        q->order.push_back(o);
      } while (accept_op(","));
    }
    if (refuse_keyword() < 0) return -1;
    accept_op(";");
    // One semicolon is allowed and nothing after it, so a second statement is refused.
    if (cur().kind != t_end) return unexpected("the end of the query");
    return 0;
  }
};

}  // namespace

namespace {

// Whether word, in upper case, is in the sorted list.
template <size_t N>
int listed(const char *const (&list)[N], std::string_view word) {
  // The bound keeps the copy and its closing NUL within the 25 bytes of up. It is above the
  // longest word in both lists, so no listed word is lost.
  if (word.empty() || word.size() > 24) return 0;
  char up[25];
  for (size_t i = 0; i < word.size(); i++) {
    char c = word[i];
    up[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  up[word.size()] = 0;
  // The list must stay in the byte order strcmp uses, where '_' comes after the capital letters:
  // CHARACTER_LENGTH stands before CHAR_LENGTH. A word out of place could be missed.
  return std::binary_search(std::begin(list), std::end(list), static_cast<const char *>(up),
                            [](const char *a, const char *b) { return strcmp(a, b) < 0; });
}

}  // namespace

int tap_reserved_word(std::string_view word) { return listed(reserved, word); }

int adql_is_keyword(std::string_view word) { return listed(keywords, word); }

// Returns 1 with the tree in q, or 0 with the first fault in f. After a failure q may hold a part
// of the query and is not to be used.
int adql_parse(std::string_view text, adql_query *q, adql_fault *f) {
  *q = adql_query();
  // The length is checked before any token is made, which bounds the memory a query can take. Line
  // and column 0 mean that no place in the text is to blame.
  if (text.size() > adql_max_text) {
    f->message = "the query is longer than " + std::to_string(adql_max_text >> 10) + " KiB";
    f->line = f->col = 0;
    return 0;
  }
  std::vector<adql_token> toks;
  if (!adql_lex(text, &toks, f)) return 0;
  // Each node is made for a token of its own, so there are never more nodes than tokens and the
  // vector does not grow while parsing.
  q->nodes.reserve(toks.size());
  parser p{toks, q, f};
  if (p.query() < 0 || p.failed) return 0;
  return 1;
}
