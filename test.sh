#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end suites
# (ctest), then the further checks of .ci/steps (sanitizers, fuzzing,
# cross builds, real clients).  As root it first installs what they need.
set -euo pipefail
cd "$(dirname "$0")"

if [ "$(id -u)" = 0 ] && [ "${TAV_SKIP_DEPS:-}" != 1 ]; then
  bash .ci/deps
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_PYTHON=ON
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

shopt -s nullglob
for step in .ci/steps/*.sh; do
  echo "==== $step"
  bash "$step"
done
echo "all tests passed"
