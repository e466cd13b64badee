#!/usr/bin/env bash
# tavmatch's completion as bash calls it: COMP_WORDS and COMP_CWORD set,
# _tavmatch run, COMPREPLY compared with the words expected.
#   completion.sh tavmatch.bash
set -u
source "$1" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sky
touch src.csv src.fits
fail=0 pass=0
check() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tavmatch
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  want=$(printf '%s\n' $want | sort | tr '\n' ' ')
  if [[ $got == "$want" ]]; then
    pass=$((pass + 1))
  else
    echo "FAIL: $* <TAB>: got '$got', want '$want'"
    fail=$((fail + 1))
  fi
}
check 'csv tsv votable fits' tavmatch --to ''
check 'fits' tavmatch --from f
check 'ecsv' tavmatch --from e
check '--to=csv' tavmatch --to=c
check 'matched all' tavmatch --join ''
check 'sky' tavmatch --catalogue ''
check '' tavmatch --threads ''
check '--best' tavmatch --be
check '--radius --ra' tavmatch --ra
check 'src.csv src.fits' tavmatch --radius 2arcsec src
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
