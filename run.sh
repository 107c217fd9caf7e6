#!/bin/sh
# Installs what is missing, builds celorama and shows the given picture, or the bundled sample.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCELORAMA_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ $# -eq 0 ]; then
    exec build/celorama build/sample.png
fi
exec build/celorama "$@"
