#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when missing) and builds
# talvemor into build/ (or $BUILD_DIR).
# Usage: scripts/setup.sh [--packages-only] [extra cmake arguments]
#   BUILD_DIR, BUILD_TYPE: the build folder and its build type (the project's
#   default when unset); JOBS: parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git
  clang-14 libclang-rt-14-dev clang-format-14
  libpng-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libfreetype-dev fonts-dejavu-core
  xvfb xauth libgl1-mesa-dri ffmpeg time python3 python3-numpy
  dpkg-dev file man-db zsh desktop-file-utils appstream
)

. scripts/lib/packages.sh
ensure_packages setup "${PACKAGES[@]}"

if [ "${1:-}" = "--packages-only" ]; then exit 0; fi

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" ${BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$BUILD_TYPE"} "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
