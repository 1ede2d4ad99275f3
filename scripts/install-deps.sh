#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the program need and the machine
# lacks. Safe to run again: it installs nothing that is already there. With the argument
# "windows": what the Windows program's build and its tests under Wine need instead.
set -euo pipefail

if [ "${1:-}" = windows ]; then
    # mingw-w64 with its posix-threads compilers, Wine (wine64 for 64-bit programs), the
    # display, window manager, tray and X tools the Windows window's tests use, zip, and nsis for the
    # installer; GoogleTest's sources (libgtest-dev) are built with mingw-w64.
    packages=(mingw-w64 wine wine64 xvfb xauth openbox trayer xdotool x11-utils imagemagick zip
        nsis cmake ninja-build make python3 curl libgtest-dev)
else
packages=(
    g++ cmake ninja-build make pkg-config
    libgtest-dev libgmock-dev
    php-cgi curl python3 chromium wget ffmpeg
    qt6-base-dev libgl-dev fonts-dejavu-core
    xvfb xauth xdotool trayer x11-utils openbox imagemagick
    clang libclang-rt-14-dev
    debootstrap dpkg-dev
)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing; run as root or install them: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
