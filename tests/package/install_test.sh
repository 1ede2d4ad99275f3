#!/usr/bin/env bash
# `make test-package`: the package built and installed in clean Debian 12 systems. A minimal
# system made with debootstrap is copied twice: in the first, a copy of the repository's files
# (what a clone holds, with their changes not yet committed) is built into the .deb with nothing
# but what `scripts/install-deps.sh package` installs, so a package the build needs and the
# script lacks fails here on any machine; in the second, apt installs that .deb, which brings
# the Qt libraries and php-cgi from the mirror; the installed program serves a page headless with
# -restore, the installed launcher serves a PHP page through the system's php-cgi from the
# user's own folder; apt removes the package again. Takes minutes, mostly downloads. Argument:
# the build folder the test's systems are made in. Runs as root (debootstrap, chroot, mount).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)"
mkdir -p "$1"
build="$(cd "$1" && pwd -P)"
started=$SECONDS
if [ "$(id -u)" -ne 0 ]; then
    echo "The package test makes a system with debootstrap and enters it with chroot: run it as root." >&2
    exit 1
fi

work="$build/package-test"
base="$work/base"            # the minimal system as debootstrap made it
builder="$work/builder"      # where the package is built
root="$work/root"            # where it is installed
checks=0

# Every process whose root is one of the test's systems: the build, the servers, a copy
# restarted after a fault, whatever a package's scripts left running.
end_processes_inside() {
    local process system
    for process in /proc/[0-9]*; do
        for system in "$builder" "$root"; do
            if [ "$process/root" -ef "$system" ]; then
                kill -KILL "${process#/proc/}" 2>/dev/null || true
            fi
        done
    done
}

# The mount points at or under the test's systems, deepest first.
mounts_inside() {
    awk -v work="$work" '$2 == work || index($2, work "/") == 1 { print $2 }' /proc/mounts | sort -r
}

# On every way out: nothing may stay mounted, or rm -rf would reach through into the mount.
clean_up() {
    local status=$?
    # A signal may arrive while a command's output goes to a log inside $work.
    exec 1>&3 2>&4
    end_processes_inside
    local mount_point
    for mount_point in $(mounts_inside); do
        umount "$mount_point" 2>/dev/null || umount -l "$mount_point" || true
    done
    if [ -n "$(mounts_inside)" ]; then
        echo "Still mounted under $work, left in place:" >&2
        mounts_inside >&2
        [ "$status" -ne 0 ] || status=1
    else
        rm -rf "$work"
    fi
    echo "the package test took $((SECONDS - started)) s"
    exit "$status"
}
exec 3>&1 4>&2
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A run that was killed outright may have left its system behind.
clean_leftovers() {
    end_processes_inside
    local mount_point
    for mount_point in $(mounts_inside); do
        umount -l "$mount_point"
    done
    rm -rf "$work"
}
clean_leftovers
mkdir -p "$work"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
pass() {
    checks=$((checks + 1))
    echo "ok: $*"
}

# eventually <tries, 0.2 s apart> <command...>: true as soon as the command is.
eventually() {
    local tries="$1"
    shift
    for _ in $(seq "$tries"); do
        if "$@"; then
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# inside_system <system> <command...>: runs a command in one of the test's systems with a clean
# environment.
inside_system() {
    local system="$1"
    shift
    chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy="$http_proxy"} "$@"
}
# inside <command...>: the same in the system the package is installed in.
inside() {
    inside_system "$root" "$@"
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# page_has <url> <text>: the page at url answers and contains text.
page_has() {
    local page
    page="$(curl -s --max-time 2 "$1")" && grep -qF "$2" <<<"$page"
}

# serve <name> [variable=value...] <command...>: starts the command in the test's system without
# a display, in a session of its own, its output in <name>.out; quit_server ends it.
server=""
serve() {
    local name="$1"
    shift
    setsid chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@" \
        </dev/null >"$work/$name.out" 2>&1 &
    server=$!
}
# quit_server <name>: SIGTERM, which the program takes as a confirmed Quit (exit code 1).
quit_server() {
    local status=0
    kill -TERM "$server"
    wait "$server" || status=$?
    server=""
    [ "$status" -eq 1 ] || fail "$1 ended with $status, not 1: $(cat "$work/$1.out")"
}

echo "Making a minimal Debian 12 in $base"
if ! debootstrap --variant=minbase bookworm "$base" >"$work/debootstrap.log" 2>&1; then
    tail -n 30 "$work/debootstrap.log" >&2
    fail "debootstrap"
fi
echo "  ($((SECONDS - started)) s)"
# The systems are thrown away: dpkg need not wait for each file to reach the disk, and apt
# needs no translated descriptions.
echo force-unsafe-io >"$base/etc/dpkg/dpkg.cfg.d/tolvex-test"
echo 'Acquire::Languages "none";' >"$base/etc/apt/apt.conf.d/99tolvex-test"
cp -a "$base" "$builder"
mv "$base" "$root"

# The repository's files, as a clone has them, built into the package with what the
# dependency script installs and nothing else.
mkdir -p "$builder/root/tolvex"
git -C "$repo" ls-files -z | tar -C "$repo" --null -T - -cf - | tar -C "$builder/root/tolvex" -xf -
mount -t proc proc "$builder/proc"
inside_system "$builder" apt-get update -qq >"$work/build.log" 2>&1 ||
    fail "apt-get update in the build system: $(tail -n 20 "$work/build.log")"
if ! inside_system "$builder" sh -c 'cd /root/tolvex && scripts/install-deps.sh package &&
        make package JOBS="$(nproc)"' >>"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    fail "make package in a clean system with the packages of scripts/install-deps.sh package"
fi
shopt -s nullglob
packages=("$builder"/root/tolvex/build-package/tolvex_*.deb)
shopt -u nullglob
[ ${#packages[@]} -eq 1 ] || fail "expected one tolvex_*.deb from the clean build, found ${#packages[@]}"
package="${packages[0]}"
umount "$builder/proc"
pass "the package builds from the repository's files in a clean system ($((SECONDS - started)) s)"

mount -t proc proc "$root/proc"  # the program reads /proc/self/exe

cp "$package" "$root/tmp/"
inside apt-get update -qq >"$work/apt.log" 2>&1 || fail "apt-get update: $(tail -n 20 "$work/apt.log")"
inside apt-get install -y -qq "/tmp/$(basename "$package")" >>"$work/apt.log" 2>&1 ||
    fail "apt-get install: $(tail -n 30 "$work/apt.log")"
echo "  installed ($((SECONDS - started)) s)"
for file in /usr/bin/tolvex /usr/lib/tolvex/tolvex-desktop /usr/share/applications/tolvex.desktop \
    /usr/share/icons/hicolor/scalable/apps/tolvex.svg /usr/share/doc/tolvex/README.md \
    /usr/share/doc/tolvex/LICENSE; do
    [ -f "$root$file" ] || fail "$file is not installed"
done
grep -qx 'Exec=/usr/lib/tolvex/tolvex-desktop' "$root/usr/share/applications/tolvex.desktop" ||
    fail "the menu entry does not start the launcher"
pass "the program, the launcher, the menu entry, the icon and the documents are installed"
for library in libqt6widgets6 libqt6gui6 libqt6core6 fonts-dejavu-core php-cgi; do
    inside dpkg-query -W -f='${Status}\n' "$library" 2>/dev/null | grep -q 'install ok installed' ||
        fail "$library did not come with the package"
done
pass "apt brought the Qt libraries, the fonts and php-cgi"

# The installed program, started in a folder with its settings, as from a terminal.
port="$(free_port)"
mkdir -p "$root/root/site/www"
echo '<html>served from the package</html>' >"$root/root/site/www/index.html"
echo '<?php echo "php says ", 6 * 7;' >"$root/root/site/www/hello.php"
config() {
    printf 'timeout 5\nsommeil 5\ndefaud path %s\nport %s\nmax clients 30\n' "$1" "$2"
    printf 'list forbidden false\nscripts false\nlanguage EN\n'
}
config /root/site/www "$port" >"$root/root/site/config.ini"
serve program sh -c 'cd /root/site && exec /usr/bin/tolvex -restore'
eventually 150 page_has "http://127.0.0.1:$port/" "served from the package" ||
    fail "the installed program served nothing on port $port: $(cat "$work/program.out")"
quit_server program
pass "the installed program serves a page headless with -restore and quits on SIGTERM"

# The installed launcher, as the menu runs it (here with -restore, which it hands on): the
# user's folder holds the settings, and PHP runs through the system's php-cgi linked there.
port="$(free_port)"
folder="$root/tmp/home/.local/share/tolvex"
mkdir -p "$folder"
config /root/site/www "$port" >"$folder/config.ini"
serve launcher HOME=/tmp/home sh -c 'cd / && exec /usr/lib/tolvex/tolvex-desktop -restore'
eventually 150 page_has "http://127.0.0.1:$port/hello.php" "php says 42" ||
    fail "no PHP page through the launcher on port $port: $(cat "$work/launcher.out")"
[ "$(readlink "$folder/php/php-cgi")" = /usr/bin/php-cgi ] || fail "php/php-cgi is not the system's"
[ -f "$folder/pelmora.log" ] || fail "no pelmora.log in the user's folder"
quit_server launcher
pass "the installed launcher serves PHP through the system's php-cgi from the user's folder"

inside apt-get remove -y -qq tolvex >>"$work/apt.log" 2>&1 || fail "apt-get remove: $(tail -n 20 "$work/apt.log")"
for file in /usr/bin/tolvex /usr/lib/tolvex/tolvex-desktop /usr/share/applications/tolvex.desktop \
    /usr/share/icons/hicolor/scalable/apps/tolvex.svg; do
    [ ! -e "$root$file" ] || fail "$file is still there after apt-get remove"
done
pass "apt-get remove takes the program and its files away"
echo "the package: $checks passed, 0 failed"
