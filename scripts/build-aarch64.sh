#!/usr/bin/env bash
# Cross-builds a statically linked 64-bit ARM talvemor into DIR: the show,
# its scripted runs and --dump, without the window and recording hosts.
# Installs what it needs when missing: the cross compiler, qemu-user to run
# the result, and the arm64 libpng and zlib through Debian's multiarch.
#   scripts/build-aarch64.sh DIR
#   qemu-aarch64 -L /usr/aarch64-linux-gnu DIR/talvemor --frames ... --dump OUT
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
  echo "usage: scripts/build-aarch64.sh DIR" >&2
  exit 2
fi
dir="$1"

. scripts/lib/packages.sh
ensure_packages build-aarch64 g++-aarch64-linux-gnu qemu-user cmake libcli11-dev libpng-dev:arm64 zlib1g-dev:arm64

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DTALVEMOR_WINDOW=OFF -DTALVEMOR_RECORDER=OFF -DTALVEMOR_TOOLS=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target talvemor
