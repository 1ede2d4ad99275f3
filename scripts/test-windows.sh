#!/usr/bin/env bash
# Runs the Windows build's tests (build-win, made with cmake/mingw-w64.cmake) under Wine: a
# private Wine prefix inside the build folder, and one persistent wineserver for the whole run
# (without it every test program would start its own, at seconds each), ended afterwards.
# Usage: scripts/test-windows.sh <build folder> <parallel jobs>
set -euo pipefail

build=$(cd "${1:-build-win}" && pwd)
jobs=${2:-2}
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$WINEPREFIX"
# The server's output must not hold the caller's pipe open.
# (One already running for this prefix, from an earlier run, serves as well.)
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
fi
# The prefix's own services start with the first program and live on with the server: started
# here, they hold no test's output pipe open (a test whose pipe stays open never ends).
wine cmd /c exit </dev/null >/dev/null 2>&1

# A test that fails is run once more: under a loaded machine Wine now and then ends a program it
# was starting before the program's own code ran (a failure in a hundredth of a second, with no
# output at all). A test that fails twice fails the step, and the first failure's output stays
# in the log.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
