#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: once in a release build
# with GCC, once with Clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, once with the software extended format; then
# runs each fuzz target for 30 s, and plays scripted shows with an ARM64
# build under qemu and a Windows build under Wine against the release
# build. Prints how long each stage took.
# JOBS: parallel jobs (default: all cores); TALVEMOR_LONG=1 adds the long
# sweeps.
set -euo pipefail
cd "$(dirname "$0")"
export JOBS="${JOBS:-$(nproc)}"

started=$SECONDS
stage() {
  local name="$1" t0=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - t0)) s" >&2
}
run_tests() { (cd "$1" && ctest --output-on-failure -j"$JOBS"); }

stage "packages" scripts/setup.sh --packages-only

stage "web page build" scripts/web-build.sh
stage "browser tools" scripts/web-test-setup.sh
stage "release build (GCC)" env CC=gcc CXX=g++ scripts/setup.sh -DTALVEMOR_WEB_TESTS=ON -DTALVEMOR_WERROR=ON
stage "release tests" run_tests build

# A folder configured with another compiler is started afresh.
if [ -f build-sanitize/CMakeCache.txt ] &&
  ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' build-sanitize/CMakeCache.txt; then
  rm -rf build-sanitize
fi
stage "sanitizer build (Clang)" env BUILD_DIR=build-sanitize BUILD_TYPE=RelWithDebInfo \
  scripts/setup.sh -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTALVEMOR_SANITIZE=ON -DTALVEMOR_BENCH=OFF -DTALVEMOR_WERROR=ON
sanitized_tests() { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-sanitize; }
stage "sanitizer tests" sanitized_tests

# Each fuzz target for a bounded time (TALVEMOR_LONG=1: longer).
stage "fuzzing (Clang, libFuzzer)" scripts/fuzz.sh

# The software extended format, forced on this x86-64, and a 64-bit ARM
# build run under qemu: each must play the show as the release build does.
stage "software extended build" env BUILD_DIR=build-soft \
  scripts/setup.sh -DTALVEMOR_SOFT_EXTENDED=ON -DTALVEMOR_BENCH=OFF
stage "software extended tests" run_tests build-soft
stage "ARM64 build" scripts/build-aarch64.sh build-aarch64
stage "ARM64 core tests (qemu)" scripts/test-aarch64.sh build-aarch64
# A Windows build (MinGW-w64; its libraries built once and kept), run under
# Wine: its core tests, recordings and window, and below its dumps.
stage "Windows build" env BUILD_DIR=build-windows scripts/build-windows.sh build-windows/out
stage "Windows under Wine" scripts/test-windows.sh build-windows
# The regression script, a medium run and a long one: thousands of flicker
# iterations, a floor run past the zoom's wrap; with TALVEMOR_LONG=1 longer.
shows=(--frames 5,5,300,5,5,5,5 --frames 5,5,3000,2000,200,200,5 --frames 50,50,20000,33000,2000,2000,50)
if [ "${TALVEMOR_LONG:-}" = 1 ]; then shows+=(--frames 200,200,200000,70000,20000,20000,200); fi
stage "native, software, ARM64 and Windows shows" /usr/bin/python3 scripts/compare-builds.py --work build-aarch64/shows \
  "${shows[@]}" native=build/talvemor software=build-soft/talvemor \
  "arm64=qemu-aarch64 -L /usr/aarch64-linux-gnu build-aarch64/talvemor" \
  "windows=env WINEDEBUG=-all WINEPREFIX=$HOME/.cache/talvemor-windows/wine wine build-windows/talvemor.exe"

echo "test.sh: all stages took $((SECONDS - started)) s" >&2
