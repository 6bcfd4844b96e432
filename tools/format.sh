#!/usr/bin/env bash
# Checks that every C++ source and header is formatted with the repo's .clang-format.
#   tools/format.sh          list the files that differ and fail when there are any
#   tools/format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
clang-format --dry-run -Werror "${files[@]}"
echo "formatted: ${#files[@]} files"
