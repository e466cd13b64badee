#!/usr/bin/env bash
# The main job: build the programs, build a synthetic whole-sky catalogue
# (once; it is kept in out/catalog) and run a sorted cone search on it.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTAV_TESTS=OFF >/dev/null
cmake --build build-release -j"$jobs" >/dev/null
cat=out/catalog
if [ ! -f "$cat/bin/regions.bin" ]; then
  rm -rf "$cat"
  mkdir -p out
  build-release/tools/tavmake/tavmake synth "$cat" --stars 2000000 --seed 1 --quiet
fi
export TAVDAT="$PWD/$cat"
unset TAVBIN
build-release/tav -h -c "${1:-06 00 00 +20 00 00}" -r "${2:-10}" -s 5
