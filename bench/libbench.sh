#!/bin/sh
# libtav's batch benchmark: a release build, the synthetic catalogue (built
# once and kept in $TAV_BENCH_DIR, default bench/.cache), then the tables.
#   bench/libbench.sh [--stars N] [--cones N] [--threads 1,2,4,8] [--reps R]
# Debian's python3 runs it (python3-scipy for the cKDTree).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAV_BENCH_BUILD:-$root/build-bench}
cache=${TAV_BENCH_DIR:-$root/bench/.cache}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAV_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target tav tavmake bench_libbatch >/dev/null
exec /usr/bin/python3 "$root/bench/libbench.py" --build "$build" --cache "$cache" "$@"
