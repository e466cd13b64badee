#!/usr/bin/env bash
# libtav as another program meets it: build/ installed into a scratch
# prefix, the header compiled on its own as C and as C++, and
# docs/libtav-example.c built against the install through find_package and
# through pkg-config (shared, and static from Libs.private), each build run
# on a tavmake catalogue and finding the stars build/tav finds.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${TAV_BUILD_DIR:-$root/build}
example=$root/docs/libtav-example.c

fail() {
  echo "75-libtav: $*" >&2
  exit 1
}
for f in "$build/tav" "$build/tools/tavmake/tavmake"; do
  [ -x "$f" ] || fail "$f is not built"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# Only the library's component: the whole install also puts files outside
# the prefix (tavserve's settings go to /etc).
cmake --install "$build" --prefix "$prefix" --component libtav

pcs=($(find "$prefix" -name tav.pc))
[ ${#pcs[@]} = 1 ] || fail "the install has no single tav.pc: ${pcs[*]}"
export PKG_CONFIG_PATH=$(dirname "${pcs[0]}")
libdir=$(pkg-config --variable=libdir tav)
[ "$(pkg-config --variable=prefix tav)" = "$prefix" ] || fail "tav.pc names another prefix"
for f in "$libdir/libtav.a" "$libdir/libtav.so" "$(pkg-config --variable=includedir tav)/tav/tav.h" \
  "$libdir/cmake/tav/tavConfig.cmake" "$libdir/cmake/tav/tavConfigVersion.cmake"; do
  [ -f "$f" ] || fail "the install has no $f"
done
grep -q 'Library soname: \[libtav\.so\.1\]' <<<"$(readelf -d "$libdir/libtav.so")" ||
  fail "libtav.so has no SONAME libtav.so.1: $(readelf -d "$libdir/libtav.so" | grep SONAME)"
[ "$(readlink "$libdir/libtav.so")" = libtav.so.1 ] || fail "libtav.so does not link to libtav.so.1"

# The header alone, strict, in both languages.
cd "$work"
echo '#include <tav/tav.h>' >header.c
cp header.c header.cpp
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags tav) -c header.c -o header-c.o
c++ -std=c++11 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags tav) -c header.cpp -o header-cxx.o

# find_package: tav::tav (the archive, as in the tree) and tav::tav_shared
# (the shared object), from a project that knows only C.
mkdir cmake-src
cat >cmake-src/CMakeLists.txt <<EOF
cmake_minimum_required(VERSION 3.16)
project(libtav_example C)
find_package(tav 1 REQUIRED)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
add_compile_options(-pedantic -Wall -Wextra -Werror)
add_executable(example-cmake "$example")
target_link_libraries(example-cmake PRIVATE tav::tav_shared)
add_executable(example-cmake-static "$example")
target_link_libraries(example-cmake-static PRIVATE tav::tav)
EOF
cmake -S cmake-src -B cmake-build -DCMAKE_PREFIX_PATH="$prefix" >cmake.log ||
  { cat cmake.log; fail "find_package(tav) failed"; }
grep -qx "tav_DIR:PATH=$libdir/cmake/tav" cmake-build/CMakeCache.txt || fail "find_package found another tav"
cmake --build cmake-build >>cmake.log || { cat cmake.log; fail "the CMake build of the example failed"; }
# pkg-config: the shared object, and a static program from Libs.private.
cc -std=c99 -pedantic -Wall -Wextra -Werror "$example" -o example-pc \
  $(pkg-config --cflags --libs tav) -Wl,-rpath,"$libdir"
cc -static -std=c99 "$example" -o example-pc-static $(pkg-config --static --cflags --libs tav)

for p in cmake-build/example-cmake example-pc; do
  grep -q 'Shared library: \[libtav\.so\.1\]' <<<"$(readelf -d $p)" || fail "$p does not load libtav.so.1"
done
for p in cmake-build/example-cmake-static example-pc-static; do
  ! grep -q 'Shared library: \[libtav\.so' <<<"$(readelf -d $p)" || fail "$p loads libtav.so"
done

"$build/tools/tavmake/tavmake" synth sky --stars 20000 --seed 1 --quiet
progs="cmake-build/example-cmake cmake-build/example-cmake-static example-pc example-pc-static"
# Two cones: one across ra 0, one around the south pole.
for cone in "10.0 +20.0 600" "200.0 -89.5 600"; do
  set -- $cone
  TAVDAT=sky "$build/tav" -c "$1 $2" -r "$3" >tav.out
  sed -nE 's/^([0-9]{5})([0-9]{5}) .*/\1-\2/p' tav.out | sort >want.ids
  n=$(wc -l <want.ids)
  # Below tav's limit of 1000 lines, so that it lists the whole cone.
  [ "$n" -gt 10 ] && [ "$n" -lt 1000 ] || fail "the cone $cone holds $n stars"
  for p in $progs; do
    ./$p sky "$1" "$2" "$3" >got.out 2>got.err || { cat got.err; fail "$p $cone failed"; }
    [ ! -s got.err ] || { cat got.err; fail "$p $cone wrote to stderr"; }
    [ "$(tail -1 got.out)" = "$n stars" ] || fail "$p $cone: $(tail -1 got.out), tav found $n"
    grep -E '^[0-9]{5}-[0-9]{5} ' got.out | cut -d' ' -f1 | sort >got.ids
    diff want.ids got.ids || fail "$p finds other stars than tav in the cone $cone"
    [ "$(wc -l <got.out)" = $((n + 1)) ] || fail "$p $cone printed lines that are not stars"
  done
done

# A failure: the library's message, status 1, nothing on stdout.
for p in $progs; do
  rc=0
  ./$p nosky 10 20 5 >got.out 2>got.err || rc=$?
  [ $rc = 1 ] && [ ! -s got.out ] && [ "$(cat got.err)" = "nosky/regions.bin: No such file or directory" ] ||
    { cat got.err; fail "$p on a missing catalogue: status $rc"; }
done
echo "75-libtav: the installed library builds and runs the example, by CMake and by pkg-config"
