#!/bin/sh
# The benchmark: a release build, the synthetic catalogues (built once and
# kept in $TAV_BENCH_DIR, default bench/.cache), then the table of figures.
#   bench/run.sh [--quick] [--scale F] [--no-peers]
# Debian's python3 runs it (python3-scipy, python3-astropy, sqlite3 and
# python3-matplotlib for the peers and the plot).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAV_BENCH_BUILD:-$root/build-bench}
cache=${TAV_BENCH_DIR:-$root/bench/.cache}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAV_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 \
  --target tav Tav_Lum tavmake bench_floor bench_floor_static bench_brute bench_rss >/dev/null
exec /usr/bin/python3 "$root/bench/bench.py" --build "$build" --cache "$cache" "$@"
