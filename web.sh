#!/usr/bin/env bash
# Builds the web page into build-web/site/ and serves it at
# http://localhost:8000 (PORT for another port, HOST for another address:
# the loopback only by default). Ctrl+C stops the server.
set -euo pipefail
cd "$(dirname "$0")"
if ! log="$(scripts/web-build.sh 2>&1)"; then
  echo "$log" >&2
  echo "web.sh: cannot build the page" >&2
  exit 1
fi
port="${PORT:-8000}"
host="${HOST:-127.0.0.1}"
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "web.sh: PORT=$port is not a port (1 to 65535)" >&2
  exit 2
fi
exec python3 - "$host" "$port" "${BUILD_DIR:-build-web}/site" <<'PY'
import functools, http.server, sys
host, port, site = sys.argv[1], int(sys.argv[2]), sys.argv[3]

class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.webmanifest': 'application/manifest+json'}

try:
    server = http.server.ThreadingHTTPServer((host, port), functools.partial(Handler, directory=site))
except OSError as e:
    taken = getattr(e, 'errno', None) in (98, 48, 10048)
    why = f"port {port} is taken on {host}" if taken else f"cannot serve on {host}:{port}: {e.strerror or e}"
    print(f"web.sh: {why}; choose another with PORT=, e.g. PORT={port + 1 if port < 65535 else 8000} ./web.sh",
          file=sys.stderr)
    sys.exit(1)
shown = 'localhost' if host in ('127.0.0.1', 'localhost') else host
print(f"web.sh: the show plays at http://{shown}:{port}/ (Ctrl+C to stop)", file=sys.stderr, flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
