#!/usr/bin/env bash
# Runs the core's unit tests (numbers, the software extended format, blur,
# floor, swarm, TV screen, clock, screen, adapter, sprites, the whole-show
# regression) as a Windows program under Wine, against the libraries of a
# Windows build by scripts/build-windows.sh (BUILD_DIR, default
# build-windows).
#   scripts/test-windows.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-${BUILD_DIR:-build-windows}}"
if [ ! -f "$dir/libtalvemor_core.a" ] || [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "usage: scripts/test-windows.sh [DIR] (a Windows build from scripts/build-windows.sh)" >&2
  exit 2
fi
prefix="$(sed -n 's/^TALVEMOR_WINDOWS_PREFIX:[A-Z]*=//p' "$dir/CMakeCache.txt")"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.cache/talvemor-windows/wine}"

UNITS=(numeric_test soft_extended_test soft_trig_test blur_test floor_test swarm_test heading_test tv_screen_test
  clock_test screen_test adapter_test title_sprites_test show_regression_test support/colours)
obj="$dir/core-tests"
mkdir -p "$obj/support"
printf '%s\n' "${UNITS[@]}" | xargs -P "${JOBS:-$(nproc)}" -I{} \
  x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -c -I. -Itests -I"$dir" -I"$prefix/include" \
  -DTALVEMOR_SOFT_EXTENDED=1 -DTALVEMOR_SOURCE_DIR="\"$PWD\"" tests/{}.cpp -o "$obj/{}.o"
objects=()
for u in "${UNITS[@]}"; do objects+=("$obj/$u.o"); done
x86_64-w64-mingw32-g++-posix -static -o "$dir/core_tests.exe" "${objects[@]}" \
  "$dir/hosts/libtalvemor_hosts.a" "$dir/hosts/libtalvemor_driver.a" "$dir/hosts/libtalvemor_process.a" \
  "$dir/pc/libtalvemor_pc.a" "$dir/libtalvemor_core.a" \
  "$prefix/lib/libpng16.a" "$prefix/lib/libz.a" "$prefix/lib/libgtest.a" "$prefix/lib/libgtest_main.a"

filter="*"
if [ "${TALVEMOR_LONG:-}" != 1 ]; then
  filter="-FloorFastForm.EqualsThePlainFrameThroughARun:FloorFastForm.EqualsThePlainFrameAtTheEdges"
fi
exec wine "$dir/core_tests.exe" --gtest_filter="$filter" --gtest_brief=1
