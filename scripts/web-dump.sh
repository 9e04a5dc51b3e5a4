#!/usr/bin/env bash
# Plays the show under the scripted clock inside the web page, in headless
# Chromium, and writes DIR/01-presents.png ... DIR/08-final.png as computed
# in the page, in the format of --dump. Builds the page and installs the
# browser tools first when needed.
#
#   scripts/web-dump.sh [--pictures PICDIR] [--machine 486|pentium] P,C,T,F,S1,S2,E DIR
#
# --pictures plays the page with the picture files of PICDIR, chosen with
# its file button. Exits 0 after all eight dumps, 2 for a bad command line,
# 1 with the reason on any other failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: scripts/web-dump.sh [--pictures PICDIR] [--machine 486|pentium] P,C,T,F,S1,S2,E DIR" >&2
  exit 2
}

pictures="" machine="" args=()
while (($#)); do
  case "$1" in
    --pictures) (($# >= 2)) || usage; pictures="$(cd "$2" 2>/dev/null && pwd)" || {
        echo "web-dump: no such folder: $2" >&2; exit 2; }; shift 2 ;;
    --machine) (($# >= 2)) || usage; machine="$2"; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "web-dump: unknown option $1" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
((${#args[@]} == 2)) || usage
frames="${args[0]}" out="${args[1]}"
n='0*[1-9][0-9]*'
if ! [[ "$frames" =~ ^$n,$n,$n,$n,$n,$n,$n$ ]]; then
  echo "web-dump: the frames want seven counts of at least 1, as P,C,T,F,S1,S2,E" >&2
  exit 2
fi
case "$machine" in ""|486|pentium) ;; *) echo "web-dump: the machine is 486 or pentium" >&2; exit 2 ;; esac
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if ! log="$("$root/scripts/web-build.sh" 2>&1)"; then
  echo "$log" >&2
  echo "web-dump: cannot build the page" >&2
  exit 1
fi
"$root/scripts/web-test-setup.sh"
exec node "$root/tests/web/dump.mjs" "$root/${BUILD_DIR:-build-web}/site" "$frames" "$out" "$pictures" "$machine"
