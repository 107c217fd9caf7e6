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
# The tests that run the decoding thread beside the one that draws, under ThreadSanitizer: the
# unit and render tests, and the viewer quit and watched while a picture loads. TSan's default
# pause of a second at exit would look like a slow quit; the GL driver's own races are
# suppressed, each with its reason, in the file named.
cmake -S . -B build-threads -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELORAMA_WERROR=ON \
    -DCELORAMA_SANITIZE_THREADS=ON >/dev/null
cmake --build build-threads -j"$(nproc)"
export TSAN_OPTIONS="atexit_sleep_ms=0 halt_on_error=1 suppressions=$(pwd)/tests/thread_sanitizer.supp"
ctest --test-dir build-threads --output-on-failure -j"$(nproc)" -L "unit|gl"
# The keys pressed at ten moments of a 16K load repeat, forty times over, what the other loading
# tests already put the threads through, at a quarter of an hour under ThreadSanitizer: they
# run in the two builds above.
ctest --test-dir build-threads --output-on-failure -j"$(nproc)" -R "Loading" -E "KeyWhileLoading"
unset TSAN_OPTIONS
# The viewer built with clang as well, as a packager may build it.
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCELORAMA_WERROR=ON -DCELORAMA_BUILD_TESTS=OFF >/dev/null
cmake --build build-clang -j"$(nproc)" --target celorama
# The picture readers under libFuzzer: saved findings replayed, then a minute of fuzzing each.
scripts/fuzz.sh
