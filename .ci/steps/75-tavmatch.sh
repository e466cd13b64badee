#!/usr/bin/env bash
# tavmatch with its real clients, every one required: astropy (the
# reference of the matches, and the reader of its VOTable and FITS
# output), STILTS (tmatch2 on tav's own cones, votlint on the VOTable),
# and the threads, hostile-table, output and command-line checks; then its
# install: the program, its page (rendered by man without a warning) and
# its completion, below a scratch DESTDIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TAV_BUILD_DIR:-build}
m=$build/tools/tavmatch/tavmatch
[ -x "$m" ] || { echo "75-tavmatch: $m is not built" >&2; exit 1; }
command -v stilts > /dev/null || { echo "75-tavmatch: stilts is missing" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
progs=(--tavmatch "$m" --tavmake "$build/tools/tavmake/tavmake" --tav "$build/tav"
       --tavconv "$build/tools/tavconv/tavconv" --require)
for k in astropy threads cache formats hostile usage outputs stilts; do
  echo "75-tavmatch: $k"
  timeout 900 /usr/bin/python3 tools/tavmatch/tests/e2e.py "$k" "${progs[@]}" --work "$scratch/$k"
done

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr > /dev/null
for f in usr/bin/tavmatch usr/share/man/man1/tavmatch.1 usr/share/bash-completion/completions/tavmatch; do
  [ -e "$scratch/root/$f" ] || { echo "75-tavmatch: the install has no /$f" >&2; exit 1; }
done
grep -q '^tavmatch ' <<<"$("$scratch/root/usr/bin/tavmatch" --version)" || { echo "75-tavmatch: --version" >&2; exit 1; }
if command -v man > /dev/null; then
  err=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$scratch/root/usr/share/man/man1/tavmatch.1" 2>&1 > "$scratch/page.txt")
  [ -z "$err" ] || { echo "75-tavmatch: man -l tavmatch.1: $err" >&2; exit 1; }
  grep -q '^EXAMPLES' "$scratch/page.txt" || { echo "75-tavmatch: the page shows no EXAMPLES" >&2; exit 1; }
fi
bash -c "source '$scratch/root/usr/share/bash-completion/completions/tavmatch'; complete -p tavmatch" |
  grep -qx 'complete -F _tavmatch tavmatch' || { echo "75-tavmatch: the completion registers nothing" >&2; exit 1; }
echo "75-tavmatch: every check passed"
