#!/usr/bin/env bash
# The libFuzzer targets: every reader of outside data.  Builds them with
# clang, replays the inputs of faults found and fixed before, then runs
# each target for a bounded time from a scratch copy of its seed corpus.
# Any finding (crash, sanitizer report, leak, timeout) fails the step.
# The targets are those of tests/fuzz/CMakeLists.txt (TAV_FUZZ_TARGETS);
# they fuzz side by side, as many at once as there are cores
# (TAV_FUZZ_JOBS), each for the same time as alone.
# It needs nothing from build/, but test.sh starts it once build/ is built
# all the same: its fuzzers would take the cores the first builds need.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${TAV_JOBS:-$(nproc 2>/dev/null || echo 2)}
secs=${TAV_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAV_FUZZ=ON -DTAV_TESTS=OFF -DTAV_TOOLS=OFF
bin=build-fuzz/tests/fuzz
mapfile -t targets < <(grep -v '^$' "$bin/targets.txt")
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $bin/targets.txt"; exit 1; }
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets send the program's output to a sink themselves; only libFuzzer's own lines
# and the sanitizers' reports are wanted.
opts=(-close_fd_mask=3 -timeout=10 -rss_limit_mb=2048)

for t in "${targets[@]}"; do
  shopt -s nullglob
  inputs=("$root"/tests/fuzz/regress/"$t"/*)
  shopt -u nullglob
  if [ ${#inputs[@]} -gt 0 ]; then
    echo "---- replay $t: ${#inputs[@]} inputs"
    "$bin/fuzz_$t" "${opts[@]}" "${inputs[@]}" > "$work/replay-$t.log" 2>&1 ||
      { cat "$work/replay-$t.log"; echo "fuzz: replay of $t failed"; exit 1; }
  fi
done

# One target's run, from a scratch copy of its corpus; its findings on
# standard output.
fuzz_one() {
  local t=$1
  mkdir -p "$work/$t" "$work/$t.tmp"
  cp -r "$root/tests/fuzz/corpus/$t/." "$work/$t/"
  if ! TMPDIR=$work/$t.tmp "$bin/fuzz_$t" "${opts[@]}" -max_total_time="$secs" -print_final_stats=1 \
      -artifact_prefix="$work/$t-" "$work/$t" > "$work/$t.log" 2>&1; then
    tail -n 60 "$work/$t.log"
    for a in "$work/$t"-*; do
      [ -f "$a" ] && echo "artifact $(basename "$a"): $(base64 -w0 "$a")"
    done
    return 1
  fi
  grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units' "$work/$t.log" || true
}
export -f fuzz_one
export work root bin secs
export opts_text="${opts[*]}"

source .ci/pool.sh
for t in "${targets[@]}"; do
  pool_add "fuzz_$t" bash -c 'opts=($opts_text); fuzz_one "$1"' - "$t"
done
cores=$(nproc 2>/dev/null || echo 2)
if ! pool_run "$work/pool" "${TAV_FUZZ_JOBS:-$cores}"; then
  echo "fuzz: findings above"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no findings"
