#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each one for the given number of
# seconds (default 600), all at once, one process each. New inputs go to
# fuzz/corpus-work/<target>/ and findings (crashes, time-outs, leaks) to
# fuzz/corpus-work/findings/<target>/, both git-ignored; the seeds in fuzz/corpus/ are only
# read. A finding worth keeping is fixed, gets a regression test, and joins the seeds.
#
#   fuzz/run.sh [seconds] [target...]     targets: request_parser request_reader request_framing
#                                                  percent_decoding path_confinement settings_file
#                                                  gateway_head accept_encoding fastcgi_decoder
#                                                  basic_authorization multipart command_line
#                                                  user_dirs chunked_body
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$source_dir/build-fuzz"
work_dir="$here/corpus-work"
seconds="${1:-600}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(request_parser request_reader request_framing percent_decoding path_confinement
        settings_file gateway_head accept_encoding fastcgi_decoder basic_authorization multipart
        command_line user_dirs chunked_body)
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTOLVEX_FUZZ=ON -DTOLVEX_TESTS=OFF -DTOLVEX_WITH_QT=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

seeds_for() {
    case "$1" in
        request_reader) echo "$here/corpus/request_parser" ;;
        *) echo "$here/corpus/$1" ;;
    esac
}

options_for() {
    case "$1" in
        request_parser | request_reader) echo "-dict=$here/request.dict -max_len=4200" ;;
        request_framing) echo "-max_len=4096" ;;
        settings_file) echo "-dict=$here/settings.dict -max_len=2048" ;;
        accept_encoding) echo "-dict=$here/accept_encoding.dict -max_len=600" ;;
        multipart) echo "-dict=$here/multipart.dict -max_len=2048" ;;
        chunked_body) echo "-max_len=20000" ;;
        *) echo "-max_len=1200" ;;
    esac
}

pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work_dir/$target" "$work_dir/findings/$target"
    # shellcheck disable=SC2046
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build_dir/fuzz/fuzz_$target" $(options_for "$target") \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work_dir/findings/$target/" \
        "$work_dir/$target" "$(seeds_for "$target")" >"$work_dir/$target.log" 2>&1 &
    pids+=($!)
    echo "fuzz_$target: running for ${seconds}s, log in $work_dir/$target.log"
done

status=0
for index in "${!pids[@]}"; do
    if ! wait "${pids[$index]}"; then
        echo "fuzz_${targets[$index]}: FOUND something, see $work_dir/findings/${targets[$index]}/"
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' \
        "$work_dir/${targets[$index]}.log" | sed "s/^/fuzz_${targets[$index]}: /" || true
done
exit $status
