#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages a task needs and the machine lacks. Safe to run
# again: it installs nothing that is already there, and waits for another apt or dpkg that
# holds the package lock instead of failing.
#
#   scripts/install-deps.sh run       building and running the program (`make run`); the Qt
#                                     window's packages only where a display is at hand
#   scripts/install-deps.sh package   building the Debian package (`make package`)
#   scripts/install-deps.sh test      everything `make test` calls (the default)
#   scripts/install-deps.sh windows   the Windows program's build and its tests under Wine
#   scripts/install-deps.sh wordpress WordPress served by the program (`make test-wordpress`)
set -euo pipefail

task="${1:-test}"

# What running needs: the compiler and build tools, zlib and brotli for compressed answers and
# zipped folders, OpenSSL for HTTPS and the password hash, the QR code library for the
# address's QR code, and php-cgi for the sample's PHP pages.
run_packages=(g++ cmake ninja-build make pkg-config zlib1g-dev libbrotli-dev libssl-dev
    libqrcodegencpp-dev php-cgi)
# The Qt 6 window and the font it draws its text in.
window_packages=(qt6-base-dev libgl-dev fonts-dejavu-core)
# What making the Debian package adds: CPack's deb generator calls dpkg-shlibdeps and file.
package_tools=(dpkg-dev file)
# What testing needs beyond those: GoogleTest, the real clients (curl, wget, python3, headless
# Chromium, ffmpeg for the video it seeks, unzip for the zipped folders, openssl's command line
# for the HTTPS certificate and its protocol versions), the desktop session under Xvfb with
# its window manager, tray and X tools, zbarimg that reads the QR codes shown and xclip that
# reads the clipboard, clang with its sanitizer and fuzzer runtimes, clang-format for the
# format check, iproute2 for the loopback of the first start's own network namespace,
# debootstrap for the package test's clean system, and the benchmark's load
# generator and the servers it compares against (bench/run.py: wrk, lighttpd, nginx, and
# php-fpm behind nginx for the PHP pages).
test_packages=(
    libgtest-dev libgmock-dev
    curl wget python3 chromium ffmpeg unzip openssl iproute2
    xvfb xauth xdotool trayer x11-utils openbox imagemagick zbar-tools xclip
    clang libclang-rt-14-dev clang-format
    debootstrap
    wrk lighttpd nginx-light php8.2-fpm
)
# The Windows build: mingw-w64 with its posix-threads compilers and its zlib (no brotli there),
# Wine (wine64 for 64-bit programs), the display, window manager, tray and X tools the Win32
# window's tests use (zbarimg reads the QR code shown, xclip the clipboard), zip, and nsis for
# the installer; GoogleTest's sources (libgtest-dev) are built with mingw-w64.
# fonts-wine gives Wine the Tahoma the window's dialog font maps to (its width is what real
# Windows shows); locales makes the locales below.
windows_packages=(mingw-w64 libz-mingw-w64-dev wine wine64 xvfb xauth openbox trayer xdotool
    x11-utils imagemagick zbar-tools xclip zip nsis cmake ninja-build make python3 curl
    libgtest-dev fonts-wine locales)
# The locales the Windows tests start Wine in: Wine takes the system code page from the locale of
# its process (1252, 1250, 1251, 932, and UTF-8 for Hindi, which has no code page of its own),
# and reads Linux file names in that locale's character set, which must exist for names outside
# ASCII to reach the program whole.
windows_locales=(en_US pl_PL ru_RU ja_JP hi_IN)
# Source packages the Windows build compiles with mingw-w64, which Debian packages for Linux
# only: the QR code library (its build fetches it with apt-get source).
windows_source_packages=(qr-code-generator)

# WordPress behind the program: Debian's WordPress and the theme it installs with, the database
# server the test starts on a private socket, PHP's MySQL driver for php-cgi, and the driver's
# python3 (curl to try a step by hand).
wordpress_packages=(wordpress wordpress-theme-twentytwentythree mariadb-server php8.2-mysql
    php-cgi python3 curl)

display_available() {
    [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

# Makes the source packages known to apt: where the machine lists only binary packages, a
# deb-src entry beside each of its Debian entries.
source_packages_known() {
    local package
    for package in "$@"; do
        apt-cache showsrc "$package" 2>/dev/null | grep -q '^Package:' || return 1
    done
}

add_source_entries() {
    local listed=/etc/apt/sources.list.d/tolvex-deb-src.sources
    local file
    : >"$listed.new"
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && [ "$file" != "$listed" ] || continue
        sed -n '/^Types:/!{p;d}; /\bdeb\b/{s/^Types:.*/Types: deb-src/;p}' "$file" >>"$listed.new"
        printf '\n' >>"$listed.new"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/tolvex-deb-src.list
    fi
    mv "$listed.new" "$listed"
}

case "$task" in
    run)
        packages=("${run_packages[@]}")
        if display_available; then
            packages+=("${window_packages[@]}")
        fi
        ;;
    package) packages=("${run_packages[@]}" "${window_packages[@]}" "${package_tools[@]}") ;;
    test)
        packages=("${run_packages[@]}" "${window_packages[@]}" "${package_tools[@]}"
            "${test_packages[@]}")
        ;;
    windows) packages=("${windows_packages[@]}") ;;
    wordpress) packages=("${wordpress_packages[@]}") ;;
    *)
        echo "usage: $0 [run|package|test|windows|wordpress]" >&2
        exit 2
        ;;
esac

sources=()
if [ "$task" = windows ]; then
    sources=("${windows_source_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
sources_missing=false
if [ ${#sources[@]} -gt 0 ] && ! source_packages_known "${sources[@]}"; then
    sources_missing=true
fi
locales_missing=()
if [ "$task" = windows ]; then
    for locale in "${windows_locales[@]}"; do
        locale -a 2>/dev/null | grep -qix "$locale.utf-\\?8" || locales_missing+=("$locale")
    done
fi
make_locales() {
    local locale
    for locale in "${locales_missing[@]}"; do
        localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
    done
}
if [ ${#missing[@]} -eq 0 ] && ! $sources_missing; then
    if [ ${#locales_missing[@]} -gt 0 ]; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "Missing, to be made as root: the locales ${locales_missing[*]}" >&2
            exit 1
        fi
        make_locales
    fi
    exit 0
fi

echo "Installing: ${missing[*]} ${sources[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing, to be installed as root: ${missing[*]} ${sources[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# How long to wait for another apt or dpkg (an unattended upgrade, a second make) to let go of
# the package lock.
lock_patience=900
# apt-get with the wait for dpkg's lock; "apt-get update" takes the lock of the package lists,
# which that option does not cover in every apt version: a failure naming a lock is tried again
# until the patience runs out.
apt_get() {
    local started=$SECONDS output status
    while :; do
        status=0
        output="$(apt-get -o DPkg::Lock::Timeout="$lock_patience" "$@" 2>&1)" || status=$?
        if [ "$status" -eq 0 ]; then
            [ -z "$output" ] || printf '%s\n' "$output"
            return 0
        fi
        if ! grep -qiE 'could not get lock|unable to lock|is another process using it' <<<"$output" ||
            [ $((SECONDS - started)) -ge "$lock_patience" ]; then
            printf '%s\n' "$output" >&2
            return "$status"
        fi
        echo "Waiting for another package manager to finish..." >&2
        sleep 5
    done
}

if $sources_missing; then
    echo "Listing the source packages: ${sources[*]}"
    add_source_entries
fi
apt_get update -qq
if [ ${#missing[@]} -gt 0 ]; then
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
if $sources_missing && ! source_packages_known "${sources[@]}"; then
    echo "apt knows no source package among: ${sources[*]}" >&2
    exit 1
fi
make_locales
