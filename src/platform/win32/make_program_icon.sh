#!/usr/bin/env bash
# Makes tolvex.ico, the program's own icon (the window's, the taskbar's and the file's), from the
# globe the Linux menu entry shows (packaging/tolvex.svg): headless Chromium paints the SVG at
# 256 x 256 on a transparent background, and ImageMagick scales it to the sizes Windows asks for
# (16, 24, 32, 48 and 256, the last one kept as PNG). The file is kept in the repository; run
# this again only to change the picture. Needs chromium and imagemagick.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --default-background-color=00000000 --window-size=256,256 \
    --screenshot="$scratch/globe.png" "file://$here/../../../packaging/tolvex.svg" >/dev/null 2>&1
convert "$scratch/globe.png" -define icon:auto-resize=256,48,32,24,16 "$here/tolvex.ico"
