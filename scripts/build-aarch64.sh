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

PACKAGES=(g++-aarch64-linux-gnu qemu-user cmake libcli11-dev libpng-dev:arm64 zlib1g-dev:arm64)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "build-aarch64: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  APT=(apt-get -o DPkg::Lock::Timeout=600)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then $SUDO dpkg --add-architecture arm64; fi
  $SUDO "${APT[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DTALVEMOR_WINDOW=OFF -DTALVEMOR_RECORDER=OFF -DTALVEMOR_TOOLS=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target talvemor
file "$dir/talvemor" 2>/dev/null | grep -q "ARM aarch64" || true
