#!/usr/bin/env bash
# The page's dumps against the native program's for one clock script: equal
# screen memory and colour table at the end of every stage.
#   dump_equal.sh TALVEMOR P,C,T,F,S1,S2,E [PICTURE_ROOT]
# PICTURE_ROOT holds the dat/ folder to play (default: the repository's);
# the page is given those pictures with its file button.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$1" frames="$2" root="${3:-}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

(cd "${root:-$repo}" && "$bin" --frames "$frames" --dump "$tmp/native")
"$repo/scripts/web-dump.sh" ${root:+--pictures "$root/dat"} "$frames" "$tmp/page"
node "$repo/tests/web/compare.mjs" "$tmp/native" "$tmp/page"
