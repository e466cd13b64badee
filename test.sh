#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end suites
# (ctest), then the further checks of .ci/steps (sanitizers, fuzzing,
# cross builds, real clients).  As root it first installs what they need.
#
# The steps share nothing but build/ (each has its own build directory,
# ports are picked free), so they run side by side, a few at once as the
# cores allow (TAV_STEPS sets how many); each step's output is kept and
# printed whole, in order, as soon as it and the steps before it are done.
# The logs and each step's time stay in build-logs/.  Any failure fails the
# run, and the last line names the failed steps.
set -euo pipefail
cd "$(dirname "$0")"

if [ "$(id -u)" = 0 ] && [ "${TAV_SKIP_DEPS:-}" != 1 ]; then
  bash .ci/deps
fi

cores=$(nproc 2>/dev/null || echo 2)
# About three cores a step: on two cores one step after another.
steps=${TAV_STEPS:-$(((cores + 2) / 3))}
[ "$steps" -ge 1 ] || steps=1
# A step's own builds share the machine with the others running.
if [ "$steps" -gt 1 ]; then
  export TAV_JOBS=${TAV_JOBS:-$(((2 * cores + steps - 1) / steps))}
else
  export TAV_JOBS=${TAV_JOBS:-$cores}
fi

# Scratch files of the tests go to memory where there is room for them:
# the catalogues they build are thousands of small files each.
if [ -z "${TAV_KEEP_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] &&
  [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -ge $((4 * 1024 * 1024)) ] &&
  ! grep -qw noexec <<<"$(findmnt -no OPTIONS /dev/shm 2>/dev/null)"; then
  TMPDIR=$(mktemp -d /dev/shm/tav-test.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

rm -rf build-logs
source .ci/pool.sh
pool_add build bash -c 'cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_PYTHON=ON &&
  cmake --build build -j"$1"' - "$cores"
pool_add ctest --after build ctest --test-dir build -j"$cores" --output-on-failure
shopt -s nullglob
for step in .ci/steps/*.sh; do
  name=$(basename "$step" .sh)
  after=(--after build)
  if grep -qx '# Needs nothing from build/.' "$step"; then after=(); fi
  # The step that takes longest builds with every core.
  if grep -qx '# The longest step.' "$step"; then
    pool_add "$name" "${after[@]}" env TAV_JOBS="$cores" bash "$step"
  else
    pool_add "$name" "${after[@]}" bash "$step"
  fi
done
echo "test.sh: ${#pool_names[@]} jobs, $steps at once, builds with -j$TAV_JOBS; logs in build-logs/"
start=$(date +%s)
rc=0
pool_run build-logs "$steps" || rc=$?
echo "test.sh: $(($(date +%s) - start)) s"
[ "$rc" = 0 ] || exit "$rc"
echo "all tests passed"
