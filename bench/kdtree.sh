#!/bin/sh
# The library's cone against a warm cKDTree at 10', 60' and 5 degrees: a
# release build, the synthetic catalogue (built once and kept in
# $TAV_BENCH_DIR, default bench/.cache), then the table.
#   bench/kdtree.sh [--stars N] [--reps R] [--also NAME=BENCH_LIBBATCH]
# Debian's python3 runs it (python3-scipy).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAV_BENCH_BUILD:-$root/build-bench}
cache=${TAV_BENCH_DIR:-$root/bench/.cache}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAV_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target tavmake bench_libbatch >/dev/null
exec /usr/bin/python3 "$root/bench/kdtree.py" --build "$build" --cache "$cache" "$@"
