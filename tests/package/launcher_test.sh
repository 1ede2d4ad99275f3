#!/usr/bin/env bash
# The menu entry's launcher, run as a menu would (another working folder, a home folder of the
# test's own) but without a display, so it is given a port and a folder to serve, which it hands
# on to the program: it makes the user's folder, links the system's php-cgi into it and starts
# the program there. Argument: the build's launcher, which starts the build's program.
set -euo pipefail
launcher="$1"
scratch="$(mktemp -d)"
pid=""
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT

system_php="$(command -v php-cgi)"
# A PATH with the tools the launcher uses and no php-cgi.
mkdir -p "$scratch/bin-without-php" "$scratch/elsewhere" "$scratch/served"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
for tool in mkdir ln; do
    ln -s "$(command -v "$tool")" "$scratch/bin-without-php/$tool"
done

fail() {
    echo "$case_name: $*" >&2
    [ ! -f "$scratch/out" ] || cat "$scratch/out" >&2
    exit 1
}

# True once the process has a handler for SIGTERM (bit 15 of its caught-signal mask).
catches_terminate() {
    local mask
    mask="$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)" || return 1
    [ -n "$mask" ] && (((0x$mask >> 14) & 1))
}

# start_launcher <folder the program should run in> <variable=value...>: runs the launcher
# with only the given environment and a port and a folder to serve, waits for the program to
# open its log in that folder, asks it to quit and checks it quit as asked (exit code 1) after
# saving its settings, those it was given among them, there.
start_launcher() {
    local folder="$1"
    shift
    rm -f "$folder/pelmora.log"
    (cd "$scratch/elsewhere" && exec env -i "$@" "$launcher" --port "$port" "$scratch/served") \
        </dev/null >"$scratch/out" 2>&1 &
    pid=$!
    # The program opens its log first and only then catches SIGTERM; a SIGTERM in between would
    # end it as the default action does, not as a Quit.
    for _ in $(seq 100); do
        if [ -f "$folder/pelmora.log" ] && catches_terminate "$pid"; then
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -f "$folder/pelmora.log" ] || fail "no pelmora.log in $folder"
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 1 ] || fail "the program ended with $status, not 1"
    [ -f "$folder/config.ini" ] || fail "no config.ini in $folder"
    grep -q "^defaud path $scratch/served\$" "$folder/config.ini" || fail "the folder given is not saved"
    [ -z "$(ls -A "$scratch/elsewhere")" ] || fail "files left in the folder it was started in"
}

case_name="first start from the menu: the folder and the link to php-cgi appear"
home="$scratch/home1"
mkdir -p "$home"
start_launcher "$home/.local/share/tolvex" HOME="$home" PATH="$(dirname "$system_php"):/usr/bin:/bin"
[ "$(readlink "$home/.local/share/tolvex/php/php-cgi")" = "$system_php" ] ||
    fail "php/php-cgi does not lead to $system_php"
case_name="second start: the folder and its settings are kept"
start_launcher "$home/.local/share/tolvex" HOME="$home" PATH="$(dirname "$system_php"):/usr/bin:/bin"
[ "$(readlink "$home/.local/share/tolvex/php/php-cgi")" = "$system_php" ] ||
    fail "php/php-cgi changed"

case_name="XDG_DATA_HOME names the folder; the user's own php/php-cgi is kept"
home="$scratch/home2"
mkdir -p "$home" "$scratch/data/tolvex/php"
printf '#!/bin/sh\n' >"$scratch/data/tolvex/php/php-cgi"
start_launcher "$scratch/data/tolvex" HOME="$home" XDG_DATA_HOME="$scratch/data" \
    PATH="$(dirname "$system_php"):/usr/bin:/bin"
[ ! -L "$scratch/data/tolvex/php/php-cgi" ] && [ "$(cat "$scratch/data/tolvex/php/php-cgi")" = "#!/bin/sh" ] ||
    fail "the user's php/php-cgi was replaced"
[ ! -e "$home/.local" ] || fail "a folder was made under HOME as well"

case_name="a relative XDG_DATA_HOME is ignored; without php-cgi no link is made"
home="$scratch/home3"
mkdir -p "$home"
start_launcher "$home/.local/share/tolvex" HOME="$home" XDG_DATA_HOME="data" \
    PATH="$scratch/bin-without-php"
[ ! -e "$home/.local/share/tolvex/php" ] || fail "a php folder was made without a php-cgi"

case_name="no HOME and no XDG_DATA_HOME: a refusal, nothing started"
status=0
(cd "$scratch/elsewhere" && exec env -i PATH=/usr/bin:/bin "$launcher") </dev/null >"$scratch/out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "ended with $status, not 2"
grep -q "HOME is not set" "$scratch/out" || fail "no explanation"
echo "the launcher: 5 passed, 0 failed"
