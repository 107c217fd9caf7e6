#!/bin/sh
# Builds celorama and its benchmark in Release mode in build-bench/, makes the input pictures
# there once (reruns reuse them) and prints one table of medians against their baselines.
# Arguments go to celorama_bench, e.g. --rounds 7, --readers-only or --only jpeg (--help lists
# them).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCELORAMA_BUILD_BENCH=ON \
    -DCELORAMA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target celorama_bench >/dev/null
inputs="$build/bench-inputs"
mkdir -p "$inputs"

# The 16384x8192 pictures take about 3 GiB in all (the RGBA TGA alone is 512 MiB); they are
# skipped, with a note under the table, when the disk could not hold them with room to spare.
df -h "$inputs"
huge=""
if ! ls "$inputs"/pano_16384x8192_rgba_rle.tga >/dev/null 2>&1; then
    free_kib=$(df -Pk "$inputs" | awk 'NR == 2 { print $4 }')
    if [ "$free_kib" -lt $((5 * 1024 * 1024)) ]; then
        echo "Less than 5 GiB free: skipping the 16384x8192 pictures" >&2
        huge="--no-huge"
    fi
fi

# The 32768x16384 JPEG is made from a camera's panorama, which the photo-inputs tool makes once
# beside the others (CELORAMA_PHOTO_INPUTS names it elsewhere); without the tool it is left out.
photo_tool=${CELORAMA_PHOTO_INPUTS:-../shared/tools/photo-inputs/make.sh}
photos=""
if [ -z "$huge" ] && [ -x "$photo_tool" ]; then
    if "$photo_tool" "$inputs/photos" >/dev/null; then
        photos="--photos $inputs/photos"
    else
        echo "The photo-inputs tool failed: skipping the 32768x16384 JPEG" >&2
    fi
fi
exec "$build/bench/celorama_bench" --inputs "$inputs" $huge $photos "$@"
