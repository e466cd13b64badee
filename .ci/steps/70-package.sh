#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from build/,
# installed with dpkg, its tav run against a catalogue built by build/'s
# tavmake and compared with build/tav, its man pages and completion used,
# and removed again.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${TAV_BUILD_DIR:-$root/build}

# CI runs as root: there the step is required, elsewhere it may be skipped.
if [ "$(id -u)" != 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "70-package: FAILED, dpkg -i needs root and CI must install the package" >&2
    exit 1
  fi
  echo "70-package: SKIPPED, dpkg -i needs root (the package was not checked)" >&2
  exit 0
fi
for f in "$build/tav" "$build/tools/tavmake/tavmake"; do
  [ -x "$f" ] || { echo "70-package: $f is not built" >&2; exit 1; }
done

# The package is installed for the whole machine: one checkout's run at a
# time installs it (another test.sh on the same machine waits, up to 20
# minutes).
exec 9>/tmp/tav-70-package.lock
flock -w 1200 9 || { echo "70-package: another run holds /tmp/tav-70-package.lock" >&2; exit 1; }

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -r tav >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "70-package: $*" >&2
  exit 1
}

rm -f "$build"/tav_*.deb
(cd "$build" && timeout 900 cpack -G DEB)
debs=("$build"/tav_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} = 1 ] || fail "cpack made no single tav_*.deb"
deb=${debs[0]}
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

dpkg -i "$deb"
installed=1
for f in /usr/bin/tav /usr/bin/tavmake /usr/share/man/man1/tav.1 \
  /usr/share/man/man1/tavmake.1 /usr/share/bash-completion/completions/tav \
  /usr/share/bash-completion/completions/tavmake \
  /usr/bin/tavconv /usr/share/man/man1/tavconv.1 /usr/share/bash-completion/completions/tavconv \
  /usr/bin/tavchart /usr/share/man/man1/tavchart.1 /usr/share/bash-completion/completions/tavchart \
  /usr/share/doc/tav/copyright; do
  [ -e "$f" ] || fail "the package did not install $f"
done
# tavserve, when built, comes with its page, unit and settings, and serves.
if [ -x "$build/tools/tavserve/tavserve" ]; then
  for f in /usr/bin/tavserve /usr/share/man/man1/tavserve.1 /lib/systemd/system/tavserve.service \
    /etc/default/tavserve /usr/share/bash-completion/completions/tavserve; do
    [ -e "$f" ] || [ -e "/usr$f" ] || fail "the package did not install $f"
  done
  grep -qx 'ExecStart=/usr/bin/tavserve --catalogue ${TAVSERVE_CATALOGUE} $TAVSERVE_OPTIONS' \
    /usr/lib/systemd/system/tavserve.service /lib/systemd/system/tavserve.service 2>/dev/null ||
    fail "tavserve.service does not start /usr/bin/tavserve"
  grep -q '^tavserve ' <<<"$(/usr/bin/tavserve --version)" || fail "tavserve --version"
fi
# The search program needs nothing beyond the C and C++ runtimes (it is
# linked statically unless built with -DTAV_STATIC=OFF).
if ! grep -q 'statically linked' <<<"$(file -b /usr/bin/tav)" &&
  grep -v -E 'linux-vdso|ld-linux|lib(c|m|stdc\+\+|gcc_s)\.so' <<<"$(ldd /usr/bin/tav)" >/dev/null; then
  ldd /usr/bin/tav
  fail "/usr/bin/tav links a library beyond the standard ones"
fi

# The installed tav, against a fresh catalogue, prints what build/tav does.
"$build/tools/tavmake/tavmake" synth "$work/sky" --stars 20000 --seed 1
export TAVDAT=$work/sky TAVBIN=$work/sky
cd "$work"
printf '18 36 56.3 -10 47 01\n# a comment\n266.4-29\nquit\n' >queries.txt
n=0
run_both() {
  n=$((n + 1))
  local rc_i=0 rc_b=0
  /usr/bin/tav "$@" <queries.txt >inst.out 2>inst.err || rc_i=$?
  "$build/tav" "$@" <queries.txt >build.out 2>build.err || rc_b=$?
  if ! cmp -s inst.out build.out || ! cmp -s inst.err build.err || [ $rc_i != $rc_b ]; then
    diff build.out inst.out || true
    fail "installed tav differs from build/tav for: tav $*"
  fi
}
run_both
run_both -h -c 266.4 -29.0 -r 120 -s 5 -n 5
run_both -r 90 -s -n 3 -p 1 -h
run_both -h -g 5708 -s -5 -n 4
run_both -s 14 -c 1 +2

# And finds the stars: the sorted cone search above, line by line.
/usr/bin/tav -h -c 266.4 -29.0 -r 120 -s 5 -n 5 >cone.out
head -1 cone.out | grep -qx "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa" ||
  fail "no header line"
sed -n 2p cone.out | grep -qx '#          266.40000 -29.00000 ' || fail "no position line"
stars=$(grep -cE '^[0-9]{10} [0-9]{3}\.[0-9]{5} [-+][0-9]{2}\.[0-9]{5} .*;' cone.out || true)
[ "$stars" = 5 ] || { cat cone.out; fail "the cone search printed $stars star lines, not 5"; }
sort -k5,5n -s <(tail -n +3 cone.out) | cmp -s - <(tail -n +3 cone.out) || fail "not sorted by magnitude"
/usr/bin/tav >usage.out && grep -q '^	tav -option parameter$' usage.out || fail "no usage text"
grep -q '^  tavmake synth DIR' <<<"$(/usr/bin/tavmake --help)" || fail "no tavmake usage"
/usr/bin/tavconv --to csv -- /usr/bin/tav -c 266.4 -29.0 -r 120 -s 5 -n 5 >conv.csv
[ "$(grep -c '^1,True,[0-9]\{5\}-[0-9]\{5\},' conv.csv)" = 5 ] || { cat conv.csv; fail "tavconv's run of tav"; }
# The packaged tavchart draws the search above, as SVG and as PNG.
/usr/bin/tavchart cone.out -o cone.svg && grep -q '^<svg ' cone.svg || fail "tavchart drew no SVG"
/usr/bin/tavchart cone.out --png cone.png && [ "$(head -c 8 cone.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
  fail "tavchart wrote no PNG"

# libtav: the archive, libtav.so.1, the header, tav.pc and the CMake
# package; the example built against them by pkg-config and by
# find_package (tav::tav_shared, libtav.so.1) finds what /usr/bin/tav finds.
pc=$(dpkg -L tav | grep '/pkgconfig/tav\.pc$') || fail "the package has no tav.pc"
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/libtav.a" "$libdir/libtav.so" "$libdir/libtav.so.1" /usr/include/tav/tav.h \
  "$libdir/cmake/tav/tavConfig.cmake" "$libdir/cmake/tav/tavConfigVersion.cmake"; do
  [ -e "$f" ] || fail "the package did not install $f"
done
grep -qx 'prefix=/usr' "$pc" || fail "tav.pc: $(grep '^prefix=' "$pc")"
# The package's tav.pc and CMake package ahead of any earlier install's
# below /usr/local.
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tav)
cc "$root/docs/libtav-example.c" -o example-pc $flags || fail "no pkg-config build of the example"
mkdir cmake-src
printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(libtav_example C)' \
  'find_package(tav 1 REQUIRED)' "add_executable(example \"$root/docs/libtav-example.c\")" \
  'target_link_libraries(example PRIVATE tav::tav_shared)' >cmake-src/CMakeLists.txt
{ cmake -S cmake-src -B cmake-build -DCMAKE_PREFIX_PATH=/usr && cmake --build cmake-build; } >cmake.log ||
  { cat cmake.log; fail "no find_package build of the example"; }
grep -qx "tav_DIR:PATH=$libdir/cmake/tav" cmake-build/CMakeCache.txt || fail "find_package found another tav"
/usr/bin/tav -c "10.0 +20.0" -r 600 | sed -nE 's/^([0-9]{5})([0-9]{5}) .*/\1-\2/p' | sort >want.ids
[ -s want.ids ] || fail "no stars in the example's cone"
for p in example-pc cmake-build/example; do
  lib=$(ldd $p | sed -n 's/^\tlibtav\.so\.1 => \([^ ]*\) .*/\1/p')
  [ "$(readlink -f "$lib")" = "$(readlink -f "$libdir/libtav.so.1")" ] || fail "$p loads libtav.so.1 from '$lib'"
  ./$p "$TAVDAT" 10.0 +20.0 600 >example.out || fail "$p failed"
  grep -E '^[0-9]{5}-[0-9]{5} ' example.out | cut -d' ' -f1 | sort | cmp -s - want.ids ||
    fail "$p finds other stars than /usr/bin/tav"
  [ "$(tail -1 example.out)" = "$(wc -l <want.ids) stars" ] || fail "$p: $(tail -1 example.out)"
done
cd "$root"

# The man pages, through man itself.
export MANWIDTH=80 LC_ALL=C.UTF-8
pages="tav tavmake tavconv tavchart"
[ -e /usr/share/man/man1/tavserve.1 ] && pages="$pages tavserve"
for p in $pages; do
  # An earlier `cmake --install` under /usr/local may come first in the
  # search path; the package's page must be among those found.
  grep -qx /usr/share/man/man1/$p.1 <<<"$(man -aw $p)" || fail "man -aw $p: $(man -aw $p 2>&1)"
  man $p >/dev/null 2>&1 || fail "man $p failed"
  man -l /usr/share/man/man1/$p.1 >"$work/$p.txt" 2>"$work/$p.err"
  [ ! -s "$work/$p.err" ] || { cat "$work/$p.err"; fail "man -l $p.1 warned"; }
  grep -q '^EXAMPLES' "$work/$p.txt" || fail "man $p shows no EXAMPLES"
done
grep -q 'TAVBIN' "$work/tav.txt" || fail "man tav does not tell of TAVBIN"

# The completion, as bash-completion loads it on demand.
out=$(bash -c 'source /usr/share/bash-completion/bash_completion
  for c in tav tavmake tavchart tavserve; do _completion_loader $c; complete -p $c; done
  COMP_WORDS=(tav -p ""); COMP_CWORD=2; _tav; echo "${COMPREPLY[*]}"')
echo "$out"
grep -qx 'complete -F _tav tav' <<<"$out" || fail "bash-completion does not load tav's completion"
grep -qx 'complete -F _tavmake tavmake' <<<"$out" || fail "bash-completion does not load tavmake's"
grep -qx 'complete -F _tavchart tavchart' <<<"$out" || fail "bash-completion does not load tavchart's"
grep -qx 'complete -F _tavserve tavserve' <<<"$out" || fail "bash-completion does not load tavserve's"
grep -qx '0 1 2 3' <<<"$out" || fail "tav -p <TAB> does not offer the formats"
# tavconv's, and after "--" the completion of the search it runs.
out=$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader tavconv; complete -p tavconv
  COMP_WORDS=(tavconv --to ""); COMP_CWORD=2; _tavconv; echo "${COMPREPLY[*]}"
  COMP_WORDS=(tavconv --to csv -- tav -p ""); COMP_CWORD=6
  COMP_LINE="tavconv --to csv -- tav -p "; COMP_POINT=${#COMP_LINE}; _tavconv; echo "${COMPREPLY[*]}"')
echo "$out"
grep -qx 'complete -F _tavconv tavconv' <<<"$out" || fail "bash-completion does not load tavconv's"
grep -qx 'csv tsv votable' <<<"$out" || fail "tavconv --to <TAB> does not offer the formats"
[ "$(grep -cx '0 1 2 3' <<<"$out")" = 1 ] || fail "tavconv -- tav -p <TAB> does not complete as tav"

dpkg -r tav
installed=0
[ ! -e /usr/bin/tav ] || fail "dpkg -r left /usr/bin/tav"
[ ! -e /usr/share/man/man1/tav.1 ] || fail "dpkg -r left tav.1"
[ ! -e "$libdir/libtav.so.1" ] && [ ! -e "$pc" ] || fail "dpkg -r left libtav"
echo "70-package: the package installs, works and removes"
