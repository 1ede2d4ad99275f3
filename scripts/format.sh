#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format. Only C++ files: clang-format reads
# anything as C++, and on a CMake file it turns "${DIR}/src" into "${DIR} / src".
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- '*.cpp' '*.h' | xargs clang-format -i
