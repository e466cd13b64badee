#!/usr/bin/env bash
# The library under ThreadSanitizer: 8 threads searching one shared
# catalogue handle (cones, annuli, limits, sorted queries, look-ups and
# source identifiers),
# without and with the region cache, every answer compared with the same
# queries run on one thread.  The first report ends the run with a failure.
# Its build directory is its own: 80-tavserve builds tavserve under the
# sanitizer in build-tsan, without the tests.
# Needs nothing from build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${TAV_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The sanitizer needs the shared runtime: nothing is linked statically.
cmake -S . -B build-tsan-lib -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_STATIC=OFF -DTAV_SHARED=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan-lib -j"$jobs" --target tavmake tsan_threads tsan_index_map
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sh tests/tsan/make_cat.sh build-tsan-lib/tools/tavmake/tavmake "$work/cat" 300000 5
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
build-tsan-lib/tests/tsan/tsan_threads "$work/cat" 8 2000
# The same with the map's index: its regions' lines read while the threads race.
cp -r "$work/cat" "$work/cat-indexed"
build-tsan-lib/tests/tsan/tsan_index_map "$work/cat-indexed"
build-tsan-lib/tests/tsan/tsan_threads "$work/cat-indexed" 8 1000
# tavmake import checking rows and packing regions on 4 threads, its rows
# spilled in sorted runs: no report, and the catalogue of one thread.
/usr/bin/python3 bench/import_table.py 30000 "$work/t.csv"
for n in 1 4; do
  build-tsan-lib/tools/tavmake/tavmake import "$work/i$n" "$work/t.csv" --id-column source_id \
    --threads $n --memory 256K -q
done
diff -r "$work/i1" "$work/i4"
echo "tsan: no report, every answer as on one thread"
