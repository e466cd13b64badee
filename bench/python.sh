#!/bin/sh
# The Python module's benchmark: a release build with the module, the
# 20-million-star synthetic sky and a 2-million-star one (built once, as
# bench/run.sh keeps them), then bench/python_bench.py, whose table goes to
# bench/PYTHON.md.
#   bench/python.sh [--stars N] [python_bench.py options]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAV_BENCH_BUILD:-$root/build-bench}
cache=${TAV_BENCH_DIR:-$root/bench/.cache}
stars=20000000
if [ "$1" = --stars ]; then stars=$2; shift 2; fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAV_TESTS=OFF -DTAV_PYTHON=ON >/dev/null
cmake --build "$build" -j 4 --target tavmake tav_python bench_lib_cones >/dev/null
for n in "$stars" 2000000; do
  if [ ! -f "$cache/cat-$n/regions.bin" ]; then
    mkdir -p "$cache"
    "$build/tools/tavmake/tavmake" synth "$cache/cat-$n" --stars "$n" --seed 1
  fi
done
sky=$cache/cat-$stars
PYTHONPATH=$build/python exec /usr/bin/python3 "$root/bench/python_bench.py" --sky "$sky" \
  --small-sky "$cache/cat-2000000" \
  --cones-prog "$build/python/bench_lib_cones" --out "$root/bench/PYTHON.md" "$@"
