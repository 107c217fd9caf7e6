#!/bin/sh
# Fails when a C++ source is not formatted as .clang-format says, and prints the command that
# fixes it.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools -name '*.cpp' -o -name '*.h')
[ -z "$files" ] && exit 0
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files 2>/dev/null; then
    echo "Some sources are not formatted; run:  clang-format -i \$(git ls-files '*.cpp' '*.h')" >&2
    exit 1
fi
