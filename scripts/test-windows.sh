#!/usr/bin/env bash
# Runs the Windows build's tests (build-win, made with cmake/mingw-w64.cmake) under Wine: a
# private Wine prefix inside the build folder, and one persistent wineserver for the whole run
# (without it every test program would start its own, at seconds each), ended afterwards.
# Usage: scripts/test-windows.sh <build folder> <parallel jobs>
set -euo pipefail

build=$(cd "${1:-build-win}" && pwd)
jobs=${2:-2}
export WINEPREFIX="$build/wineprefix"
# Wine's own error lines (its err class) stay on, all else off: a test that Wine could not start,
# or ended, then says why in the output ctest shows for it.
export WINEDEBUG=-all,err+all
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$WINEPREFIX"
# One run at a time on a prefix: two would share its wineserver, and the first to end would kill
# the other's programs with it. Only this script holds the lock (9>&- below): a program left
# running must not keep the next run waiting.
exec 9>"$WINEPREFIX.lock"
flock 9
# The server's output must not hold the caller's pipe open.
# (One already running for this prefix, from an earlier run, serves as well.)
wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
trap 'wineserver -k >/dev/null 2>&1 9>&- || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
fi
# The prefix's own services start with the first program and live on with the server: started
# here, they hold no test's output pipe open (a test whose pipe stays open never ends).
wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-

# Each test runs once: a test that fails under Wine is a fault to find like any other, and its
# output, Wine's error lines among it, is where finding it starts.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 9>&-
