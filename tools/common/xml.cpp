// XML text escaping by named policy: the documents of the tools differ in
// how they write bytes beyond ASCII and control characters, and each keeps
// its own way (see xml_policy).
#include <cstdio>

#include "tavtools.h"

namespace {

// Control characters other than tab, line feed and carriage return.
int forbidden(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Length of the UTF-8 sequence at s[0..n) if it is one XML 1.0 allows, or 0.
size_t utf8_ok(const unsigned char *s, size_t n) {
  unsigned c = s[0];
  size_t len;
  unsigned cp;
  if (c < 0x80) return forbidden(c) ? 0 : 1;
  if (c >= 0xc2 && c <= 0xdf) len = 2, cp = c & 0x1f;
  else if (c >= 0xe0 && c <= 0xef) len = 3, cp = c & 0x0f;
  else if (c >= 0xf0 && c <= 0xf4) len = 4, cp = c & 0x07;
  else return 0;
  if (len > n) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (s[i] & 0x3f);
  }
  static const unsigned lowest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < lowest[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe ||
      cp == 0xffff)
    return 0;
  return len;
}

}  // namespace

void xml_escape(std::string *out, const char *text, size_t n, xml_policy p) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; i < n;) {
    // A run of printable ASCII without markup is copied whole: most text is.
    size_t j = i;
    while (j < n && s[j] >= 0x20 && s[j] < 0x7f && s[j] != '&' && s[j] != '<' && s[j] != '>' &&
           s[j] != '"' && s[j] != '\'')
      j++;
    if (j > i) {
      out->append(text + i, j - i);
      i = j;
      continue;
    }
    unsigned char c = s[i];
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&apos;"; break;
      default:
        if (p == xml_utf8) {
          size_t k = utf8_ok(s + i, n - i);
          if (k == 0) {
            *out += '?';
            k = 1;
          } else {
            out->append(text + i, k);
          }
          i += k;
          continue;
        }
        if (forbidden(c)) {
          *out += "&#xFFFD;";
        } else if (c >= 0x7f || (c < 0x20 && p == xml_latin1_refs)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "&#x%02X;", c);
          *out += buf;
        } else {
          *out += static_cast<char>(c);
        }
    }
    i++;
  }
}
