#!/usr/bin/env bash
# tavserve with its real clients: pyvo, STILTS (cone and votlint), the table
# of bad requests with a stalled client, Chromium through Selenium, and a
# short wrk run on loopback. ctest skips the checks whose client is missing;
# here every client must be there. The browser's screenshots are kept in
# $TAV_ARTIFACTS (default build/artifacts/tavserve).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TAV_BUILD_DIR:-build}
if [ ! -x "$build/tools/tavserve/tavserve" ]; then
  echo "80-tavserve: $build/tools/tavserve/tavserve is not built (libmicrohttpd missing?)" >&2
  exit 1
fi
py=/usr/bin/python3
[ -x "$py" ] || py=python3
out=${TAV_ARTIFACTS:-$build/artifacts/tavserve}
mkdir -p "$out"
progs=(--tavserve "$build/tools/tavserve/tavserve" --tav "$build/tav"
       --tavmake "$build/tools/tavmake/tavmake" --out "$out" --require)
for k in pyvo bad browser load; do
  echo "80-tavserve: $k"
  timeout 300 "$py" tools/tavserve/tests/serve_test.py "$k" "${progs[@]}"
done
ls -l "$out"
