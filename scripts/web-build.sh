#!/usr/bin/env bash
# Builds the web page: the show compiled to WebAssembly with Debian's
# emscripten into build-web/site/ (the page's files from web/, show.js,
# show.wasm, the pictures in dat/, the recording library bundled from npm's
# mediabunny), installing emscripten, node and the npm packages of
# tests/web first when they are missing. Build files go to build-web/
# (BUILD_DIR to change), the site to BUILD_DIR/site.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/packages.sh
ensure_packages web-build emscripten cmake make python3
. scripts/lib/node_modules.sh
ensure_node_modules web-build

# emscripten's tools are JavaScript that needs Debian's modules (acorn and
# friends); a node that is not Debian's does not look there by itself.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

BUILD_DIR="${BUILD_DIR:-build-web}"
mkdir -p "$BUILD_DIR"
# Tests may ask for the page at the same time: one build at a time.
exec 9>"$BUILD_DIR/.build-lock"
flock 9
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  emcmake cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}" >&2
