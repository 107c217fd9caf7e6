#!/bin/sh
# Regenerates doc/screenshot.png, the README's picture of the viewer on the sample panorama: the
# real viewer on a private Xvfb, built as ./test.sh builds it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELORAMA_WERROR=ON >/dev/null
cmake --build build-test -j"$(nproc)" --target celorama sample celorama_readme_screenshot
build-test/tests/install/celorama_readme_screenshot build-test/celorama build-test/sample.png \
    doc/screenshot.png
