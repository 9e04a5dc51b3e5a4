#!/usr/bin/env bash
# web.sh on a port something else holds: it says so in one line, with how
# to choose another, and gives up. Usage: port_taken.sh WEB_SH
set -euo pipefail
web_sh="$1"
out="$(mktemp -d)"
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$out"' EXIT
# Holds a free port on the loopback and says which, until killed.
exec 3< <(exec python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(600)')
holder=$!
read -r port <&3
if PORT="$port" "$web_sh" >"$out/stdout" 2>"$out/stderr"; then
  echo "web.sh served on a taken port" >&2
  exit 1
fi
lines="$(wc -l <"$out/stderr")"
want="web.sh: port $port is taken on 127.0.0.1; choose another with PORT=, e.g. PORT=$((port + 1)) ./web.sh"
if [ "$lines" -ne 1 ] || [ "$(cat "$out/stderr")" != "$want" ]; then
  echo "web.sh said, in $lines lines:" >&2
  cat "$out/stderr" >&2
  exit 1
fi
