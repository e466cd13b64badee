#!/usr/bin/env bash
# tavconv's tables read by real clients. ctest skips these checks where
# astropy is missing; here astropy, pyvo, xmllint and stilts must be
# present, and the check fails on any status but 0 (77, astropy missing,
# included). With tav and tavmake built it also converts real tav runs on a
# synthetic catalogue, and pyvo reads the status of cut and complete ones.
# Last, `stilts votlint` reads the VOTables: every case and run in one
# document (one RESOURCE per query), and a cut run, so that the JVM starts
# only twice.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TAV_BUILD_DIR:-build}
command -v xmllint > /dev/null || { echo "50-tavconv: xmllint is missing"; exit 1; }
command -v stilts > /dev/null || { echo "50-tavconv: stilts is missing"; exit 1; }
/usr/bin/python3 -c 'import pyvo.dal' || { echo "50-tavconv: pyvo is missing"; exit 1; }
tavconv=$build/tools/tavconv/tavconv
args=(--tavconv "$build/tools/tavconv/tavconv")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=0
if [ -x "$build/tav" ] && [ -x "$build/tools/tavmake/tavmake" ]; then
  runs=1
  args+=(--tav "$build/tav" --tavmake "$build/tools/tavmake/tavmake" --workdir "$scratch")
elif [ "${CI:-}" = true ]; then
  echo "50-tavconv: FAILED, tav and tavmake are not built in $build" >&2
  exit 1
else
  echo "50-tavconv: SKIPPED the real tav runs: tav or tavmake is not built in $build" >&2
fi
inputs=()
for f in tools/tavconv/tests/cases/*.in; do
  case "$f" in */bad_*) ;; *) inputs+=("$f") ;; esac
done
/usr/bin/python3 tools/tavconv/tests/astropy_check.py "${args[@]}" "${inputs[@]}"

votlint() {
  local out
  out=$(stilts votlint validate=true version=1.4 "$1" 2>&1) || true
  [ -z "$out" ] || { echo "50-tavconv: stilts votlint $2:"; echo "$out"; exit 1; }
}
for f in "${inputs[@]}" "$scratch"/*.out; do
  [ -f "$f" ] && cat "$f" && echo
done | "$tavconv" --to votable --radius 30 > "$scratch/all.xml"
votlint "$scratch/all.xml" "of every case and run"
if [ "$runs" = 1 ]; then
  TAVDAT=$scratch/cat TAVBIN=$scratch/cat "$tavconv" --to votable --radius 600 -- \
    "$build/tav" -h -c 180 +30 -r 600 -s 5 > "$scratch/cut.xml"
  grep -q 'value="OVERFLOW">Output truncated to 30 records' "$scratch/cut.xml" ||
    { echo "50-tavconv: the cut run is not OVERFLOW"; exit 1; }
  votlint "$scratch/cut.xml" "of a cut run"
fi
echo "50-tavconv: stilts votlint finds nothing"
