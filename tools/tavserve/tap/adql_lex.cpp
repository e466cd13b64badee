// The tokens of an ADQL query: identifiers (regular or "delimited"),
// character literals ('' inside is a quote), unsigned numbers, punctuation;
// blanks and "--" comments between them.  Every number is read here, in
// the C locale's notation whatever the process's, and one that does not
// fit (a 64-bit integer, a finite double) is refused, never rounded away.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "adql.h"

namespace {

int is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Plain range tests, unlike isdigit, do not depend on the locale and take a negative char without
// harm.
int is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte of the text as a message shows it.
std::string shown(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char buf[8];
  snprintf(buf, sizeof buf, "0x%02x", u);
  return buf;
}

// At most 40 bytes of a literal, for a message.
std::string cut(std::string_view s) {
  return s.size() <= 40 ? std::string(s) : std::string(s.substr(0, 40)) + "...";
}

// The reading position and what is needed to name it in a message. Lines and columns count from 1,
// and a column counts bytes, not characters.
struct lexer {
  std::string_view s;
  size_t at = 0;
  int line = 1;
  size_t line_start = 0;
  int col() const { return static_cast<int>(at - line_start) + 1; }
  // To be called while at is still on the line feed: the next line is taken to start one byte
  // further.
  void newline() {
    line++;
    line_start = at + 1;
  }
  // Returns 0 so that adql_lex can report a fault and return its failure in one statement.
  int fault(adql_fault *f, const std::string &msg, int l, int c) {
    f->message = msg;
    f->line = l;
    f->col = c;
    return 0;
  }
};

// A quoted run from l.at (its opening quote q) to its closing quote, a
// doubled quote read as one.  0 when the text ends first.
int quoted(lexer *l, char q, std::string *out) {
  l->at++;
  while (l->at < l->s.size()) {
    char c = l->s[l->at];
    if (c == q) {
      // The doubled quote is looked for before the closing one: 'it''s' gives it's, where a plain
      // test would end the literal after it.
      if (l->at + 1 < l->s.size() && l->s[l->at + 1] == q) {
        *out += q;
        l->at += 2;
        continue;
      }
      l->at++;
      return 1;
    }
    // A literal may run over several lines, and they are counted here so that later tokens keep
    // their right positions.
    if (c == '\n') l->newline();
    *out += c;
    l->at++;
  }
  return 0;
}

}  // namespace

char adql_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string adql_lower(std::string s) {
  for (char &c : s) c = adql_lower(c);
  return s;
}

std::string adql_upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The test of w[i] stops the loop at the end of w when a is longer. The last line refuses the
// opposite case, so that "IN" is not taken for "INNER".
int adql_same_word(std::string_view a, const char *w) {
  for (size_t i = 0; i < a.size(); i++)
    if (!w[i] || adql_lower(a[i]) != adql_lower(w[i])) return 0;
  return w[a.size()] == 0;
}

// Returns 1 with a list that ends in a t_end token, which the parser needs to stop on, or 0 with
// the fault filled in.
int adql_lex(std::string_view text, std::vector<adql_token> *out, adql_fault *f) {
  out->clear();
  out->reserve(std::min<size_t>(text.size() / 3 + 8, 256));
  lexer l{text};
  const std::string_view ops2[] = {"<>", "!=", "<=", ">=", "||"};
  while (true) {
    // Blanks and comments.
    while (l.at < text.size()) {
      // Comments are looked for before operators, so in 5--3 everything after the 5 up to the end
      // of the line is skipped.
      char c = text[l.at];
      if (c == '\n') {
        l.newline();
        l.at++;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        l.at++;
      } else if (c == '-' && l.at + 1 < text.size() && text[l.at + 1] == '-') {
        while (l.at < text.size() && text[l.at] != '\n') l.at++;
      } else {
        break;
      }
    }
    adql_token t;
    // The position is taken before the token is read, so a message about an unclosed literal
    // points to its opening quote.
    t.line = l.line;
    t.col = l.col();
    if (l.at >= text.size()) {
      t.kind = t_end;
      out->push_back(t);
      return 1;
    }
    char c = text[l.at];
    size_t from = l.at;
    if (is_letter(c)) {
      while (l.at < text.size() &&
             (is_letter(text[l.at]) || is_digit(text[l.at]) || text[l.at] == '_'))
        l.at++;
      t.kind = t_ident;
      t.text = std::string(text.substr(from, l.at - from));
      // Only a bare identifier gets the keyword mark; "from" in double quotes remains a name.
      t.keyword = adql_is_keyword(t.text);
    } else if (c == '"') {
      t.kind = t_quoted;
      if (!quoted(&l, '"', &t.text))
        return l.fault(f, "a delimited identifier is not closed (no ending \")", t.line, t.col);
      // An empty name is refused, while the empty character literal '' below is accepted.
      if (t.text.empty()) return l.fault(f, "an empty delimited identifier (\"\")", t.line, t.col);
    } else if (c == '\'') {
      t.kind = t_string;
      if (!quoted(&l, '\'', &t.text))
        return l.fault(f, "a character literal is not closed (no ending ')", t.line, t.col);
    } else if (is_digit(c) || (c == '.' && l.at + 1 < text.size() && is_digit(text[l.at + 1]))) {
      int real = 0;
      while (l.at < text.size() && is_digit(text[l.at])) l.at++;
      // A point alone makes the number real, so 1. is a real and 1 an integer.
      if (l.at < text.size() && text[l.at] == '.') {
        real = 1;
        l.at++;
        while (l.at < text.size() && is_digit(text[l.at])) l.at++;
      }
      if (l.at < text.size() && (text[l.at] == 'e' || text[l.at] == 'E')) {
        real = 1;
        size_t j = l.at + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) j++;
        if (j >= text.size() || !is_digit(text[j]))
          return l.fault(f, "a number's exponent has no digits", t.line, t.col);
        while (j < text.size() && is_digit(text[j])) j++;
        l.at = j;
      }
      std::string_view num = text.substr(from, l.at - from);
      // Without this test 12abc would read as the number 12 followed by the name abc, which the
      // parser would take as an alias.
      if (l.at < text.size() && (is_letter(text[l.at]) || text[l.at] == '_'))
        return l.fault(f, "a number runs into a name: " + cut(text.substr(from, l.at - from + 1)),
                       t.line, t.col);
      t.text = std::string(num);
      if (real) {
        t.kind = t_real;
        double v;
        // The value is read to check its range only; the parser converts the kept text again.
        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
        if (r.ec != std::errc() || r.ptr != num.data() + num.size() || !std::isfinite(v))
          return l.fault(f, "the number " + cut(num) + " is out of range", t.line, t.col);
      } else {
        t.kind = t_int;
        long long v;
        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
        // A sign is a token of its own, so the largest integer that passes is 9223372036854775807
        // and the same bound holds after a minus.
        if (r.ec != std::errc() || r.ptr != num.data() + num.size())
          return l.fault(f, "the number " + cut(num) + " is out of range", t.line, t.col);
      }
    } else {
      t.kind = t_op;
      // Two-byte operators are tried first, or <= would come out as < and =. A single ! or | is
      // not in the list below and is refused.
      for (std::string_view o : ops2)
        if (text.substr(l.at, 2) == o) t.text = std::string(o);
      if (t.text.empty()) {
        if (std::string_view("=<>+-*/(),.;").find(c) == std::string_view::npos) {
          if (c == '\0') return l.fault(f, "the query holds a NUL byte", t.line, t.col);
          return l.fault(f, "unexpected character " + shown(c), t.line, t.col);
        }
        t.text = std::string(1, c);
      }
      l.at += t.text.size();
      // One spelling is kept for "not equal", so the parser has to know <> only.
      if (t.text == "!=") t.text = "<>";
    }
    out->push_back(std::move(t));
  }
}
