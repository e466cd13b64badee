#!/bin/sh
# tavmake import on a generated table of N rows (default 5000000, with a
# source_id column): peak resident size per row and rows per second, on 1
# thread and on --threads 4 and 8, each run repeated and the medians given.
# The runs of every setting take turns, so that the load of a shared
# machine falls on all of them alike.
#
#   bench/import.sh [--tavmake PATH] [--before PATH] [--rows N] [--repeat R]
#
# --before PATH also runs an older tavmake (one setting: its own) in the
# same turns. Peak RSS and CPU time come from /usr/bin/time -v; the table
# (bench/.cache/import-N.csv, made once by bench/import_table.py) is read
# from the page cache after the first run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tavmake=$here/../build/tools/tavmake/tavmake
before=
rows=5000000
repeat=3
while [ $# -gt 0 ]; do
  case $1 in
    --tavmake) tavmake=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) echo "usage: bench/import.sh [--tavmake PATH] [--before PATH] [--rows N] [--repeat R]" >&2; exit 2 ;;
  esac
done
[ -x "$tavmake" ] || { echo "bench/import.sh: no tavmake at $tavmake (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench/import.sh: needs /usr/bin/time (Debian package time)" >&2; exit 1; }
mkdir -p "$here/.cache"
table=$here/.cache/import-$rows.csv
if [ ! -s "$table" ]; then
  /usr/bin/python3 "$here/import_table.py" "$rows" "$table.part"
  mv "$table.part" "$table"
fi
work=$(mktemp -d "$here/.cache/import-work-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# setting name, then the command line before DIR TABLE
settings="threads1 threads4 threads8"
[ -n "$before" ] && settings="before $settings"
run() {  # setting
  case $1 in
    before) set -- "$before" import ;;
    threads*) set -- "$tavmake" import --threads "${1#threads}" ;;
  esac
  rm -rf "$work/cat"
  /usr/bin/time -v -o "$work/time" "$@" "$work/cat" "$table" --id-column source_id -q
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  user=$(sed -n 's/.*User time (seconds): //p' "$work/time")
  sys=$(sed -n 's/.*System time (seconds): //p' "$work/time")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  echo "$rss $user $sys $wall"
}
for i in $(seq "$repeat"); do
  for s in $settings; do
    echo "$(run "$s")" >> "$work/$s"
  done
done

median() {  # column of a setting's file
  awk -v c="$2" '{ print $c }' "$work/$1" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "tavmake import, $rows rows with identifiers, medians of $repeat runs"
printf '%-9s %10s %8s %9s %9s %9s %12s\n' setting "peak KiB" "B/row" "user s" "sys s" "wall s" "rows/s wall"
for s in $settings; do
  rss=$(median "$s" 1); user=$(median "$s" 2); sys=$(median "$s" 3); wall=$(median "$s" 4)
  awk -v s="$s" -v r="$rss" -v u="$user" -v y="$sys" -v w="$wall" -v n="$rows" 'BEGIN {
    printf "%-9s %10d %8.1f %9.2f %9.2f %9.2f %12.0f\n", s, r, r * 1024 / n, u, y, w, n / w }'
done
