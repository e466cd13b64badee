#!/usr/bin/env bash
# The whole test suite again on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer.  Nothing recovers: the first report ends the
# program with a failure, which fails its test.  Leak detection stays on:
# the buffers that live for the whole run are reachable from globals and
# are not reported, so any report is a real leak (but for the font cache
# that fontconfig keeps until exit, suppressed in .ci/lsan.supp).
# Needs nothing from build/.
# The longest step.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${TAV_JOBS:-$(nproc 2>/dev/null || echo 2)}
# GCC leaves float-to-int overflow out of -fsanitize=undefined; ask for it.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=float-cast-overflow"
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan -j"$(nproc 2>/dev/null || echo 2)" --output-on-failure
