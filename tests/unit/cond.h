// One expectation of a table row: the value found, compared with v.
// Rows that check a bound or a tolerance instead of an exact value stay
// in the same table as the exact ones.
#ifndef TAV_TEST_COND_H
#define TAV_TEST_COND_H

#include <cmath>
#include <cstring>
#include <ostream>

struct cond {
  const char *op;  // "==", "!=", "<", "<=", ">", ">=", "~" (within tol); "" any
  double v;
  double tol;
};

// A NaN fails every comparison but "!=" and "".
inline bool holds(const cond &c, double x) {
  const char *o = c.op;
  if (!*o) return true;
  if (!std::strcmp(o, "==")) return x == c.v;
  if (!std::strcmp(o, "!=")) return x != c.v;
  if (!std::strcmp(o, "<")) return x < c.v;
  if (!std::strcmp(o, "<=")) return x <= c.v;
  if (!std::strcmp(o, ">")) return x > c.v;
  if (!std::strcmp(o, ">=")) return x >= c.v;
  if (!std::strcmp(o, "~")) return std::fabs(x - c.v) <= c.tol;
  return false;
}

inline std::ostream &operator<<(std::ostream &s, const cond &c) {
  s << "expected " << c.op << " " << c.v;
  if (c.op[0] == '~') s << " +- " << c.tol;
  return s;
}

#endif
