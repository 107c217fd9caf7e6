#!/bin/sh
# Builds the picture readers' fuzz targets with clang in build-fuzz, replays their seed corpus
# and every saved finding in fuzz/regressions, then fuzzes each reader for FUZZ_SECONDS seconds
# (default 60). Fails on any crash, leak, hang or runaway memory, naming the input that shows it.
# The corpus each run grows is kept in build-fuzz/fuzz/corpus, so later runs start from it.
set -eu
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
build="build-fuzz"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCELORAMA_FUZZ=ON -DCELORAMA_BUILD_TESTS=OFF -DCELORAMA_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_png_reader fuzz_tga_reader fuzz_jpeg_reader \
    fuzz_radiance_reader fuzz_exr_reader fuzz_photo_sphere fuzz_webp_reader fuzz_heif_reader
ctest --test-dir "$build" --output-on-failure -L fuzz

status=0
for reader in png tga jpeg radiance exr photo_sphere webp heif; do
    fuzzer="$build/fuzz/fuzz_${reader}_reader"
    [ "$reader" = photo_sphere ] && fuzzer="$build/fuzz/fuzz_photo_sphere"
    corpus="$build/fuzz/corpus/$reader"
    findings="$build/fuzz/findings/$reader"
    log="$build/fuzz/fuzz_${reader}_reader.log"
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    dict=""
    [ -f "fuzz/$reader.dict" ] && dict="-dict=fuzz/$reader.dict"
    regressions=""
    [ -d "fuzz/regressions/$reader" ] && regressions="fuzz/regressions/$reader"
    echo "Fuzzing the $reader reader for $seconds s"
    # The readers' own diagnostics (fd 2) would drown the log; libFuzzer and the sanitizers
    # still report there. No one allocation may exceed the largest picture the harness accepts
    # (16384 x 16384 x 4 bytes = 1 GiB), as in the replay.
    # shellcheck disable=SC2086
    if "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1025 \
        -timeout=10 -close_fd_mask=2 \
        -print_final_stats=1 -artifact_prefix="$findings/" $dict \
        "$corpus" "$build/fuzz/seeds/$reader" $regressions >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units' "$log" || true
    else
        status=1
        tail -n 60 "$log"
        echo "The $reader reader failed under fuzzing; the input that shows it is in $findings:" >&2
        ls -l "$findings" >&2
        echo "Replay it with: $fuzzer FILE; keep its smallest form in fuzz/regressions/$reader." >&2
    fi
done
exit "$status"
