#!/usr/bin/env bash
# TAP against SCS on one tavserve: 10' cones at 16 connections (wrk,
# loopback), asked of /scs (VERB 2, the default, and VERB 3, every column)
# and as ADQL of /tap/sync (the same cone by CONTAINS, and with the
# distance as a sorted column as /scs answers),
# interleaved in ROUNDS rounds of SECONDS each; per run the requests per
# second, p50/p99 and the server's CPU time per request (from
# /proc/PID/stat, steadier than wall time on a shared machine); at the end
# the medians and the ratios adql/scs.  Catalogue: run.sh's (2000000 stars,
# seed 1, out/catalog).
#   bench/serve-tap.sh [SECONDS [ROUNDS]]   (default 5, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-5}
rounds=${2:-5}
build=${TAV_BUILD_DIR:-build}
serve=$build/tools/tavserve/tavserve
[ -x "$serve" ] || { echo "serve-tap.sh: $serve is not built" >&2; exit 1; }
command -v wrk >/dev/null || { echo "serve-tap.sh: wrk is not installed" >&2; exit 1; }
cat=out/catalog
if [ ! -f "$cat/regions.bin" ]; then
  rm -rf "$cat"
  mkdir -p out
  "$build/tools/tavmake/tavmake" synth "$cat" --stars 2000000 --seed 1 --truth "$cat.truth"
fi
tmp=$(mktemp -d)
"$serve" --catalogue "$cat" --port 0 --workers "${TAV_WORKERS:-4}" --per-address 1024 \
  >"$tmp/log" 2>"$tmp/err" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 600); do grep -q 'serving .* at ' "$tmp/log" && break; sleep 0.1; done
url=$(sed -n 's/^serving .* at //p' "$tmp/log")
[ -n "$url" ] || { echo "serve-tap.sh: tavserve did not start" >&2; cat "$tmp/err" >&2; exit 1; }
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# A warm-up of each, then the rounds.
for m in scs scs3 adql adql-sorted; do MODE=$m wrk -t4 -c16 -d2s -s bench/serve-cones.lua "$url" >/dev/null; done
printf '%-12s %5s %9s %7s %7s %10s %s\n' mode round req/s p50ms p99ms cpu_us/req bad
for r in $(seq "$rounds"); do
  for m in scs scs3 adql adql-sorted; do
    c0=$(cpu)
    out=$(MODE=$m wrk -t4 -c16 -d"${secs}s" --timeout 10s -s bench/serve-cones.lua "$url")
    c1=$(cpu)
    n=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' <<<"$out")
    rps=$(sed -n 's/^Requests\/sec: *//p' <<<"$out")
    p50=$(sed -n 's/^p50 latency: \([0-9.]*\) ms/\1/p' <<<"$out")
    p99=$(sed -n 's/^p99 latency: \([0-9.]*\) ms/\1/p' <<<"$out")
    bad=$(sed -n 's/^bad answers: //p' <<<"$out")
    errs=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | tr '\n' ' ' || true)
    us=$(awk -v c=$((c1 - c0)) -v t="$ticks" -v n="$n" 'BEGIN {printf "%.1f", n ? c / t * 1e6 / n : 0}')
    printf '%-12s %5s %9s %7s %7s %10s %s\n' "$m" "$r" "$rps" "$p50" "$p99" "$us" "$bad$errs" | tee -a "$tmp/rows"
  done
done
# Medians per mode, and the ratios to scs.
awk '{rps[$1] = rps[$1] " " $3; cpu[$1] = cpu[$1] " " $6}
  function med(s,   a, n, i, j, t) { n = split(s, a, " ");
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  END { s = med(rps["scs"]); c = med(cpu["scs"]);
    for (m in rps) printf "median %-12s req/s %9.0f  cpu %7.1f us/req  time ratio to scs %.2f  cpu ratio %.2f\n",
      m, med(rps[m]), med(cpu[m]), s / med(rps[m]), med(cpu[m]) / c }' "$tmp/rows" | sort
