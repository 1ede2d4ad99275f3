#!/usr/bin/env bash
# `make run PORT=...`: the sample script serves the sample folder on the port it is given.
# Arguments: the repository and the build folder.
set -euo pipefail
repo="$1"
build="$2"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export TOLVEX_RUN_FOLDER="$(mktemp -d)"
# The script and the program it starts form a process group of their own, ended as one.
trap 'kill -TERM -- "-$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$TOLVEX_RUN_FOLDER" 2>/dev/null || true' EXIT
setsid env -u DISPLAY -u WAYLAND_DISPLAY "$repo/scripts/run-sample.sh" "$build" "$port" </dev/null >"$TOLVEX_RUN_FOLDER.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
    if page="$(curl -s --max-time 2 "http://127.0.0.1:$port/files/notes.txt")" && [ -n "$page" ]; then
        grep -q "A plain text file" <<<"$page"
        grep -q "^port $port\$" "$TOLVEX_RUN_FOLDER/config.ini"
        # The sample pages through php-cgi: the guest book's post, its redirect and its session;
        # an upload; the parameters page.
        base="http://127.0.0.1:$port"
        jar="$TOLVEX_RUN_FOLDER/jar"
        page="$(curl -s -L -b "$jar" -c "$jar" --data-urlencode "name=Ada" \
            --data-urlencode "comment=hello world & more" "$base/form.php")"
        grep -q "<b>Ada</b>:" <<<"$page"
        grep -q "hello world &amp; more" <<<"$page"
        sum="$(sha256sum "$repo/www/globe.gif" | cut -c1-64)"
        # Each answer is taken whole before it is searched: a grep that stops at its match
        # would end curl with a broken pipe, which pipefail counts as a failure.
        page="$(curl -s -F note=n -F "file=@$repo/www/globe.gif" "$base/upload.php")"
        grep -q "SHA-256: $sum" <<<"$page"
        page="$(curl -s "$base/params.php?a=1+2&b=%26")"
        grep -q "<li>b = &amp;</li>" <<<"$page"
        rm -f "$TOLVEX_RUN_FOLDER.out"
        exit 0
    fi
    sleep 0.1
done
echo "nothing served on port $port:" >&2
cat "$TOLVEX_RUN_FOLDER.out" >&2
exit 1
