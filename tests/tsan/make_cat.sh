#!/bin/sh
# The catalogue of the threads test: a tavmake synth sky and a source map
# beside it naming stars 1 to 3 of every region: star 1 "s<region>-1",
# stars 2 and 3 both "s<region>-2"; with INDEX_MAP, its index beside it.
#   make_cat.sh TAVMAKE DIR STARS SEED [INDEX_MAP]   (DIR is replaced)
set -e
[ $# -eq 4 ] || [ $# -eq 5 ] || { echo "usage: make_cat.sh TAVMAKE DIR STARS SEED [INDEX_MAP]" >&2; exit 2; }
rm -rf "$2"
"$1" synth "$2" --stars "$3" --seed "$4" --quiet
regions=$(($(wc -c < "$2/regions.bin") / 24))
awk -v n="$regions" 'BEGIN {
  print "region\tnumber\trow\tsource_id"
  for (r = 1; r <= n; r++) for (k = 1; k <= 3; k++) print r "\t" k "\t" ++row "\ts" r "-" (k < 3 ? k : 2)
}' > "$2/ids.tsv"
[ $# -eq 4 ] || "$5" "$2"
