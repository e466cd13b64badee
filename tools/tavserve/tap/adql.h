// ADQL as text: the tokens, the tree a query parses into, and the parser.
// The parser knows the grammar only (which names are tables, columns or
// functions is the binder's business, adql_bind.cpp); everything outside
// the productions it takes is refused with the construct's name and place.
// Standard library only, so that the fuzz target links it alone.
#ifndef TAVSERVE_TAP_ADQL_H
#define TAVSERVE_TAP_ADQL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Bounds of one query: its text, the nesting of its parentheses and
// operators, the items of a list.
constexpr size_t adql_max_text = size_t(256) << 10;
constexpr int adql_max_depth = 64;
constexpr size_t adql_max_list = 1000;

// ---- case (adql_lex.cpp) ----------------------------------------------------
// ADQL's names and keywords ignore the case of ASCII letters only.
char adql_lower(char c);
std::string adql_lower(std::string s);
std::string adql_upper(std::string s);
// Whether a equals the upper-case word w, case ignored.
int adql_same_word(std::string_view a, const char *w);

// ---- tokens (adql_lex.cpp) -------------------------------------------------
enum adql_tok_kind {
  t_end,
  t_ident,     // a regular identifier or a keyword (text as written)
  t_quoted,    // a delimited identifier: text without its quotes, "" read as "
  t_string,    // a character literal: its value, '' read as '
  t_int,       // an unsigned integer literal
  t_real,      // an unsigned literal with a point or an exponent
  t_op         // punctuation: text is one of = <> != < > <= >= + - * / ( ) , . || ;
};
struct adql_token {
  adql_tok_kind kind = t_end;
  std::string text;
  int keyword = 0;  // a t_ident that is one of the grammar's keywords
  int line = 1, col = 1;
};
struct adql_fault {
  std::string message;
  int line = 0, col = 0;
};
// The tokens of text, t_end last; 0 with the fault (an unterminated
// literal, a character ADQL has no use for).
int adql_lex(std::string_view text, std::vector<adql_token> *out, adql_fault *f);

// ---- the tree (adql_parse.cpp) ---------------------------------------------
enum adql_kind {
  a_int,       // i
  a_real,      // d
  a_string,    // text
  a_null,      // NULL as a value
  a_column,    // [qual.]text
  a_neg,       // - kid[0]
  a_arith,     // kid[0] op kid[1], op one of + - * /
  a_concat,    // kid[0] || kid[1]
  a_func,      // text (upper case) ( kid... ); star: COUNT(*)
  a_cmp,       // kid[0] op kid[1], op one of = <> < > <= >= ("!=" is "<>")
  a_between,   // kid[0] [NOT] BETWEEN kid[1] AND kid[2]
  a_like,      // kid[0] [NOT] LIKE kid[1]
  a_in,        // kid[0] [NOT] IN (kid[1] ...)
  a_isnull,    // kid[0] IS [NOT] NULL
  a_and,       // kid[0] AND kid[1]
  a_or,
  a_not
};
struct adql_node {
  adql_kind kind = a_int;
  int line = 0, col = 0;
  long long i = 0;
  double d = 0;
  std::string text;   // a literal's value; a column's or function's name
  std::string qual;   // a column's qualifier as written: "s", "tav.main"; "" none
  int delimited = 0;  // the column's name was a delimited identifier
  std::string op;
  int negated = 0;    // NOT BETWEEN, NOT LIKE, NOT IN, IS NOT NULL
  int star = 0;       // COUNT(*)
  int depth = 1;      // of the subtree
  std::vector<int> kid;
};

struct adql_item {   // one item of the select list
  int star = 0;      // * (qual empty) or qual.*
  std::string qual;
  int expr = -1;
  std::string alias;
  int line = 0, col = 0;
};
struct adql_table {  // one table of FROM
  std::string schema, name;  // as written ("" schema when none)
  int delimited = 0;         // the table's name was delimited
  std::string alias;
  int line = 0, col = 0;
};
struct adql_order {
  int expr = -1;
  int desc = 0;
  int line = 0, col = 0;
};
enum adql_join { j_none, j_comma, j_inner, j_left };

struct adql_query {
  std::vector<adql_node> nodes;   // every node; kids index this
  int distinct = 0;
  long long top = -1;             // -1: no TOP
  int top_line = 0, top_col = 0;
  std::vector<adql_item> items;
  std::vector<adql_table> from;   // one or two
  adql_join join = j_none;
  int on = -1;                    // the join's condition
  int where = -1;
  std::vector<adql_order> order;
};

// The query of text.  0 with the fault for anything outside the
// productions taken (GROUP BY, sub-queries, set operations, ...).
int adql_parse(std::string_view text, adql_query *q, adql_fault *f);

// Whether a regular identifier is one of the keywords the grammar reserves
// for itself (case ignored).
int adql_is_keyword(std::string_view word);

#endif
