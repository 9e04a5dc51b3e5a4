#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: once in a release build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
jobs="$(nproc)"

scripts/setup.sh
(cd build && ctest --output-on-failure -j"$jobs")

BUILD_DIR=build-sanitize BUILD_TYPE=RelWithDebInfo scripts/setup.sh -DTALVEMOR_SANITIZE=ON -DTALVEMOR_BENCH=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
