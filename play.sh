#!/usr/bin/env bash
# Sets everything up, builds, and plays the show. Options go to talvemor.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh >&2
exec ./build/talvemor "$@"
