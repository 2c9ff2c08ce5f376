#!/usr/bin/env bash
# Installs what is missing, builds every configuration and passes every test:
# the Linux build under AddressSanitizer and UndefinedBehaviorSanitizer (unit, end-to-end, fault injection),
# the Linux release build, the 64-bit and the 32-bit Windows builds (unit and end-to-end tests under Wine)
# and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

tools/install-deps.sh

step() { printf '\n==== %s ====\n' "$*"; }

step "Linux build with sanitizers"
cmake --preset linux-test >/dev/null
cmake --build --preset linux-test -j "$jobs"
ctest --preset linux-test -j "$jobs"

step "Linux release build"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$jobs"
ctest --preset linux-release -j "$jobs" -R '^unit$'

step "Windows build (MinGW-w64, static) and its tests under Wine"
export WINEPREFIX="$root/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# One wineserver for the whole run: without it every start waits for the server to come and go.
wineboot -i >/dev/null 2>&1 || true
wineserver -p || true   # already running after wineboot: fine
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset windows

step "32-bit Windows build (MinGW-w64 for i686, static) and the same tests under Wine"
# The same 64-bit prefix runs 32-bit programs through Wine's 32-bit part (package wine32).
cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 -j "$jobs"
ctest --preset windows-x86
wineserver -k >/dev/null 2>&1 || true
trap - EXIT

step "Windows build with the second toolchain (clang for MinGW-w64): compiles with warnings as errors"
cmake --preset windows-clang >/dev/null
cmake --build --preset windows-clang -j "$jobs"

if [ -x fuzz/run.sh ]; then
  step "Fuzz targets"
  fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi

step "All tests passed"
