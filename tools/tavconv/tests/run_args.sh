#!/bin/sh
# tavconv runs the search with one row more than its -n: the argument words
# that reach tav, for a table of command lines.  A stand-in named tav, found
# through PATH as tavconv looks it up, prints the words it was given.
#   run_args.sh TAVCONV
tavconv=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\necho "$*" >&2\n' >"$work/tav"
chmod +x "$work/tav"

fail=0
# check 'WORDS TAV GETS' WORD...
check() {
  want=$1
  shift
  got=$(PATH="$work:$PATH" "$tavconv" --to csv -- tav "$@" 2>&1 >/dev/null)
  if [ "$got" != "$want" ]; then
    echo "FAIL: tav $*: tav got '$got', want '$want'"
    fail=1
  fi
}

# Sorted: 30 rows by default, so 31 are asked for, where tav's argument
# loop begins a turn (before everything, or after the last -n's word).
check '-n 31 -s 5 -c 10 20' -s 5 -c 10 20
check '-n 31 -h -s' -h -s
check '-c 10 20 -n 5 -n 6 -s' -c 10 20 -n 5 -s
check '-s -5 -n 3 -n 4 -v' -s -5 -n 3 -v
check '-n 31 -m -2 30 -s' -m -2 30 -s
check '-n 31 -s 5 -n' -s 5 -n
# -n taken by -f as its file, or -s taken by -n as its number: not the -n
# that counts (-n -s is 0, the default).
check '-n 31 -s 3 -f -n' -s 3 -f -n
check '-n -s -n 1001 -r 5' -n -s -r 5
# Beyond tav's upper limit of 1000: 1001 asked for, and tav says it keeps 1000.
check '-s -n 2000 -n 1001' -s -n 2000
# Unsorted: 1500 by default, which tav lowers to 1000.
check '-n 1001 -r 5 -c 10 20' -r 5 -c 10 20
# A positional query takes no option at all; help pages as they are.
check '10.5+20.3 5' 10.5+20.3 5
check '-x -n 3' -x -n 3
check '-help' -help
exit $fail
