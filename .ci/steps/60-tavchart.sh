#!/usr/bin/env bash
# tavchart in a real browser. ctest skips this test on a machine without
# Chromium; here it must run and pass, and so must PNG output. Then the
# README's example chart (docs/tavchart-example.png) is rendered again, to a
# scratch file, to show that it still can be.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TAV_BUILD_DIR:-build}
py=/usr/bin/python3
[ -x "$py" ] || py=python3
progs=(--tavchart "$build/tools/tavchart/tavchart" --tav "$build/tav"
       --tavmake "$build/tools/tavmake/tavmake")
"$py" tools/tavchart/tests/e2e.py browser --require-browser "${progs[@]}"
# CI installs librsvg2-dev: PNG output must be built, written and decodable.
"$py" tools/tavchart/tests/e2e.py input --tavchart "$build/tools/tavchart/tavchart" \
  --fixtures tools/tavchart/tests/data --png-build ON
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$py" tools/tavchart/tests/e2e.py render "${progs[@]}" --png "$scratch/tavchart-example.png"
