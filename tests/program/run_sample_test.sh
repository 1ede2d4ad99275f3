#!/usr/bin/env bash
# `make run PORT=... [FOLDER=...]`: the sample script serves the sample folder (or the folder it
# is given, with scripts off) on the port it is given.
# Arguments: the repository and the build folder.
set -euo pipefail
repo="$1"
build="$2"
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
export TOLVEX_RUN_FOLDER="$(mktemp -d)"
pid=""
# The script and the program it starts form a process group of their own, ended as one.
end_server() {
    if [ -n "$pid" ]; then
        kill -TERM -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
    fi
}
trap 'end_server; rm -rf "$TOLVEX_RUN_FOLDER" "$TOLVEX_RUN_FOLDER.out" 2>/dev/null || true' EXIT

# serve <current folder> <port> [folder]: starts the script there, without a display.
serve() {
    local here="$1"
    shift
    setsid sh -c 'cd "$0" && exec "$@"' "$here" env -u DISPLAY -u WAYLAND_DISPLAY \
        "$repo/scripts/run-sample.sh" "$build" "$@" </dev/null >"$TOLVEX_RUN_FOLDER.out" 2>&1 &
    pid=$!
}
# answers <url>: the page answers within 10 s; its text in $page.
answers() {
    for _ in $(seq 100); do
        if page="$(curl -s --max-time 2 "$1")" && [ -n "$page" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "nothing served at $1:" >&2
    cat "$TOLVEX_RUN_FOLDER.out" >&2
    return 1
}

port="$(free_port)"
serve "$repo" "$port"
answers "http://127.0.0.1:$port/files/notes.txt"
grep -q "A plain text file" <<<"$page"
grep -q "^port $port\$" "$TOLVEX_RUN_FOLDER/config.ini"
# The sample pages through php-cgi: the guest book's post, its redirect and its session; an
# upload; the parameters page.
base="http://127.0.0.1:$port"
jar="$TOLVEX_RUN_FOLDER/jar"
page="$(curl -s -L -b "$jar" -c "$jar" --data-urlencode "name=Ada" \
    --data-urlencode "comment=hello world & more" "$base/form.php")"
grep -q "<b>Ada</b>:" <<<"$page"
grep -q "hello world &amp; more" <<<"$page"
sum="$(sha256sum "$repo/www/globe.gif" | cut -c1-64)"
# Each answer is taken whole before it is searched: a grep that stops at its match would end
# curl with a broken pipe, which pipefail counts as a failure.
page="$(curl -s -F note=n -F "file=@$repo/www/globe.gif" "$base/upload.php")"
grep -q "SHA-256: $sum" <<<"$page"
page="$(curl -s "$base/params.php?a=1+2&b=%26")"
grep -q "<li>b = &amp;</li>" <<<"$page"
end_server

# A folder of the user's own, named relative to the current folder: served, scripts off.
own="$TOLVEX_RUN_FOLDER/own folder"
mkdir -p "$own"
echo "my own file" >"$own/mine.txt"
printf 'echo ran\n' >"$own/run.bat"
port="$(free_port)"
serve "$TOLVEX_RUN_FOLDER" "$port" "own folder"
answers "http://127.0.0.1:$port/mine.txt"
grep -q "my own file" <<<"$page"
grep -q "^defaud path $own\$" "$TOLVEX_RUN_FOLDER/config.ini"
grep -q "^scripts false\$" "$TOLVEX_RUN_FOLDER/config.ini"
[ "$(curl -s "http://127.0.0.1:$port/run.bat")" = "echo ran" ]
end_server
