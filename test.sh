#!/bin/sh
# Installs what the tests need, builds celorama with warnings as errors and runs every test.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh --test
scripts/check-format.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELORAMA_WERROR=ON >/dev/null
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
