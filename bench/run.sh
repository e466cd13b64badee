#!/bin/sh
# The benchmark: a release build, the synthetic catalogues (built once and
# kept in $TAV_BENCH_DIR, default bench/.cache), then the table of figures.
#   bench/run.sh [--quick]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAV_BENCH_BUILD:-$root/build-bench}
cache=${TAV_BENCH_DIR:-$root/bench/.cache}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAV_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target tav Tav_Lum tavmake bench_floor bench_brute bench_rss >/dev/null
exec python3 "$root/bench/bench.py" --build "$build" --cache "$cache" "$@"
