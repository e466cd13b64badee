// Character classes of the POSIX locale over ASCII, whatever locale the
// host has: bytes above 127 are neither blank, digit, letter nor
// punctuation.
#include "tav/common.h"

int is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
int is_digit(int c) { return c >= '0' && c <= '9'; }
int is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int is_punct(int c) {
  return c > ' ' && c < 127 && !is_digit(c) && !is_alpha(c);
}
