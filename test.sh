#!/bin/sh
# Installs what the tests need, builds celorama with warnings as errors and runs every test.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh --test
scripts/check-format.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELORAMA_WERROR=ON >/dev/null
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
# The same suite again with AddressSanitizer and UndefinedBehaviorSanitizer in every program,
# the viewer that the end-to-end tests run included.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELORAMA_WERROR=ON \
    -DCELORAMA_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)"
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
# The picture readers under libFuzzer: saved findings replayed, then a minute of fuzzing each.
scripts/fuzz.sh
