#!/usr/bin/env bash
# tavserve with its real clients: pyvo, STILTS (cone and votlint; TAP with
# tapquery and taplint), astropy for the TAP answers, the table
# of bad requests with a stalled client, 2,000 slow clients, Chromium through
# Selenium, large searches streamed and queued, and a short wrk run on
# loopback; then the wrk run, a soak of mixed and hostile load and the TAP
# protocol checks under ThreadSanitizer (the ASan build of 20-sanitize runs the soak through
# ctest).  ctest skips the checks whose client is missing; here every client
# must be there. The browser's screenshots are kept in $TAV_ARTIFACTS
# (default build/artifacts/tavserve).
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
for k in pyvo bad slow browser heavy load; do
  echo "80-tavserve: $k"
  timeout 300 "$py" tools/tavserve/tests/serve_test.py "$k" "${progs[@]}"
done
# TAP: the protocol (astropy), and pyvo, stilts tapquery and taplint.
for k in protocol clients; do
  echo "80-tavserve: tap $k"
  timeout 300 "$py" tools/tavserve/tests/tap_test.py "$k" "${progs[@]}" \
    --tavmatch "$build/tools/tavmatch/tavmatch"
done
# The same load and a soak on a ThreadSanitizer build of tavserve, in the
# build directory of 25-tsan and configured as it is there (so that either
# step may run first, and again).
tsan=${TAV_TSAN_BUILD_DIR:-$build-tsan}
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_STATIC=OFF -DTAV_SHARED=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan" -j"${TAV_JOBS:-6}" --target tavserve >/dev/null
for k in load soak; do
  echo "80-tavserve: $k under ThreadSanitizer"
  TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1" timeout 300 "$py" tools/tavserve/tests/serve_test.py $k \
    "${progs[@]}" --tavserve "$tsan/tools/tavserve/tavserve"
done
echo "80-tavserve: tap protocol under ThreadSanitizer"
TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1" timeout 300 "$py" tools/tavserve/tests/tap_test.py protocol \
  "${progs[@]}" --tavserve "$tsan/tools/tavserve/tavserve" --tavmatch "$build/tools/tavmatch/tavmatch"
ls -l "$out"
