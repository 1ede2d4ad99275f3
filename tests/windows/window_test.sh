#!/usr/bin/env bash
# The Win32 window of the Windows program, under Wine on a virtual X display (window_test.py says
# what it checks). Builds the probe that looks at the window from outside, then runs the test.
#
# Usage: tests/windows/window_test.sh TOLVEX_EXE [--screenshot PNG] [--french-screenshot PNG]
#   TOLVEX_EXE  the program built for Windows with its Win32 window (TOLVEX_WIN32_WINDOW=ON)
#   PNG         where to save a picture of the running window (docs/window-win32.png), and of
#               the first start's in French (docs/window-win32-fr.png)
# Needs wine, Xvfb, openbox, trayer, xdotool, xwininfo, xprop, import (ImageMagick), fonts-wine's
# Tahoma and the mingw-w64 C++ compiler (MINGW_CXX, x86_64-w64-mingw32-g++-posix by default).
# Exits 0 when all holds, 77 when a tool is missing, 1 otherwise; within two minutes.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
    sed -n '2,12p' "${BASH_SOURCE[0]}" >&2
    exit 2
fi
program="$1"
shift
if [ ! -f "$program" ]; then
    echo "no program at $program: build it for Windows first" >&2
    exit 2
fi

compiler="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$compiler" >/dev/null; then
    compiler=x86_64-w64-mingw32-g++
fi
if ! command -v "$compiler" >/dev/null; then
    echo "missing: the mingw-w64 C++ compiler" >&2
    exit 77
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$compiler" -std=c++20 -O1 -Wall -Wextra -Werror -municode -static \
    -o "$scratch/window_probe.exe" "$here/window_probe.cpp" -lgdi32 -lshell32

python3 "$here/window_test.py" "$program" "$scratch/window_probe.exe" "$@"
