#!/usr/bin/env bash
# Tries a Windows build by scripts/build-windows.sh (BUILD_DIR, default
# build-windows) under Wine: the core's unit tests (numbers, the software
# extended format, blur, floor, swarm, TV screen, clock, screen, adapter,
# sprites, the whole-show regression) as a Windows program; a .mp4 and a
# .gif recorded, read back with ffprobe; Ctrl+C in a recording; and the
# window on a private Xvfb, where F12 must save the screenshot. (The dumps against the native build:
# scripts/compare-builds.py, run by test.sh.)
#   scripts/test-windows.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-${BUILD_DIR:-build-windows}}"
if [ ! -f "$dir/libtalvemor_core.a" ] || [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "usage: scripts/test-windows.sh [DIR] (a Windows build from scripts/build-windows.sh)" >&2
  exit 2
fi
prefix="$(sed -n 's/^TALVEMOR_WINDOWS_PREFIX:[A-Z]*=//p' "$dir/CMakeCache.txt")"
. scripts/lib/packages.sh
ensure_packages test-windows wine wine64 xvfb xdotool ffmpeg python3
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.cache/talvemor-windows/wine}"
# Wine makes its prefix at the first run, loudly: once, quietly, here.
wineboot -i >/dev/null 2>&1 || true
status=0
fail() {
  echo "test-windows: $*" >&2
  status=1
}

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
  "$dir/hosts/libtalvemor_hosts.a" "$dir/hosts/libtalvemor_png.a" "$dir/hosts/libtalvemor_driver.a" "$dir/hosts/libtalvemor_process.a" \
  "$dir/pc/libtalvemor_pc.a" "$dir/libtalvemor_core.a" \
  "$prefix/lib/libpng16.a" "$prefix/lib/libz.a" "$prefix/lib/libgtest.a" "$prefix/lib/libgtest_main.a"

filter="*"
if [ "${TALVEMOR_LONG:-}" != 1 ]; then
  filter="-FloorFastForm.EqualsThePlainFrameThroughARun:FloorFastForm.EqualsThePlainFrameAtTheEdges"
fi
wine "$dir/core_tests.exe" --gtest_filter="$filter" --gtest_brief=1 || fail "the core tests failed under Wine"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"; [ -z "${xvfb:-}" ] || kill "$xvfb" 2>/dev/null || true' EXIT
exe="$(cd "$dir" && pwd)/talvemor.exe"
root="$PWD"

# Recordings: each plays back, as long as the show it holds.
for f in show.mp4 show.gif; do
  if ! wine "$exe" --frames 5,5,300,5,5,5,5 --size 320x240 --record "$tmp/$f" >"$tmp/log" 2>&1; then
    fail "recording $f under Wine failed: $(tail -n 1 "$tmp/log")"
    continue
  fi
  seconds="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$tmp/$f" || true)"
  python3 -c "import sys; sys.exit(0 if 10 < float('${seconds:-0}') < 30 else 1)" ||
    fail "$f recorded under Wine lasts '${seconds}' s, not the show's 19.8 s"
done

# Ctrl+C (Wine hands SIGINT to the program as the console's Ctrl+C) ends
# a recording as on Linux: what was recorded is kept, no temporary file is
# left, exit code 130.
mkdir -p "$tmp/stop"
(cd "$tmp/stop" && exec wine "$exe" --data "$root" --frames 5,5,3000000,5,5,5,5 --size 320x200 \
  --record show.mkv >"$tmp/stop.log" 2>&1) &
recording=$!
for _ in $(seq 300); do
  compgen -G "$tmp/stop/.show.part-*" >/dev/null && break
  sleep 0.1
done
sleep 1
kill -INT "$recording" 2>/dev/null || true
code=0
wait "$recording" || code=$?
if [ "$code" != 130 ] || [ "$(ls -A "$tmp/stop")" != show.mkv ] ||
  ! ffprobe -v error "$tmp/stop/show.mkv" >/dev/null 2>&1; then
  fail "Ctrl+C in a recording under Wine: exit $code, left $(ls -A "$tmp/stop" | tr '\n' ' ')($(tail -n 1 "$tmp/stop.log"))"
fi

# The window on a private X server: F12 saves talvemor-0001.png, a 320 x 200
# picture in the show's own colours (the dumps' PNG form).
display=":$((100 + RANDOM % 800))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -S "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
# Wine's desktop process keeps the display it was started with: a new one.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
mkdir -p "$tmp/shots"
(cd "$tmp/shots" && DISPLAY="$display" wine "$exe" --data "$root" --machine pentium \
  --frames 1,1,200,1,1,1,1 --window >"$tmp/window.log" 2>&1) &
show=$!
window=""
for _ in $(seq 100); do
  window="$(DISPLAY="$display" xdotool search --name '^TALVEMOR' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  fail "no window appeared under Wine: $(tail -n 1 "$tmp/window.log")"
else
  DISPLAY="$display" xdotool key --window "$window" F12 2>/dev/null || true
  for _ in $(seq 100); do
    [ -f "$tmp/shots/talvemor-0001.png" ] && break
    sleep 0.1
  done
  python3 - "$tmp/shots/talvemor-0001.png" <<'PY' || fail "F12 in the window under Wine saved no 320 x 200 screenshot"
import struct, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(33)
assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
w, h, depth, kind = struct.unpack(">IIBB", head[16:26])
assert (w, h, depth, kind) == (320, 200, 8, 3)  # 8-bit indexed, as the dumps
PY
fi
wait "$show" || fail "the show in the window under Wine ended with $?"
exit $status
