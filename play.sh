#!/usr/bin/env bash
# Sets everything up, builds talvemor, and plays the show. Options go to
# talvemor. Builds the programs and what installing them takes (target
# programs: the picture tools, manual pages, icons), not the tests, in
# build/ as configured (./test.sh shares that folder), so cmake --install
# build works after it; shows only the build's real work: nothing when
# nothing changed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --packages-only >&2
if [ ! -f build/CMakeCache.txt ]; then
  echo "play.sh: building the programs into build/ (the first time takes a few minutes)" >&2
  cmake -S . -B build >/dev/null
fi
cmake --build build --target programs -j"${JOBS:-$(nproc)}" 2>&1 |
  { grep --line-buffered -vE '^\[ *[0-9]+%\] Built target |^-- ' || true; } >&2
exec ./build/talvemor "$@"
