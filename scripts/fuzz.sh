#!/usr/bin/env bash
# Builds the fuzz targets with Clang and libFuzzer into build-fuzz/ and runs
# each for a bounded time: FUZZ_SECONDS each (default 30; 600 with
# TALVEMOR_LONG=1). One allocation of more than 64 MB is a failure too: no
# input of these parsers needs that much. New inputs worth keeping go to
# build-fuzz/corpus/NAME; the committed seeds in fuzz/corpus/NAME are only
# read. A failing input is
# written to build-fuzz/crashes/NAME/ and ends the run with its name: fix the
# fault, then add the file to fuzz/regressions/NAME/.
# Usage: scripts/fuzz.sh [NAME...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
if ((${#targets[@]} == 0)); then targets=(picture_load picture_file png_input); fi
seconds="${FUZZ_SECONDS:-$([ "${TALVEMOR_LONG:-0}" = 1 ] && echo 600 || echo 30)}"

BUILD_DIR=build-fuzz
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTALVEMOR_FUZZ=ON -DBUILD_TESTING=OFF -DTALVEMOR_WINDOW=OFF -DTALVEMOR_RECORDER=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

for t in "${targets[@]}"; do
  mkdir -p "$BUILD_DIR/corpus/$t" "$BUILD_DIR/crashes/$t"
  echo "fuzz: $t for $seconds s" >&2
  dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=(-dict="fuzz/$t.dict"); fi
  seeds=("fuzz/corpus/$t")
  if [ -d "fuzz/regressions/$t" ]; then seeds+=("fuzz/regressions/$t"); fi
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$BUILD_DIR/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -max_len=70000 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$BUILD_DIR/crashes/$t/" \
    "$BUILD_DIR/corpus/$t" "${seeds[@]}" 2>"$BUILD_DIR/fuzz-$t.log"; then
    tail -n 40 "$BUILD_DIR/fuzz-$t.log" >&2
    echo "fuzz: $t failed; the input is in $BUILD_DIR/crashes/$t/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$BUILD_DIR/fuzz-$t.log" | sed "s/^/fuzz: $t /" >&2 || true
done
