#!/usr/bin/env bash
# The two programs on the hosts they are for: Tav_Lum.exe, built for 32-bit
# Windows and run under Wine, and tav, built for big-endian s390x Linux and
# run under qemu-user.  Both run the shared end-to-end suite, then the
# checks that only those hosts can show.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${TAV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The catalogue cases and the platform checks need build/'s tavmake: without
# it the step would check much less, so it fails before building anything.
tavmake=""
for m in build/tools/tavmake/tavmake build/tavmake; do
  if [ -x "$m" ]; then tavmake=$m; break; fi
done
if [ -z "$tavmake" ]; then
  echo "30-cross: needs tavmake (build/tools/tavmake/tavmake): build build/ first" >&2
  exit 1
fi

if [ ! -x build/tav_fingerprint ]; then
  echo "30-cross: needs build/tav_fingerprint: build build/ first" >&2
  exit 1
fi

for b in mingw:mingw-i686 s390x:s390x-linux; do
  dir=build-${b%%:*}
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/${b#*:}.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_TESTS=OFF -DTAV_TOOLS=OFF
  cmake --build "$dir" -j"$jobs" --target tav Tav_Lum tav_fingerprint
done

# A Wine prefix of this run's own, and one server kept up for the whole
# step: without it every program starts and stops its own (about 3 s each).
# The server comes first, so that the services wineboot starts stay up with
# it and hold none of the pipes through which the tests read a program.
WINEPREFIX=$(mktemp -d /tmp/tav-wine.XXXXXX)
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
wineserver -p </dev/null >/dev/null 2>&1
timeout 300 wineboot -i </dev/null >/dev/null 2>&1

# The catalogue's fingerprint hashes the files' bytes: the same text on a
# big-endian host and on 32-bit Windows as here.
echo "== fingerprint on every host"
fp_dir=$(mktemp -d)
"$tavmake" synth "$fp_dir/sky" --stars 2000 --seed 7 --quiet
fp_native=$(build/tav_fingerprint "$fp_dir/sky")
fp_s390x=$(qemu-s390x build-s390x/tav_fingerprint "$fp_dir/sky")
fp_win=$(cd "$fp_dir/sky" && wine "$OLDPWD/build-mingw/tav_fingerprint.exe" . </dev/null | tr -d '\r')
rm -rf "$fp_dir"
if [ "$fp_s390x" != "$fp_native" ] || [ "$fp_win" != "$fp_native" ]; then
  echo "fingerprints differ: native $fp_native, s390x $fp_s390x, Windows $fp_win" >&2
  exit 1
fi
echo "PASS fingerprint $fp_native [native, s390x, Windows]"

echo "== e2e: Tav_Lum.exe under Wine"
timeout 600 /usr/bin/python3 tests/e2e/run.py --variant win --prog build-mingw/Tav_Lum.exe \
  --runner wine --crlf --tavmake "$tavmake"
echo "== e2e: s390x tav under qemu"
timeout 600 /usr/bin/python3 tests/e2e/run.py --variant unix --prog build-s390x/tav \
  --runner qemu-s390x --tavmake "$tavmake"

echo "== platform checks"
timeout 600 /usr/bin/python3 tests/e2e/platform_checks.py --unix build/tav --win build/Tav_Lum \
  --tavmake "$tavmake" --wine-exe build-mingw/Tav_Lum.exe --s390x build-s390x/tav
