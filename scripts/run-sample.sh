#!/usr/bin/env bash
# `make run`: serves the sample folder www/ on port 8080 (`make run PORT=8081`: another one) from a working folder of its own, run/
# (not committed), where the program keeps config.ini, blacklist.txt and pelmora.log. Started
# with -restore, so it serves at once. Without a display the event list scrolls in this
# terminal; Ctrl+C quits (and saves config.ini).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
port="${2:-8080}"
case "$port" in
    "" | *[!0-9]*)
        echo "PORT must be a number from 1 to 65535, not '$port'." >&2
        exit 2
        ;;
esac
case "$build" in
    /*) ;;
    *) build="$repo/$build" ;;
esac
program="$build/tolvex"
if [ ! -x "$program" ]; then
    echo "No program at $program: build it first (make build)." >&2
    exit 1
fi

# The tests run it in a folder of their own.
run="${TOLVEX_RUN_FOLDER:-$repo/run}"
mkdir -p "$run/php"
php_cgi="$(command -v php-cgi || true)"
if [ -n "$php_cgi" ]; then
    ln -sfn "$php_cgi" "$run/php/php-cgi"
fi

# The settings file in the program's own format: eight "key value" lines.
cat > "$run/config.ini" <<CONFIG
timeout 5
sommeil 5
defaud path $repo/www
port $port
max clients 30
list forbidden false
scripts true
language EN
CONFIG

echo "Serving $repo/www on http://127.0.0.1:$port/ (working folder $run)"
cd "$run"
status=0
"$program" -restore || status=$?
# 1 is the program's exit code after every quit it is asked for (Quit, Ctrl+C).
if [ "$status" -eq 1 ]; then
    status=0
fi
exit "$status"
