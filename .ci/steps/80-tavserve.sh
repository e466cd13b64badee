#!/usr/bin/env bash
# tavserve with its real clients: pyvo, STILTS (cone and votlint), the table
# of bad requests with a stalled client, 2,000 slow clients, Chromium through
# Selenium, and a short wrk run on loopback, also under ThreadSanitizer. ctest skips the checks whose client is missing;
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
for k in pyvo bad slow browser load; do
  echo "80-tavserve: $k"
  timeout 300 "$py" tools/tavserve/tests/serve_test.py "$k" "${progs[@]}"
done
# The same load on a ThreadSanitizer build of tavserve (only it: tav links
# statically, which the sanitizer cannot).
tsan=${TAV_TSAN_BUILD_DIR:-$build-tsan}
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_TESTS=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$tsan" -j"${TAV_JOBS:-6}" --target tavserve >/dev/null
echo "80-tavserve: load under ThreadSanitizer"
TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1" timeout 300 "$py" tools/tavserve/tests/serve_test.py load \
  "${progs[@]}" --tavserve "$tsan/tools/tavserve/tavserve"
ls -l "$out"
