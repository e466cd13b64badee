#!/usr/bin/env bash
# The bash completion of tav, tavmake and tavchart, as bash calls it: COMP_WORDS and
# COMP_CWORD set, the function registered for the command run, COMPREPLY
# read back.
#   completion.sh COMPLETION-FILE...
set -u
set -f  # the expected words hold -? and must not glob
for f in "$@"; do
  source "$f" || exit 1
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sky stars.d
touch queries.txt table.txt

pass=0 fail=0
# check 'EXPECTED WORDS' WORD... : completes the last word.
check() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local fn
  fn=$(complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  if [[ -z $fn ]]; then
    echo "FAIL: no completion registered for $1"
    fail=$((fail + 1))
    return
  fi
  "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  want=$(printf '%s\n' $want | sort | tr '\n' ' ')
  want=${want% }
  if [[ $got == "$want" ]]; then
    pass=$((pass + 1))
  else
    echo "FAIL: $* <TAB>: got '$got', want '$want'"
    fail=$((fail + 1))
  fi
}

# Output formats, sort columns, files, and the options themselves.
check '0 1 2 3' tav -p ''
check '2' tav -h -p 2
check '1 2 3 4 5 6 7 8 9 10 11 12 13' tav -s ''
check '1 10 11 12 13' tav -c 10 +20 -s 1
check '-1 -10 -11 -12 -13' tav -s -1
check 'queries.txt sky stars.d table.txt' tav -f ''
check 'queries.txt' tav -r 5 -f q
check '-h -help' tav -h
check '-e -e+' tav -e
check '' tav -n ''
check '' tav -g ''
check '-c -e -e+ -f -g -h -help -H -m -n -p -r -s -v -vv -?' tav -
# tavconv: formats, files, options, and the search after --.
check 'csv tsv votable' tavconv --to ''
check 'votable' tavconv --to v
check '--to=csv' tavconv --to=c
check 'queries.txt' tavconv --to csv q
check '' tavconv --limit ''
check '--to --radius --limit --help --version --' tavconv -
check 'mktemp' tavconv --to csv -- mktem
# tavmake: commands, directories, the table, and the options of each.
check 'synth import --help --version' tavmake ''
check 'sky stars.d' tavmake synth ''
check 'stars.d' tavmake import st
check 'queries.txt sky stars.d table.txt' tavmake import sky ''
check 'table.txt' tavmake import sky --host-order t
check '' tavmake synth sky ''
check '' tavmake synth sky --stars ''
check '--stars --seed' tavmake synth sky --s
check '--columns --header --id-column --set --ra-unit --mag-missing --skip-invalid --strict-precision --threads --memory --host-order --truth --quiet --help' tavmake import sky table.txt --
check '' tavmake import sky --threads ''
check 'table.txt' tavmake import sky --memory 1M t
check '' tavmake import sky --mag-missing ''
check 'hours' tavmake import sky table.txt --ra-unit h
check 'table.txt' tavmake import sky --id-column source_id t
check '--header --help --host-order' tavmake import sky table.txt --h
check '--quiet' tavmake synth sky --q
check 'table.txt' tavmake synth sky --truth = ta
check '' tavmake synth sky --stars = ''
check 'stars.d' tavmake synth --stars = 5 st
check '' tavmake import sky --columns ''
check 'table.txt' tavmake import sky --columns ra=RA t
check 'table.txt' tavmake synth sky --truth ta
check 'stars.d' tavmake synth --stars 5 st

# tavchart: formats, files, and its long options.
check 'svg png' tavchart --format ''
check 'table.txt' tavchart --png t
check 'queries.txt sky stars.d table.txt' tavchart --radius 15 ''
check '' tavchart --center ''
check '--no-grid' tavchart --no
check '--labels --limit' tavchart table.txt --l

# tavserve: a directory for --catalogue, no guess for numbers, its options.
check 'sky stars.d' tavserve --catalogue ''
check '--catalogue=sky' tavserve --catalogue=sk
check '' tavserve --port ''
check '--max-records --max-radius --max-connections --max-body --max-upload --max-upload-rows --max-jobs' tavserve --max
check '' tavserve --cache ''
check '--per-address --port --public-url' tavserve --p

echo "$pass passed, $fail failed"
((fail == 0))
