#!/usr/bin/env bash
# Builds the web page into build-web/site/ and serves it at http://localhost:8000
# (PORT to change). Options go to nothing; Ctrl+C stops the server.
set -euo pipefail
cd "$(dirname "$0")"
if ! log="$(scripts/web-build.sh 2>&1)"; then
  echo "$log" >&2
  echo "web.sh: cannot build the page" >&2
  exit 1
fi
port="${PORT:-8000}"
echo "web.sh: the show plays at http://localhost:$port/ (Ctrl+C to stop)" >&2
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "${BUILD_DIR:-build-web}/site"
