#!/usr/bin/env bash
# Runs the core's unit tests (numbers, blur, floor, swarm, TV screen, clock,
# screen, adapter, sprites, picture loads, the whole-show regression) as a
# 64-bit ARM program under qemu, against the libraries of an ARM64 build by
# scripts/build-aarch64.sh DIR. The two longest floor checks (a minute each
# under emulation) run only with TALVEMOR_LONG=1.
#   scripts/test-aarch64.sh DIR
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ] || [ ! -f "$1/libtalvemor_core.a" ]; then
  echo "usage: scripts/test-aarch64.sh DIR (an ARM64 build from scripts/build-aarch64.sh)" >&2
  exit 2
fi
dir="$1"
. scripts/lib/packages.sh
ensure_packages test-aarch64 libgtest-dev:arm64 qemu-user g++-aarch64-linux-gnu

# The unit tests, and the support they share.
UNITS=(numeric_test soft_extended_test soft_trig_test blur_test floor_test swarm_test heading_test tv_screen_test clock_test
  screen_test adapter_test title_sprites_test picture_test show_regression_test
  support/colours support/temp_dir support/process)
obj="$dir/core-tests"
mkdir -p "$obj/support"
printf '%s\n' "${UNITS[@]}" | xargs -P "${JOBS:-$(nproc)}" -I{} \
  aarch64-linux-gnu-g++ -std=c++20 -O2 -Wall -Wextra -c -I. -Itests -I"$dir" \
  -DTALVEMOR_SOURCE_DIR="\"$PWD\"" tests/{}.cpp -o "$obj/{}.o"
archives=("$dir/hosts/libtalvemor_hosts.a" "$dir/hosts/libtalvemor_png.a" "$dir/hosts/libtalvemor_driver.a" "$dir/hosts/libtalvemor_process.a" "$dir/pc/libtalvemor_pc.a"
  "$dir/libtalvemor_core.a")
objects=()
for u in "${UNITS[@]}"; do objects+=("$obj/$u.o"); done
aarch64-linux-gnu-g++ -static -o "$dir/core_tests" "${objects[@]}" "${archives[@]}" \
  /usr/lib/aarch64-linux-gnu/libpng.a /usr/lib/aarch64-linux-gnu/libz.a -lgtest -lgtest_main -pthread \
  2> >(grep -v "statically linked applications\|in function" >&2)

filter="*"
if [ "${TALVEMOR_LONG:-}" != 1 ]; then
  filter="-FloorFastForm.EqualsThePlainFrameThroughARun:FloorFastForm.EqualsThePlainFrameAtTheEdges"
fi
# Two shards side by side; each prints only what fails.
shards=2
pids=()
for ((i = 0; i < shards; ++i)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i qemu-aarch64 -L /usr/aarch64-linux-gnu "$dir/core_tests" \
    --gtest_filter="$filter" --gtest_brief=1 > "$obj/shard-$i.log" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shards; ++i)); do
  if ! wait "${pids[$i]}"; then status=1; fi
  grep -v "^Running main\|^Note: Google Test filter" "$obj/shard-$i.log" || true
done
exit $status
