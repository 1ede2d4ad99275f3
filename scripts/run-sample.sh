#!/usr/bin/env bash
# `make run`: serves the sample folder www/ on port 8080 (`make run PORT=8081`: another one;
# `make run FOLDER=~/Public`: another folder) from a working folder of its own, run/ (not
# committed), where the program keeps config.ini, blacklist.txt and pelmora.log. Started with
# -restore, so it serves at once. Without a display the event list scrolls in this terminal;
# Ctrl+C quits (and saves config.ini).
# Arguments: the build folder, the port, the folder to serve (empty: the sample folder).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
port="${2:-8080}"
folder="${3:-}"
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

# The sample's one batch file may run; a folder of the user's own is served with scripts off,
# as the window's default is.
scripts=true
if [ -n "$folder" ]; then
    if [ ! -d "$folder" ]; then
        echo "FOLDER must name an existing folder, not '$folder'." >&2
        exit 2
    fi
    folder="$(cd "$folder" && pwd)"
    scripts=false
else
    folder="$repo/www"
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
defaud path $folder
port $port
max clients 30
list forbidden false
scripts $scripts
language EN
CONFIG

echo "Serving $folder on http://127.0.0.1:$port/ (working folder $run)"
cd "$run"
status=0
"$program" -restore || status=$?
# 1 is the program's exit code after every quit it is asked for (Quit, Ctrl+C).
if [ "$status" -eq 1 ]; then
    status=0
fi
exit "$status"
