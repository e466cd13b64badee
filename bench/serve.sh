#!/usr/bin/env bash
# Load figures of tavserve: requests per second and p50/p99 latency of 10'
# cone searches at 1, 16 and 64 concurrent clients (wrk, loopback only),
# on the catalogue of run.sh (2000000 stars, seed 1, kept in out/catalog),
# and tavserve's resident memory before and after each run.
#   bench/serve.sh [SECONDS]   (default 10 per run)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
build=${TAV_BUILD_DIR:-build}
serve=$build/tools/tavserve/tavserve
[ -x "$serve" ] || { echo "serve.sh: $serve is not built" >&2; exit 1; }
command -v wrk >/dev/null || { echo "serve.sh: wrk is not installed" >&2; exit 1; }
cat=out/catalog
if [ ! -f "$cat/regions.bin" ]; then
  rm -rf "$cat"
  mkdir -p out
  "$build/tools/tavmake/tavmake" synth "$cat" --stars 2000000 --seed 1
fi
workers=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
"$serve" --catalogue "$cat" --port 0 --workers "$workers" >"$log" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 50); do grep -q '^serving ' "$log" && break; sleep 0.1; done
url=$(sed -n 's/^serving .* at //p' "$log")
[ -n "$url" ] || { echo "serve.sh: tavserve did not start" >&2; exit 1; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
echo "tavserve $url, $workers workers, $secs s per run"
printf '%-8s %10s %10s %10s %8s %12s\n' clients req/s p50_ms p99_ms bad rss_kB
for c in 1 16 64; do
  before=$(rss)
  out=$(wrk -t"$((c < 4 ? c : 4))" -c"$c" -d"${secs}s" --timeout 10s -s bench/serve-cones.lua "$url")
  rps=$(sed -n 's/^Requests\/sec: *//p' <<<"$out")
  p50=$(sed -n 's/^p50 latency: \([0-9.]*\) ms/\1/p' <<<"$out")
  p99=$(sed -n 's/^p99 latency: \([0-9.]*\) ms/\1/p' <<<"$out")
  bad=$(sed -n 's/^bad answers: //p' <<<"$out")
  errs=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
  [ -z "$errs" ] || bad="$bad ($errs)"
  printf '%-8s %10s %10s %10s %8s %5s->%-6s\n' "$c" "$rps" "$p50" "$p99" "$bad" "$before" "$(rss)"
done
