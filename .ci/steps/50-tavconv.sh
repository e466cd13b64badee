#!/usr/bin/env bash
# tavconv's tables read by real clients. ctest skips these checks where
# astropy is missing; here astropy and xmllint must be present, and the
# check fails on any status but 0 (77, astropy missing, included). With tav
# and tavmake built it also converts real tav runs on a synthetic catalogue.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TAV_BUILD_DIR:-build}
command -v xmllint > /dev/null || { echo "50-tavconv: xmllint is missing"; exit 1; }
args=(--tavconv "$build/tools/tavconv/tavconv")
if [ -x "$build/tav" ] && [ -x "$build/tools/tavmake/tavmake" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  args+=(--tav "$build/tav" --tavmake "$build/tools/tavmake/tavmake" --workdir "$scratch")
fi
inputs=()
for f in tools/tavconv/tests/cases/*.in; do
  case "$f" in */bad_*) ;; *) inputs+=("$f") ;; esac
done
/usr/bin/python3 tools/tavconv/tests/astropy_check.py "${args[@]}" "${inputs[@]}"
