#!/usr/bin/env bash
# The libFuzzer targets: every reader of outside data.  Builds them with
# clang, replays the inputs of faults found and fixed before, then runs
# each target for a bounded time from a scratch copy of its seed corpus.
# Any finding (crash, sanitizer report, leak, timeout) fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
secs=${TAV_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAV_FUZZ=ON -DTAV_TESTS=OFF -DTAV_TOOLS=OFF
cmake --build build-fuzz -j"$jobs"

targets=(coords parse_id cmdline header format tables tables_win search csv tsv votable fits ecsv)
bin=build-fuzz/tests/fuzz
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

failed=0
for t in "${targets[@]}"; do
  echo "---- fuzz $t for ${secs}s"
  mkdir -p "$work/$t"
  cp -r "$root/tests/fuzz/corpus/$t/." "$work/$t/"
  if ! "$bin/fuzz_$t" "${opts[@]}" -max_total_time="$secs" -print_final_stats=1 \
      -artifact_prefix="$work/$t-" "$work/$t" > "$work/$t.log" 2>&1; then
    tail -n 60 "$work/$t.log"
    for a in "$work/$t"-*; do
      [ -f "$a" ] && echo "artifact $(basename "$a"): $(base64 -w0 "$a")"
    done
    failed=1
  else
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units' "$work/$t.log" || true
  fi
done
if [ "$failed" != 0 ]; then
  echo "fuzz: findings above"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no findings"
