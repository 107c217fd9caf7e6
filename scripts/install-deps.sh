#!/bin/sh
# Installs the Debian packages celorama needs that are missing: those to build and run it, and
# with --test those its tests need too, with --bench those of the benchmark. Uses sudo only when
# not already root.
set -eu

packages="cmake g++ make libglfw3-dev libpng-dev libjpeg62-turbo-dev libopenexr-dev libglu1-mesa-dev"
packages="$packages libgl-dev libexpat1-dev libwebp-dev libheif-dev pkg-config"
if [ "${1:-}" = "--test" ]; then
    packages="$packages libgtest-dev xvfb xauth libx11-dev libxtst-dev clang-format"
    # The install tests build the Debian package (dpkg-shlibdeps needs file to find the
    # binaries) and check the manual page and desktop entry.
    packages="$packages dpkg-dev file groff-base desktop-file-utils"
    # The viewer is built with clang too, and the picture readers' fuzz targets need its
    # libFuzzer and sanitizer runtimes.
    packages="$packages clang libclang-rt-14-dev"
    # The photo-sphere fixtures are pictures whose metadata exiftool wrote; the WebP reader's
    # tests write theirs with cwebp, webpmux and img2webp, the HEIF reader's with libheif's and
    # libavif's own encoders.
    packages="$packages libimage-exiftool-perl webp libheif-examples libavif-bin"
fi
if [ "${1:-}" = "--bench" ]; then
    packages="$packages libbenchmark-dev libstb-dev xvfb libx11-dev libxtst-dev libxdamage-dev"
    # What the photo-inputs tool makes the camera's panoramas with.
    packages="$packages imagemagick netpbm libjpeg-turbo-progs"
    # The WebP, HEIC and AVIF inputs are written by cwebp, heif-enc and avifenc.
    packages="$packages webp libheif-examples libavif-bin"
fi

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
else
    as_root="sudo"
fi
echo "Installing:$missing"
$as_root apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
