#!/bin/bash
# What libtav.so exports: every call that tav.h declares TAV_API, and no
# other symbol (the library is built with hidden visibility and an export
# list).
#   exports.sh LIBTAV_SO TAV_H
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: exports.sh LIBTAV_SO TAV_H" >&2; exit 2; }
got=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort -u)
want=$(sed -n 's/^TAV_API [^(]*[ *]\(tav_[a-z_0-9]*\)(.*/\1/p' "$2" | sort -u)
other=$(printf '%s\n' "$got" | grep -v '^tav_' || true)
if [ -n "$other" ]; then
  echo "libtav.so exports symbols beyond tav_*:" >&2
  printf '%s\n' "$other" | head -20 >&2
  exit 1
fi
if [ "$got" != "$want" ]; then
  echo "libtav.so's exports differ from tav.h's TAV_API calls (< exported, > declared):" >&2
  diff <(printf '%s\n' "$got") <(printf '%s\n' "$want") >&2 || true
  exit 1
fi
echo "exports: $(printf '%s\n' "$got" | wc -l) tav_* calls, nothing else"
