#!/usr/bin/env bash
# Load figures of tavserve, in one run so that the ratios hold: requests per
# second and p50/p99 latency at 1, 16 and 64 concurrent clients (wrk,
# loopback only) of
#   health  /health of tavserve, the HTTP floor
#   scs     10' cone searches of tavserve (in-process, the library's)
#   prev    the same cones on the previous design, a tav process per request
#           (TAV_PREV_SERVE and TAV_PREV_TAV: its tavserve and tav, as built
#           from commit e2eff28; without them the figures recorded in
#           bench/SERVE.md are the reference)
#   peer    the same cones on bench/serve-peer.py (scipy cKDTree, astropy
#           VOTable, the standard library's threaded server); TAV_PEER=0
#           leaves it out
# on the catalogue of run.sh (2000000 stars, seed 1, kept in out/catalog),
# then tavserve's resident memory over a 60 s run of cones at 16 clients.
#   bench/serve.sh [SECONDS [RSS_SECONDS]]   (default 8 per run, 60)
# The cone against /health alone, with the server's CPU time per request
# and libmicrohttpd's own floor beside them (bench/serve-ratio.py; its
# options after "ratio", e.g. --rounds 7 --seconds 3 --before OLD_TAVSERVE):
#   bench/serve.sh ratio [OPTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAV_BUILD_DIR:-build}
serve=$build/tools/tavserve/tavserve
[ -x "$serve" ] || { echo "serve.sh: $serve is not built" >&2; exit 1; }
command -v wrk >/dev/null || { echo "serve.sh: wrk is not installed" >&2; exit 1; }
cat=out/catalog
if [ ! -f "$cat/regions.bin" ] || [ ! -f "$cat.truth" ]; then
  rm -rf "$cat"
  mkdir -p out
  "$build/tools/tavmake/tavmake" synth "$cat" --stars 2000000 --seed 1 --truth "$cat.truth"
fi
if [ "${1:-}" = ratio ]; then
  shift
  floor=$build/bench/bench_serve_floor
  [ -x "$floor" ] || { echo "serve.sh: $floor is not built" >&2; exit 1; }
  exec /usr/bin/python3 bench/serve-ratio.py --tavserve "$serve" --floor "$floor" --catalogue "$cat" \
    --workers "${TAV_WORKERS:-4}" "$@"
fi
secs=${1:-8}
rss_secs=${2:-60}
# The service's default of 4 workers unless TAV_WORKERS says otherwise; the
# same for the previous design.  wrk connects from one address, so the
# per-address cap is lifted.
workers=${TAV_WORKERS:-4}
tmp=$(mktemp -d)
pids=()
trap 'rc=$?; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$tmp"; exit $rc' EXIT

# start NAME COMMAND...: runs a server whose first line ends in its URL.
start() {
  local name=$1
  shift
  "$@" >"$tmp/$name.log" 2>"$tmp/$name.err" &
  pids+=($!)
  eval "pid_$name=$!"
  for _ in $(seq 600); do grep -q 'serving .* at ' "$tmp/$name.log" && break; sleep 0.1; done
  local u
  u=$(sed -n 's/^serving .* at //p' "$tmp/$name.log")
  [ -n "$u" ] || { echo "serve.sh: $name did not start" >&2; cat "$tmp/$name.err" >&2; exit 1; }
  eval "url_$name=$u"
}
start scs "$serve" --catalogue "$cat" --port 0 --workers "$workers" --per-address 1024
url_health=$url_scs
if [ -n "${TAV_PREV_SERVE:-}" ]; then
  start prev "$TAV_PREV_SERVE" --catalogue "$cat" --port 0 --workers "$workers" --tav "$TAV_PREV_TAV"
fi
if [ "${TAV_PEER:-1}" != 0 ]; then
  start peer /usr/bin/python3 bench/serve-peer.py "$cat.truth" 0
fi
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid_scs/status"; }

# run NAME CLIENTS SECONDS: one wrk run; prints req/s p50 p99 bad.
run() {
  local url mode=scs
  eval "url=\$url_$1"
  [ "$1" = health ] && mode=health
  local out
  out=$(MODE=$mode wrk -t"$(($2 < 4 ? $2 : 4))" -c"$2" -d"$3s" --timeout 10s -s bench/serve-cones.lua "$url")
  local rps p50 p99 bad errs
  rps=$(sed -n 's/^Requests\/sec: *//p' <<<"$out")
  p50=$(sed -n 's/^p50 latency: \([0-9.]*\) ms/\1/p' <<<"$out")
  p99=$(sed -n 's/^p99 latency: \([0-9.]*\) ms/\1/p' <<<"$out")
  bad=$(sed -n 's/^bad answers: //p' <<<"$out")
  errs=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | tr '\n' ' ' || true)
  [ -z "$errs" ] || bad="$bad($errs)"
  echo "$rps $p50 $p99 $bad"
}

targets="health scs"
[ -n "${TAV_PREV_SERVE:-}" ] && targets="$targets prev"
[ "${TAV_PEER:-1}" != 0 ] && targets="$targets peer"
echo "tavserve $url_scs, $workers workers, $secs s per run; $(nproc) cores"
printf '%-7s %-8s %10s %10s %10s %s\n' target clients req/s p50_ms p99_ms bad
declare -A rps
for c in 1 16 64; do
  for t in $targets; do
    read -r r p50 p99 bad < <(run "$t" "$c" "$secs")
    rps[$t,$c]=$r
    printf '%-7s %-8s %10s %10s %10s %s\n' "$t" "$c" "$r" "$p50" "$p99" "$bad"
  done
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
echo
echo "health/scs req/s at 16 clients: $(ratio "${rps[health,16]}" "${rps[scs,16]}") (target at most 1.5)"
if [ -n "${TAV_PREV_SERVE:-}" ]; then
  for c in 1 16; do
    echo "scs/prev req/s at $c clients: $(ratio "${rps[scs,$c]}" "${rps[prev,$c]}") (target at least 10)"
  done
else
  # bench/SERVE.md, commit e2eff28: 431 req/s at 1 client, 3015 at 16.
  echo "scs/prev req/s at 1 client: $(ratio "${rps[scs,1]}" 431), at 16: $(ratio "${rps[scs,16]}" 3015) (recorded prev figures of e2eff28; target at least 10)"
fi
if [ "${TAV_PEER:-1}" != 0 ]; then
  echo "scs/peer req/s at 16 clients: $(ratio "${rps[scs,16]}" "${rps[peer,16]}")"
fi

# Resident memory over a long run of cones.
echo
echo "resident memory of tavserve over ${rss_secs} s of cones at 16 clients (kB):"
wrk -t4 -c16 -d"${rss_secs}s" --timeout 10s -s bench/serve-cones.lua "$url_scs" >"$tmp/long.out" &
w=$!
samples="$(rss)"
for _ in $(seq $((rss_secs / 10))); do
  sleep 10
  samples="$samples $(rss)"
done
wait "$w"
echo "$samples"
grep -E '^Requests/sec|^bad answers' "$tmp/long.out"
